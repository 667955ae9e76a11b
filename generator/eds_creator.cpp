#include "generator/eds_creator.h"

#include <functional>
#include <system_error>

#include "common/display.h"
#include "common/phases.h"
#include "common/text_file.h"
#include "generator/identity.h"
#include "generator/publish.h"
#include "generator/render.h"
#include "generator/resources.h"
#include "generator/selection.h"
#include "generator/summary.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using eds_paths::shown;

namespace {

// Reads a template piece, found as readResource says, whole into `text`, and names it by where it
// was found in `name`. Fails when it cannot be found or read (not a regular file, too large) or
// is no plain text that the file can take: it begins with a byte-order mark or has lone CR line
// ends; for a piece of the installed data folder, with where an edit lasts.
Failure readPiece(const fs::path& piece, std::string& text, std::string& name) {
  fs::path found;
  Result<std::string> file = readResource(piece.filename(), found);
  name = shown(found);
  if (found.empty()) {
#ifdef _WIN32  // unzipped, not installed: the Resources folder came beside the program
    const char* const remedy = "; keep the Resources folder beside the program";
#else
    const char* const remedy = "; install pramo-eds again or run it in a folder with Resources";
#endif
    return {"cannot find the template piece " + shown(piece.filename()) + " in " +
            listFolders(resourceFolders()) + remedy};
  }
  text = std::move(file.value);
  std::string fault = file ? text_file::plainTextFault(text) : file.failure.message;
  if (fault.empty()) return {};
  return {"the template piece " + shown(found) + " " + fault + lastingPlace(found)};
}

// The three pieces and the names of their files, in their order; fails at the first that cannot
// be taken.
Failure readPieces(Pieces& pieces, std::array<std::string, 3>& names) {
  if (Failure failure = readPiece(eds_paths::firstPiece, pieces.first, names[0])) return failure;
  if (Failure failure = readPiece(eds_paths::secondPiece, pieces.second, names[1])) return failure;
  return readPiece(eds_paths::thirdPiece, pieces.third, names[2]);
}

// Copies the device logo beside the run's file unless a copy is there; the copy is whole or
// absent. Fails when a logo that is there cannot be read; a logo found nowhere, or a copy that
// fails, passes in silence, as the file does not need it.
Failure copyIcon(const eds_paths::RunFiles& files) {
  std::error_code ignored;
  if (fs::exists(files.icon(), ignored)) return {};
  const fs::path found = findResource(eds_paths::iconSource.filename(), resourceFolders());
  if (found.empty()) return {};
  const Result<std::string> icon = text_file::read(found);
  if (!icon) return {"the icon " + shown(found) + " " + icon.failure.message};
  OutputFile copy(files.icon());
  if (copy.create()) return {};
  copy.stream().write(icon.value.data(), static_cast<std::streamsize>(icon.value.size()));
  copy.commit();
  return {};
}

// The file a run finds as it starts, told apart from one that a run beside it puts there
// meanwhile, which a failure must leave where it is.
struct Found {
  bool file = false;
  long long written = 0;  // in the platform's own ticks
  std::uintmax_t size = 0;

  explicit Found(const fs::path& path) {
#ifdef _WIN32
    std::error_code error;
    file = fs::is_regular_file(path, error);
    if (file) written = fs::last_write_time(path, error).time_since_epoch().count();
    if (file) size = fs::file_size(path, error);
#else
    struct stat status {};  // one look, where std::filesystem takes one for each of the three
    file = ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    if (file) written = status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec;
    if (file) size = static_cast<std::uintmax_t>(status.st_size);
#endif
  }
  bool operator==(const Found& other) const {
    return file == other.file && (!file || (written == other.written && size == other.size));
  }
};

// Disconnects the device when the run leaves, whichever way it does.
class Disconnecting {
 public:
  explicit Disconnecting(Pramo& device) : device_(device) {}
  ~Disconnecting() { device_.Disconnect(); }
  Disconnecting(const Disconnecting&) = delete;
  Disconnecting& operator=(const Disconnecting&) = delete;

 private:
  Pramo& device_;
};

}  // namespace

Failure readTemplatePieces(Pieces& pieces) {
  std::array<std::string, 3> names;
  return readPieces(pieces, names);
}

Failure EDSCreator::readAndRender(const char* ip, Pieces& pieces,
                                  const std::array<std::string, 3>& pieceNames, RunResult& result,
                                  Rendered& rendered, const std::function<Failure()>& prepare) {
  // The identity is asked while the device answers the first read and its answer taken after
  // them, on this one thread, so that the device answers it meanwhile; with a trace, asked after
  // them, so that each conversation reads in one piece. What the run prepares is done first,
  // as its failure keeps the identity from being asked at all.
  const auto ask = [&] { return identityReader(ip, identityTrace); };
  IdentityAnswer asked;
  bool prepared = !prepare;
  Failure unprepared;
  device.meanwhile([&] {
    prepared = true;
    if (prepare && (unprepared = prepare())) return false;
    if (identityReader && !identityTrace) asked = ask();
    phases::mark("identity asked");
    return true;
  });
  Result<Selection> read = readSelection(device);
  device.meanwhile(nullptr);
  // No request went out; what cannot be prepared is said before the device's failure.
  if (!prepared) unprepared = prepare();
  if (unprepared) return unprepared;
  if (!read) return std::move(read.failure);
  const Selection& selection = read.value;
  device.Disconnect();
  phases::mark("round trips");
  if (identityReader) {
    const Result<enip::Identity> answer = (asked ? asked : ask())();
    if (answer) {
      result.identity = answer.value;
      pieces.first = takeIdentity(pieces.first, pieceNames[0], answer.value, result.warnings);
    } else {
      result.warnings.push_back("the device's identity could not be read (" +
                                display::escaped(answer.failure.message) +
                                "); the file keeps that of " + display::escaped(pieceNames[0]));
    }
  }
  phases::mark("identity answered, merged");
  rendered = render(selection, pieces);
  phases::mark("render");
  result.inSize = rendered.inSize;
  result.outSize = rendered.outSize;
  const std::vector<std::string> selected = selectionWarnings(selection, files.eds);
  result.warnings.insert(result.warnings.end(), selected.begin(), selected.end());
  return {};
}

RunResult EDSCreator::renderNow(const char* ip, Rendered& rendered) {
  Pieces pieces;
  std::array<std::string, 3> pieceNames;
  if (Failure failure = readPieces(pieces, pieceNames))
    return endedIn(Outcome::creationFailed, std::move(failure.message));
  if (device.Connect(ip) != 0) return endedIn(Outcome::connectionFailed, device.lastError());
  const Disconnecting disconnecting(device);
  RunResult result;
  if (Failure failure = readAndRender(ip, pieces, pieceNames, result, rendered))
    return endedIn(Outcome::creationFailed, std::move(failure.message));
  return result;
}

RunResult EDSCreator::create_eds(const char* ip, StatusBox& textBox2) {
  // The steps before the connect pass in silence. The file of before stays where it is until
  // the run ends, so that a run ended by a signal, or killed, leaves it as it was; a run that
  // fails moves it aside as it ends, and its failure text adds when it could not.
  const Found found(files.eds);
  // Moves aside the file of before as a failed run ends, and none that another run put there.
  const auto retire = [&]() -> std::error_code {
    OutputFile::sayOnSignal("");
    if (!(Found(files.eds) == found)) return {};
    return keepPrevious(files);
  };
  OutputFile::sayOnSignal(
      found.file ? shown(files.eds) + " is as it was before the run, which a signal ended"
                 : "the run, which a signal ended, wrote no " + shown(files.eds));
  // The Output folder and the icon, which a run that cannot connect makes too.
  Failure noFolder, noIcon;
  const auto makeFolder = [&] {
    noFolder = makeOutputFolder(files);
    noIcon = noFolder ? Failure{} : copyIcon(files);
    phases::mark("Output, icon");
  };

  textBox2.setText(connectingText);
  if (device.Connect(ip) != 0) {
    makeFolder();
    retire();  // one that stays is named by the report, which finds it there
    textBox2.setText(connectionFailedText);
    return endedIn(Outcome::connectionFailed, device.lastError());
  }
  phases::mark("connect");
  const Disconnecting disconnecting(device);
  OutputFile file(files.eds);
  // Said once no file of the run is left.
  const auto failed = [&](Failure failure) {
    file.discard();
    const std::error_code notKept = retire();
    std::error_code unknown;
    if (notKept && fs::exists(files.eds, unknown))
      failure.message += "; the old " + shown(files.eds) + " is still there";
    else if (notKept && unknown)  // as in an Output that cannot be searched
      failure.message += "; an old " + shown(files.eds) +
                         " may still be there, as it could not be moved aside (" +
                         notKept.message() + ")";
    textBox2.setText(failurePrefix + display::escaped(failure.message));
    return endedIn(Outcome::creationFailed, std::move(failure.message));
  };

  // Whatever cannot be taken is said before the device is read: all of it is done while the
  // device answers the first request, and a failure of it ends the run before the answer.
  Pieces pieces;
  std::array<std::string, 3> pieceNames;
  const auto prepare = [&]() -> Failure {
    makeFolder();
    if (Failure failure = readPieces(pieces, pieceNames)) return failure;
    phases::mark("template pieces");
    if (noFolder) return noFolder;
    if (noIcon) return noIcon;
    if (Failure failure = createDraft(file, files)) return failure;
    phases::mark("temporary file");
    return {};
  };

  RunResult result;
  Rendered rendered;
  if (Failure failure = readAndRender(ip, pieces, pieceNames, result, rendered, prepare))
    return failed(std::move(failure));
  eds::Document checked;  // views rendered.bytes
  if (Failure failure = publish(file, rendered, pieceNames, result.warnings, checked, files))
    return failed(std::move(failure));
  LayoutChange change = layoutChange(rendered.bytes, checked, files);
  result.headline = std::move(change.headline);
  result.change = std::move(change.line);
  phases::mark("layout compared");
  textBox2.setText(successText);
  return result;
}
