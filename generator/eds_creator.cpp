#include "generator/eds_creator.h"

#include <string_view>
#include <system_error>

#include "checker/eds_reader.h"
#include "generator/publish.h"
#include "generator/render.h"
#include "generator/resources.h"
#include "generator/selection.h"
#include "generator/signal_tables.h"

namespace fs = std::filesystem;
using eds_paths::shown;

namespace {

// What keeps a piece from being copied into the file as it is; "" when nothing does.
std::string textFault(std::string_view text) {
  if (text.substr(0, eds::byteOrderMark.size()) == eds::byteOrderMark)
    return eds::byteOrderMarkFault;
  if (const int line = eds::firstLoneCr(text)) return eds::loneCrFault(line);
  return "";
}

// Reads a template piece, found as findResource says, whole into `text`, and names it by where it
// was found in `name`. Returns "" or why it cannot be found or read (not a regular file, too
// large) or is no plain text that the file can take: it begins with a byte-order mark or has
// lone CR line ends.
std::string readPiece(const fs::path& piece, std::string& text, std::string& name) {
  const std::vector<fs::path> folders = resourceFolders();
  const fs::path found = findResource(piece.filename(), folders);
  name = shown(found);
  if (found.empty()) {
#ifdef _WIN32  // unzipped, not installed: the Resources folder came beside the program
    const char* const remedy = "; keep the Resources folder beside the program";
#else
    const char* const remedy = "; install pramo-eds again or run it in a folder with Resources";
#endif
    return "cannot find the template piece " + shown(piece.filename()) + " in " +
           listFolders(folders) + remedy;
  }
  std::string fault = eds::readFile(found, text);
  if (fault.empty()) fault = textFault(text);
  return fault.empty() ? "" : "the template piece " + shown(found) + " " + fault;
}

// The three pieces and their names, in their order; "" or why the first that cannot be taken
// cannot.
std::string readPieces(Pieces& pieces, std::array<PlacedPiece, 3>& placed) {
  std::string why = readPiece(eds_paths::firstPiece, pieces.first, placed[0].name);
  if (why.empty()) why = readPiece(eds_paths::secondPiece, pieces.second, placed[1].name);
  if (why.empty()) why = readPiece(eds_paths::thirdPiece, pieces.third, placed[2].name);
  return why;
}

// Copies the device logo into Output unless a copy is there. In silence, as the file does not
// need it; the copy is whole or absent.
void copyIcon() {
  std::error_code ignored;
  std::string icon;
  if (fs::exists(eds_paths::iconCopy, ignored) ||
      !eds::readFile(findResource(eds_paths::iconSource.filename(), resourceFolders()), icon)
           .empty())
    return;
  OutputFile copy(eds_paths::iconCopy);
  if (copy.create()) return;
  copy.stream().write(icon.data(), static_cast<std::streamsize>(icon.size()));
  copy.commit();
}

}  // namespace

RunResult EDSCreator::create_eds(const char* ip, StatusBox& textBox2) {
  // The steps before the connect pass in silence; a failure text adds that the old file stays.
  const std::string notKept = keepPrevious();
  const std::string noFolder = makeOutputFolder();
  copyIcon();

  textBox2.setText(connectingText);
  if (device.Connect(ip) != 0) {
    textBox2.setText(connectionFailedText);
    return RunResult::connectionFailed;
  }
  // Whatever cannot be taken is said before the device is read.
  Pieces pieces;
  std::array<PlacedPiece, 3> placed;
  OutputFile file(eds_paths::edsFile);
  std::string failure = readPieces(pieces, placed);
  if (failure.empty()) failure = noFolder;
  if (failure.empty()) failure = notKept;
  if (failure.empty()) failure = createDraft(file);

  Selection selection;
  if (failure.empty()) failure = readSelection(device, selection);
  device.Disconnect();
  if (failure.empty()) {
    const Rendered rendered = render(selection, pieces, file.stream());
    for (std::size_t i = 0; i < placed.size(); ++i) placed[i].placement = rendered.pieces[i];
    // As the steps below fill them, for the view and the command line to report.
    inSize = rendered.inSize;
    outSize = rendered.outSize;
    if (rendered.lastIn) lastInChan = *rendered.lastIn;
    if (rendered.lastOut) lastOutChan = *rendered.lastOut;
  }
  std::vector<std::string> fileWarnings;
  if (failure.empty()) failure = publish(file, placed, fileWarnings);
  if (failure.empty()) {
    warnings = selectionWarnings(selection);
    warnings.insert(warnings.end(), fileWarnings.begin(), fileWarnings.end());
  }

  if (!failure.empty()) {
    file.discard();
    std::error_code ignored;
    if (!notKept.empty() && fs::exists(eds_paths::edsFile, ignored))
      failure += "; the old " + shown(eds_paths::edsFile) + " is still there";
    failureReason = failure;
    textBox2.setText(failurePrefix + failure);
    return RunResult::creationFailed;
  }
  textBox2.setText(successText);
  return RunResult::success;
}

void EDSCreator::get_config_array(std::int32_t* channels, std::int32_t& count) {
  std::string text;
  readSelectionText(device, text);
  listChannels(text, channels, count);
}

void EDSCreator::cal_in_out_size(int mode, const std::int32_t* channels, std::int32_t count) {
  if (mode == 1) inSize = assemblySize(Side::input, channels, count);
  if (mode == 3) outSize = assemblySize(Side::output, channels, count);
}

void EDSCreator::find_begin_end(const std::int32_t* channels, std::int32_t count, int mode) {
  if (mode != 1 && mode != 2) return;
  const auto last = lastMember(mode == 1 ? Side::input : Side::output, channels, count);
  if (last) (mode == 1 ? lastInChan : lastOutChan) = *last;
}

void EDSCreator::write_params(std::ostream& fout, int count) {
  std::string name;
  if (const int index = nameOf(count); index >= 0) readName(device, index, name);
  writeSignalParam(fout, count, helpText(name));
}

void EDSCreator::write_object_param(std::ostream& fout) {
  writeObjectParams(fout);
}

void EDSCreator::write_size_params(std::ostream& fout, int insize, int outsize) {
  writeSizeParams(fout, insize, outsize);
}

void EDSCreator::write_input_assembly(std::ostream& fout, const std::int32_t* channels,
                                      std::int32_t count) {
  writeInputAssembly(fout, channels, count, lastInChan);
}

void EDSCreator::write_output_assembly(std::ostream& fout, const std::int32_t* channels,
                                       std::int32_t count) {
  writeOutputAssembly(fout, channels, count, lastOutChan);
}
