#include "generator/publish.h"

#include "checker/eds_checker.h"
#include "common/phases.h"
#include "common/text_file.h"
#include "generator/paths.h"
#include "generator/resources.h"

using eds_paths::shown;
namespace fs = std::filesystem;

Failure makeOutputFolder(const eds_paths::RunFiles& files) {
  const fs::path folder = files.folder();
  std::error_code error;
  // No error where it is there already as a folder, which create_directory looks at itself.
  if (fs::create_directory(folder, error) || !error) return {};
  std::error_code ignored;
  if (fs::symlink_status(folder, ignored).type() != fs::file_type::not_found)
    return {shown(folder) +
            " is not a folder; rename or remove the file of that name, so that the run can make "
            "the folder"};
  const fs::path above = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
  return {"cannot make the folder " + shown(folder) + " (" + error.message() + "); make sure " +
          (above == "." ? std::string("the working folder") : "the folder " + shown(above)) +
          (error == std::errc::no_such_file_or_directory ? " is there and" : "") +
          " can be written"};
}

std::error_code keepPrevious(const eds_paths::RunFiles& files) {
  return moveAside(files.eds, files.previous());
}

namespace {

// The failures of a file `name` that cannot be written, or put in place, for `error`.
std::string writingFailed(const std::string& name, const std::error_code& error) {
  return "writing " + name + " failed (" + error.message() + "); check the free disk space";
}
std::string placingFailed(const std::string& name, const std::error_code& error) {
  return "cannot put " + name + " in place: " + error.message();
}

// "make sure the Output folder can be written", or the folder of -o's file.
std::string writableFolder(const eds_paths::RunFiles& files) {
  const fs::path folder = files.folder();
  return "make sure the " +
         (folder == eds_paths::outputDir ? std::string("Output folder")
                                         : "folder " + shown(folder)) +
         " can be written";
}

}  // namespace

Failure createDraft(OutputFile& file, const eds_paths::RunFiles& files) {
  if (const auto error = file.create())
    return {"cannot create a file in " + shown(files.folder()) + " (" + error.message() + "); " +
            writableFolder(files)};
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
                eds::Document& checked, const eds_paths::RunFiles& files) {
  const std::string name = shown(files.eds);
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
  if (const auto error = file.close()) return {writingFailed(name, error)};
  phases::mark("written, flushed");
  std::error_code aside;
  if (const auto error = file.commit(files.previous(), &aside))
    return {aside ? "cannot move the old " + name + " aside to " + shown(files.previous()) + " (" +
                        aside.message() + "); " + writableFolder(files)
                  : placingFailed(name, error)};
  phases::mark("renamed, folder flushed");
  for (const eds::Problem& warning : problems) {
    const PlacedPiece* piece = pieceOf(pieces, warning.line);
    warnings.push_back(piece ? inPiece(*piece, warning) : eds::problemLine(name, warning));
  }
  if (const std::string misaligned = eds::misalignedWarning(eds::misalignedMembers(layout));
      !misaligned.empty())
    warnings.push_back(eds::problemLine(name, {0, misaligned, true}));
  return {};
}

fs::path plcFile(plc::Tool tool, const eds_paths::RunFiles& files) {
  const fs::path& beside = tool == plc::Tool::iec ? eds_paths::iecFile : eds_paths::logixFile;
  if (files.eds == eds_paths::edsFile) return beside;
  return files.folder() / files.eds.filename().replace_extension(beside.extension());
}

Failure publishPlcTypes(plc::Tool tool, const eds_paths::RunFiles& files) {
  const std::string name = shown(files.eds);
  const Result<std::string> text = text_file::read(files.eds);
  if (!text) return {name + " " + text.failure.message + "; write it first"};
  eds::Layout layout;
  const eds::Problems problems = eds::check(text.value, &layout, eds::Placeholders::pass);
  if (problems.firstFault())
    return {name + " has errors, so its PLC types would be wrong; see pramo-eds --check " + name};
  const plc::Declarations declarations = plc::declare(layout, tool);
  if (!declarations.why.empty()) return {name + ": " + declarations.why};
  const fs::path target = plcFile(tool, files);
  OutputFile file(target);
  if (Failure failure = createDraft(file, files)) return failure;
  plc::print(file.stream(), declarations);
  if (const auto error = file.close()) return {writingFailed(shown(target), error)};
  if (const auto error = file.commit()) return {placingFailed(shown(target), error)};
  return {};
}
