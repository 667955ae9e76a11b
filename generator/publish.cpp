#include "generator/publish.h"

#include "checker/eds_checker.h"
#include "common/phases.h"
#include "common/text_file.h"
#include "generator/paths.h"
#include "generator/resources.h"

using eds_paths::shown;
namespace fs = std::filesystem;

Failure makeOutputFolder() {
  std::error_code error;
  if (fs::create_directory(eds_paths::outputDir, error) || fs::is_directory(eds_paths::outputDir))
    return {};
  std::error_code ignored;
  if (fs::symlink_status(eds_paths::outputDir, ignored).type() != fs::file_type::not_found)
    return {shown(eds_paths::outputDir) +
            " is not a folder; rename or remove the file of that name, so that the run can make "
            "the folder"};
  return {"cannot make the folder " + shown(eds_paths::outputDir) + " (" + error.message() +
          "); make sure the working folder can be written"};
}

std::error_code keepPrevious() {
  return moveAside(eds_paths::edsFile, eds_paths::previousFile);
}

Failure createDraft(OutputFile& file) {
  if (const auto error = file.create())
    return {"cannot create a file in " + shown(eds_paths::outputDir) + " (" + error.message() +
            "); make sure the Output folder can be written"};
  return {};
}

namespace {

// A template piece as the file's problems name it: the name of the file it was read from, and
// where render put it.
struct PlacedPiece {
  const std::string& name;
  Placement placement;
};
using PlacedPieces = std::array<PlacedPiece, 3>;

// The piece that holds line `line` of the new file; null for a generated line.
const PlacedPiece* pieceOf(const PlacedPieces& pieces, int line) {
  for (const PlacedPiece& piece : pieces)
    if (line >= piece.placement.line && line < piece.placement.line + piece.placement.lines)
      return &piece;
  return nullptr;
}

// `problem` as --check words it, at its piece and the piece's own line when it lies in one, and
// where an edit of that piece lasts.
std::string inPiece(const PlacedPiece& piece, eds::Problem problem) {
  problem.line -= piece.placement.line - 1;
  problem.message += lastingPlace(fs::path(piece.name));
  if (problem.warning) return eds::problemLine(piece.name, problem);
  // In a failure text, which says that the run failed, "error:" would say it twice.
  return eds::problemPlace(piece.name, problem.line) + ": " + problem.message;
}

}  // namespace

Failure publish(OutputFile& file, const Rendered& rendered,
                const std::array<std::string, 3>& pieceNames, std::vector<std::string>& warnings,
                eds::Document& checked) {
  const PlacedPieces pieces = {PlacedPiece{pieceNames[0], rendered.pieces[0]},
                               PlacedPiece{pieceNames[1], rendered.pieces[1]},
                               PlacedPiece{pieceNames[2], rendered.pieces[2]}};
  // A file that no program would read back is no file to put in place.
  if (rendered.bytes.size() > text_file::maxSize)
    return {"the new file " + text_file::tooLargeFault() +
            "; check the template pieces in Resources"};
  // Faulty template pieces would make every file faulty; such a file is not written. The bytes
  // checked are those written, so that the file needs no reading back.
  eds::Layout layout;
  const eds::Problems problems =
      eds::check(rendered.bytes, &layout, eds::Placeholders::warn, &checked);
  if (const eds::Problem* fault = problems.firstFault()) {
    if (const PlacedPiece* piece = pieceOf(pieces, fault->line)) return {inPiece(*piece, *fault)};
    return {(fault->line > 0 ? "line " + std::to_string(fault->line) + " of the new file: "
                             : std::string("the new file ")) +
            fault->message + "; check the template pieces in Resources"};
  }
  phases::mark("self-check");
  file.stream().write(rendered.bytes.data(), static_cast<std::streamsize>(rendered.bytes.size()));
  if (const auto error = file.close())
    return {"writing " + shown(eds_paths::edsFile) + " failed (" + error.message() +
            "); check the free disk space"};
  phases::mark("written, flushed");
  std::error_code aside;
  if (const auto error = file.commit(eds_paths::previousFile, &aside))
    return {aside ? "cannot move the old " + shown(eds_paths::edsFile) + " aside to " +
                        shown(eds_paths::previousFile) + " (" + aside.message() +
                        "); make sure the Output folder can be written"
                  : "cannot put " + shown(eds_paths::edsFile) + " in place: " + error.message()};
  phases::mark("renamed, folder flushed");
  for (const eds::Problem& warning : problems) {
    const PlacedPiece* piece = pieceOf(pieces, warning.line);
    warnings.push_back(piece ? inPiece(*piece, warning)
                             : eds::problemLine(shown(eds_paths::edsFile), warning));
  }
  if (const std::string misaligned = eds::misalignedWarning(eds::misalignedMembers(layout));
      !misaligned.empty())
    warnings.push_back(eds::problemLine(shown(eds_paths::edsFile), {0, misaligned, true}));
  return {};
}

const fs::path& plcFile(plc::Tool tool) {
  return tool == plc::Tool::iec ? eds_paths::iecFile : eds_paths::logixFile;
}

Failure publishPlcTypes(plc::Tool tool) {
  const Result<std::string> text = text_file::read(eds_paths::edsFile);
  if (!text) return {shown(eds_paths::edsFile) + " " + text.failure.message + "; write it first"};
  eds::Layout layout;
  const eds::Problems problems = eds::check(text.value, &layout, eds::Placeholders::pass);
  if (problems.firstFault())
    return {shown(eds_paths::edsFile) +
            " has errors, so its PLC types would be wrong; see pramo-eds --check " +
            shown(eds_paths::edsFile)};
  const plc::Declarations declarations = plc::declare(layout, tool);
  if (!declarations.why.empty()) return {shown(eds_paths::edsFile) + ": " + declarations.why};
  const fs::path& target = plcFile(tool);
  OutputFile file(target);
  if (const auto error = file.create())
    return {"cannot create a file in " + shown(eds_paths::outputDir) + " (" + error.message() +
            "); make sure the Output folder can be written"};
  plc::print(file.stream(), declarations);
  if (const auto error = file.close())
    return {"writing " + shown(target) + " failed (" + error.message() +
            "); check the free disk space"};
  if (const auto error = file.commit())
    return {"cannot put " + shown(target) + " in place: " + error.message()};
  return {};
}
