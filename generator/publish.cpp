#include "generator/publish.h"

#include "checker/eds_checker.h"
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
  std::error_code error;
  // A folder of that name is no file of before; putting the new file in place fails on it.
  if (fs::symlink_status(eds_paths::edsFile, error).type() == fs::file_type::directory) return {};
  // One rename, so that the file is under one of the two names at every moment. It is not
  // flushed to the disk here: the new file's commit flushes the folder, both renames with it,
  // and a power cut before that at worst brings the old name back, its file whole.
  error = renameOver(eds_paths::edsFile, eds_paths::previousFile);
  if (error == std::errc::no_such_file_or_directory) return {};
  return error;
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
  const eds::Problems problems =
      eds::check(rendered.bytes, nullptr, eds::Placeholders::warn, &checked);
  if (const eds::Problem* fault = problems.firstFault()) {
    if (const PlacedPiece* piece = pieceOf(pieces, fault->line)) return {inPiece(*piece, *fault)};
    return {(fault->line > 0 ? "line " + std::to_string(fault->line) + " of the new file: "
                             : std::string("the new file ")) +
            fault->message + "; check the template pieces in Resources"};
  }
  file.stream().write(rendered.bytes.data(), static_cast<std::streamsize>(rendered.bytes.size()));
  if (const auto error = file.close())
    return {"writing " + shown(eds_paths::edsFile) + " failed (" + error.message() +
            "); check the free disk space"};
  if (const auto error = file.commit())
    return {"cannot put " + shown(eds_paths::edsFile) + " in place: " + error.message()};
  for (const eds::Problem& warning : problems) {
    const PlacedPiece* piece = pieceOf(pieces, warning.line);
    warnings.push_back(piece ? inPiece(*piece, warning)
                             : eds::problemLine(shown(eds_paths::edsFile), warning));
  }
  return {};
}
