#include "ui/window.h"

#include <cctype>
#include <sstream>
#include <system_error>
#include <vector>

#include "checker/eds_checker.h"
#include "checker/eds_diff.h"
#include "checker/eds_layout.h"
#include "common/display.h"
#include "common/number.h"
#include "common/text_file.h"
#include "generator/identity.h"
#include "generator/output_file.h"
#include "generator/paths.h"
#include "generator/publish.h"
#include "generator/resources.h"
#include "generator/summary.h"

namespace window {

namespace {

// Forwards each status text and keeps the last one for the report.
class LastText : public StatusBox {
 public:
  explicit LastText(StatusBox& box) : box_(box) {}
  void setText(const std::string& text) override {
    last = text;
    box_.setText(text);
  }
  std::string last;

 private:
  StatusBox& box_;
};

std::string joinedReport(const RunReport& run, const std::string& statusText) {
  std::string text = statusText;
  for (const std::string* line : {&run.reason, &run.headline, &run.file, &run.change})
    if (!line->empty()) text += "\n" + *line;
  for (const std::string& warning : run.warnings) text += "\n" + warning;
  return text;
}

}  // namespace

int scaled(int pixels, int dpi) {
  return (pixels * dpi + designDpi / 2) / designDpi;
}

std::string report(const RunResult& result, const std::string& statusText) {
  return joinedReport(runReport(result), statusText);
}

Press press(const std::string& ip, StatusBox& status, const Connector& connector,
            const IdentityReader& identityReader) {
  LastText box(status);
  EDSCreator creator(connector);
  creator.identityReader = identityReader;
  const RunResult result = creator.create_eds(ip.c_str(), box);
  const Cue cue = result.outcome != Outcome::success ? Cue::failure
                  : result.warnings.empty()          ? Cue::normal
                                                     : Cue::warning;
  const RunReport run = runReport(result);
  return {result.outcome, cue, joinedReport(run, box.last), !run.headline.empty()};
}

std::string statusTooltip(const std::string& report) {
  std::vector<std::string> lines;
  std::istringstream text(report);
  for (std::string line; std::getline(text, line);) {
    while (line.size() > tooltipWidth) {
      std::size_t cut = line.rfind(' ', tooltipWidth);
      if (cut == std::string::npos || cut == 0) {
        cut = tooltipWidth;  // not inside a UTF-8 character
        while (cut > 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
      }
      lines.push_back(line.substr(0, cut));
      line.erase(0, line[cut] == ' ' ? cut + 1 : cut);
    }
    lines.push_back(line);
  }
  // First, so that the tip's first line is the program's own, never a text from outside that a
  // toolkit could take for markup.
  std::string tip = "(Click here or press Ctrl+" + std::string(1, reportKey) +
                    " for this report in a window, to select and copy.)";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Whole lines, and room for the last one that says how many did not fit.
    const std::string more =
        "(" + std::to_string(lines.size() - i) + " more lines in the report window)";
    const bool last = i + 1 == lines.size();
    if (tip.size() + 1 + lines[i].size() + (last ? 0 : 1 + more.size()) > tooltipChars) {
      tip += "\n" + more;
      break;
    }
    tip += "\n" + lines[i];
  }
  return tip;
}

Rect actionRect(int slot) {
  return {564, 12 + 32 * slot, 224, 26};
}

namespace {

namespace fs = std::filesystem;

bool isFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// A path of the working folder as the user finds it, in full.
std::string shownInFull(const fs::path& path) {
  std::error_code error;
  const fs::path full = fs::absolute(path, error);
  return display::escaped(eds_paths::shown(error ? path : full));
}

std::string layoutText() {
  eds::Layout layout;
  eds::checkFile(eds_paths::edsFile, &layout);  // its problems are the run's warnings already
  if (layout.assemblies.empty() && layout.connections.empty())
    return shownInFull(eds_paths::edsFile) + " holds no layout to show; pramo-eds --check " +
           display::escaped(eds_paths::shown(eds_paths::edsFile)) + " says why.";
  std::ostringstream text;
  eds::printLayout(text, layout);
  return text.str();
}

// How Output/Pramo.eds.previous and Output/Pramo.eds differ; none when either cannot be read.
std::optional<eds::Diff> previousDiff() {
  const Result<std::string> texts[] = {text_file::read(eds_paths::previousFile),
                                       text_file::read(eds_paths::edsFile)};
  eds::Document documents[2];  // view the texts
  for (int i = 0; i < 2; ++i) {
    if (!texts[i]) return std::nullopt;
    eds::check(texts[i].value, nullptr, eds::Placeholders::pass, &documents[i]);
  }
  return eds::compare(documents[0], documents[1]);
}

std::string comparisonText() {
  const std::optional<eds::Diff> diff = previousDiff();
  const std::string before = display::escaped(eds_paths::shown(eds_paths::previousFile));
  const std::string after = display::escaped(eds_paths::shown(eds_paths::edsFile));
  if (!diff) return before + " or " + after + " cannot be read.";
  if (diff->same()) return after + " has the same layout as " + before + ".";
  std::ostringstream text;
  eds::printDiff(text, *diff);
  return text.str();
}

std::string putBack() {
  const std::string before = shownInFull(eds_paths::previousFile);
  const std::string after = shownInFull(eds_paths::edsFile);
  if (const std::error_code error = renameNew(eds_paths::previousFile, eds_paths::edsFile))
    return error == std::errc::file_exists
               ? after + " is there already; " + before + " stays as it is."
               : before + " could not be put back as " + after + " (" +
                     display::escaped(error.message()) + ").";
  return before + " is " + after + " again: the file of the run before the last one.";
}

// The first template piece a run would take now, found at `found`; or why it cannot be read,
// as the window shows it.
Result<std::string> readFirstPiece(fs::path& found) {
  found = findResource(eds_paths::firstPiece.filename(), resourceFolders());
  if (found.empty())
    return failed<std::string>(
        "there is no " + display::escaped(eds_paths::firstPiece.filename().u8string()) + " in " +
        display::escaped(listFolders(resourceFolders())) + " to start from");
  Result<std::string> piece = text_file::read(found);
  if (!piece)
    piece.failure.message =
        display::escaped(eds_paths::shown(found)) + " " + display::escaped(piece.failure.message);
  return piece;
}

// Writes both files of --plc beside Output/Pramo.eds; where each went, or why not, then the IEC
// types, which most users map.
std::string savePlcTypes() {
  std::string said;
  bool iecWritten = false;
  for (const auto& [tool, what] :
       {std::pair{plc::Tool::iec, "IEC 61131-3 types for CODESYS and TwinCAT: a DUT of each TYPE"},
        std::pair{
            plc::Tool::logix,
            "the Logix import file: import it as a program; name the generic module Pramo"}}) {
    const Failure failure = publishPlcTypes(tool);
    if (tool == plc::Tool::iec) iecWritten = !failure;
    said += failure ? display::escaped(eds_paths::shown(plcFile(tool))) +
                          " was not written: " + display::escaped(failure.message) + "\n"
                    : shownInFull(plcFile(tool)) + "\n  " + what + "\n";
  }
  const Result<std::string> iec =
      iecWritten ? text_file::read(eds_paths::iecFile) : failed<std::string>("not written");
  return iec ? said + "\n" + iec.value : said;
}

}  // namespace

bool available(Action action) {
  switch (action) {
    case Action::showLayout:
      return isFile(eds_paths::edsFile);
    case Action::compare:
      return isFile(eds_paths::edsFile) && isFile(eds_paths::previousFile);
    case Action::openFolder: {
      std::error_code error;
      return fs::is_directory(eds_paths::outputDir, error);
    }
    case Action::putBack: {
      std::error_code error;
      return isFile(eds_paths::previousFile) && !fs::exists(eds_paths::edsFile, error) && !error;
    }
    case Action::savePlcTypes:
      return isFile(eds_paths::edsFile);
    case Action::showReport:
    case Action::setVendor:
      break;
  }
  return true;
}

std::optional<View> act(Action action, const std::string& report, const Desktop& desktop) {
  switch (action) {
    case Action::showLayout:
      return View{layoutText(), true};
    case Action::compare:
      return View{comparisonText(), true};
    case Action::putBack:
      return View{putBack()};
    case Action::openFolder: {
      std::error_code error;
      const fs::path folder = fs::absolute(eds_paths::outputDir, error);
      if (desktop.showFolder(error ? eds_paths::outputDir : folder)) return std::nullopt;
      return View{"No file manager could be started to show " + shownInFull(eds_paths::outputDir) +
                  "."};
    }
    case Action::setVendor: {
      std::pair<std::string, std::string> texts;
      fs::path found;
      if (const Result<std::string> piece = readFirstPiece(found)) texts = vendorTexts(piece.value);
      if (!desktop.askVendorTexts(texts)) return std::nullopt;
      return setVendorTexts(texts.first, texts.second);
    }
    case Action::savePlcTypes:
      return View{savePlcTypes(), true};
    case Action::showReport:
      break;
  }
  return View{report};
}

View setVendorTexts(const std::string& vendName, const std::string& catalog) {
  const fs::path& target = eds_paths::firstPiece;
  const std::string shownTarget = shownInFull(target);
  const auto refused = [&](const std::string& why) {
    return View{"Nothing was written to " + shownTarget + ": " + why + "."};
  };
  for (const auto& [caption, text] :
       {std::pair{vendorNameCaption, &vendName}, std::pair{catalogCaption, &catalog}}) {
    if (text->empty()) return refused(std::string("the ") + caption + " is empty");
    if (text->size() > maxVendorText)
      return refused(std::string("the ") + caption + " is longer than " +
                     std::to_string(maxVendorText) + " characters");
    if (!display::printableAscii(*text))
      return refused(std::string("the ") + caption +
                     " holds a character that is not printable ASCII, which some PLC tools "
                     "refuse");
  }
  fs::path found;
  const Result<std::string> piece = readFirstPiece(found);
  if (!piece) return refused(piece.failure.message);
  const std::optional<std::string> written = withVendorTexts(piece.value, vendName, catalog);
  if (!written)
    return refused(display::escaped(eds_paths::shown(found)) +
                   " has no VendName and Catalog in [Device] to set");
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error)
    return refused("the folder " + shownInFull(target.parent_path()) + " cannot be made (" +
                   display::escaped(error.message()) + ")");
  OutputFile file(target);
  error = file.create();
  if (!error) {
    file.stream() << *written;
    error = file.commit();
  }
  if (error) return refused(display::escaped(error.message()));
  // A copy of another folder's piece says which, as the rest of it comes from there.
  std::error_code unknown;
  const std::string copied = fs::equivalent(found, target, unknown)
                                 ? ""
                                 : ", the rest as in " + display::escaped(eds_paths::shown(found));
  return {shownTarget + " now names the vendor \"" + vendName + "\" and the catalog number \"" +
          catalog + "\"" + copied + ". Press Get EDS file again for a file with them."};
}

std::vector<DeviceRow> deviceRows(const discovery::Result& result) {
  std::vector<DeviceRow> rows;
  for (const discovery::Device& device : result.devices) {
    DeviceRow row;
    row.address = discovery::addressText(device.address);
    if (device.identity) {
      row.name = display::escaped(device.identity->productName);
      row.serial = hex(device.identity->serialNumber, 8);
    } else if (device.status != enip::success) {
      row.name = "(no identity: " + enip::statusText(device.status) + ")";
    } else {
      row.name = "(no identity: " + display::escaped(device.error) + ")";
    }
    row.pramo = discovery::isPramo(device) ? "yes" : "no";
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string searchLine(const discovery::Result& result, const discovery::Deadlines& deadlines) {
  std::string line = display::escaped(discovery::summary(result, deadlines));
  line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
  return line + (result.devices.empty() ? "." : ". Double-click a device to use its address.");
}

discovery::Result find(const Search& search) {
  if (search) return search();
  discovery::Result result;
  result.error = "this window was given no way to search";
  return result;
}

discovery::Result searchNetwork() {
  return discovery::find(std::nullopt, std::nullopt, enip::defaultPort,
                         discovery::defaultDeadlines);
}

}  // namespace window
