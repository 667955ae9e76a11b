#pragma once

// The main window as both views build it, and what a press of its button does. No toolkit here:
// the Qt view (ui/qt) and the Win32 view (ui/win32) read every number and text from this file.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/discovery.h"
#include "generator/eds_creator.h"

namespace window {

// Pixels at designDpi, in the client area.
struct Rect {
  int x, y, width, height;
};

// A family of nullptr is the toolkit's default font for text boxes.
struct Font {
  const char* family;
  double points;
  bool bold;
};
inline constexpr Font defaultFont{nullptr, 0, false};

enum class Kind { textBox, label, button };

struct Control {
  const char* name;
  Kind kind;
  Rect rect;
  int tabIndex;
  const char* text;  // at start
  Font font;
  bool enabled;   // false: shows its text but takes no focus and no input
  bool autoSize;  // sized to its text, from its position on
};

inline constexpr const char* name = "Form1";
inline constexpr const char* title = "Pramo .eds creator";
inline constexpr int clientWidth = 476;
inline constexpr int clientHeight = 195;
// Looked up like the template pieces (generator/resources.h); when it cannot be read the window
// has the copy built into the program.
inline constexpr const char* iconFile = "app1.ico";
inline constexpr const char* defaultAddress = "192.168.0.100";
// The address box's tooltip: what it takes.
inline constexpr const char* addressTooltip =
    "The device's address: HOST, HOST:PORT, [IPv6]:PORT, or simulator (the simulated device\n"
    "built into the program)";
// The program's --help, above its options.
inline constexpr const char* commandLineHelp =
    "The window of pramo-eds: type the device's address, press Get EDS file.\n"
    "Output/Pramo.eds lands in the working folder.";
// The layout's pixels are at this DPI (100 %); a view scales them to its monitor's.
inline constexpr int designDpi = 96;

inline constexpr Control textBox1{
    "textBox1", Kind::textBox, {189, 38, 170, 20}, 0, defaultAddress, defaultFont, true, false};
inline constexpr Control label1{
    "label1", Kind::label, {18, 38, 83, 18}, 1, "IP address", {"Arial", 11.25, true}, true, true};
inline constexpr Control button1{"button1", Kind::button,   {21, 100, 430, 36},
                                 2,         "Get EDS file", {"Microsoft Sans Serif", 8.25, true},
                                 true,      false};
inline constexpr Control textBox2{"textBox2", Kind::textBox, {21, 152, 430, 20}, 4, "", defaultFont,
                                  false,      false};
// Beside the address box: opens the devices window and searches the network (below).
inline constexpr Control button2{"button2", Kind::button,   {365, 36, 86, 22},
                                 3,         "Find devices", {"Microsoft Sans Serif", 8.25, false},
                                 true,      false};
// In tab order, which is also the order in which the views create them.
inline constexpr const Control* controls[] = {&textBox1, &label1, &button1, &button2, &textBox2};

// How the status text is drawn after a run, so that its end shows without a hover: in
// failureColour after a failure, in warningColour after a success whose file has warnings, and
// in the toolkit's normal text colour after a clean success and during a run. Both colours
// (0xRRGGBB) are at least 4.5:1 on the light grey of a disabled text box.
enum class Cue { normal, failure, warning };
inline constexpr unsigned failureColour = 0x9B0000;  // dark red
inline constexpr unsigned warningColour = 0x7F5000;  // dark amber

// `pixels` at designDpi scaled to `dpi`, rounded to the nearest pixel.
int scaled(int pixels, int dpi);

// The whole report of a run, in lines: its last status text, then the run's report
// (runReport): the reason of a failed connection, the layout's headline, the line on the file,
// how the layout changed, each warning. Its texts from outside (device, file, address) are plain
// text, which a view shows as such, never as markup.
std::string report(const RunResult& result, const std::string& statusText);

// What a press left besides the status texts, which are in the status box already.
struct Press {
  Outcome outcome;
  Cue cue;
  std::string report;
  // Whether the layout changed since the previous file: the view then opens the report window by
  // itself, its headline on top, as the tags a PLC maps must follow.
  bool layoutChanged = false;
};

// The status box's tooltip after a run: a line on how to open the report window, then the
// report, its lines broken at blanks (or, where a line has none, anywhere) to at most
// tooltipWidth characters; of at most tooltipChars characters, the most a Win32 tooltip shows, its
// last line saying how many lines more the report holds where they do not fit. Its first line is
// plain text, so that a view shows it all as such. A click on the status box or Ctrl+reportKey
// opens that window, which shows the report of the last run as a read-only text to select, a
// button that copies what it shows as plain text, and the actions below.
std::string statusTooltip(const std::string& report);
inline constexpr std::size_t tooltipWidth = 100;
inline constexpr std::size_t tooltipChars = 1023;
inline constexpr char reportKey = 'R';  // with Ctrl
inline constexpr const char* reportTitle = "Report of the last run - Pramo .eds creator";
// The report window's client area and controls, in pixels at designDpi like the main window's:
// the text on the left, a column of action buttons on its right, Copy and Close below them.
inline constexpr int reportWidth = 800;
inline constexpr int reportHeight = 320;
inline constexpr Rect reportText{12, 12, 540, 296};
inline constexpr Rect copyButton{604, 282, 88, 26};
inline constexpr Rect closeButton{700, 282, 88, 26};
inline constexpr const char* copyCaption = "Copy";
inline constexpr const char* closeCaption = "Close";

// What the report window's action buttons do, each through act().
enum class Action { showReport, showLayout, compare, openFolder, putBack, setVendor, savePlcTypes };
struct ActionButton {
  Action action;
  const char* name;
  const char* caption;
  int slot;  // its place in the column, from the top
};
inline constexpr ActionButton actionButtons[] = {
    {Action::showReport, "reportButton", "Show report", 0},
    {Action::showLayout, "layoutButton", "Show layout", 1},
    {Action::compare, "compareButton", "Compare with the previous file", 2},
    {Action::openFolder, "folderButton", "Open folder", 3},
    {Action::putBack, "putBackButton", "Put the previous file back", 4},
    {Action::setVendor, "vendorButton", "Set vendor name and catalog...", 5},
    {Action::savePlcTypes, "plcButton", "Save PLC types...", 6},
};
// The action button in `slot` of the column, in pixels at designDpi; the slots below the last
// button are free for more.
Rect actionRect(int slot);
inline constexpr int actionSlots = 7;

// What the report window's text shows: a text in the toolkit's proportional font, wrapped, or a
// table in a fixed-pitch font, unwrapped, as --layout and --diff align their columns.
struct View {
  std::string text;
  bool table = false;
};

// Whether `action` can be done now, as the files in Output are: Show layout with an
// Output/Pramo.eds, Compare with it and Output/Pramo.eds.previous, Open folder with an Output,
// Put the previous file back with Output/Pramo.eds.previous and no Output/Pramo.eds (after a
// failed run), Save PLC types with an Output/Pramo.eds; the report and Set vendor name and
// catalog always.
bool available(Action action);

// The desktop's part of the actions, which each view gives: opening the file manager at a
// folder, and asking for the vendor name and catalog number in the dialog below, its boxes
// filled with the texts handed in; each false when it could not or the user cancelled.
struct Desktop {
  std::function<bool(const std::filesystem::path& folder)> showFolder;
  std::function<bool(std::pair<std::string, std::string>& texts)> askVendorTexts;
};

// Does `action` for the last run's `report` and says what came of it, or none where nothing is
// to be shown: the report; the --layout text of Output/Pramo.eds with its generic-module values;
// the --diff text from Output/Pramo.eds.previous to it; Open folder through the desktop (none,
// or that no file manager could be started); after Put the previous file back, that
// Output/Pramo.eds.previous is Output/Pramo.eds again (never over a file there), or why not; Set
// vendor name and catalog with the texts the desktop asked for (setVendorTexts), none after
// Cancel; after Save PLC types, which writes both files of pramo-eds --plc beside
// Output/Pramo.eds (publishPlcTypes), where each went or why not, then the IEC types as a table.
std::optional<View> act(Action action, const std::string& report, const Desktop& desktop);

// The "Set vendor name and catalog..." dialog: two labelled boxes, filled with the texts of the
// first template piece in use (vendorTexts()), and OK and Cancel.
inline constexpr const char* vendorTitle = "Set vendor name and catalog - Pramo .eds creator";
inline constexpr int vendorWidth = 420;
inline constexpr int vendorHeight = 124;
inline constexpr Rect vendorNameLabel{12, 16, 120, 20};
inline constexpr Rect vendorNameBox{136, 12, 272, 22};
inline constexpr Rect catalogLabel{12, 50, 120, 20};
inline constexpr Rect catalogBox{136, 46, 272, 22};
inline constexpr Rect okButton{232, 86, 84, 26};
inline constexpr Rect cancelButton{324, 86, 84, 26};
inline constexpr const char* vendorNameCaption = "Vendor name";
inline constexpr const char* catalogCaption = "Catalog number";
inline constexpr const char* okCaption = "OK";
inline constexpr const char* cancelCaption = "Cancel";
// The longest text either box takes, in bytes.
inline constexpr std::size_t maxVendorText = 128;

// Writes the first template piece a run would take now, with VendName `vendName` and Catalog
// `catalog`, to Resources/eds_blank.eds of the working folder, where the next run takes it
// first, whole or not at all; says where it went and to press the button again, or why not: a
// text that is empty, longer than maxVendorText, or holds a byte that is not printable ASCII,
// which some PLC tools refuse.
View setVendorTexts(const std::string& vendName, const std::string& catalog);

// One press of the generate button: runs one generation for `ip`, the address box's text in the
// system's 8-bit code page, through `connector`, asking the device's identity through
// `identityReader` (none: nothing asked); shows each of its status texts in `status` at once, and
// returns how it ended. The view keeps its address box and button from taking input meanwhile
// and drops what was given during the run.
Press press(const std::string& ip, StatusBox& status, const Connector& connector,
            const IdentityReader& identityReader = {});

// The devices window, which a press of button2 opens: one row per device that a search of the
// network found (a ListIdentity broadcast on every interface, discovery::find), sorted by
// address, and beneath them a line of what the search came to. The search runs beside the
// window, which stays live, the line saying searchingText meanwhile; a press of button2 during a
// search starts nothing. A double-click on a row, or useCaption with a row chosen, puts the
// device's address in the address box and closes the devices window.
inline constexpr const char* devicesTitle = "Find devices - Pramo .eds creator";
inline constexpr int devicesWidth = 560;
inline constexpr int devicesHeight = 260;
inline constexpr Rect devicesList{12, 12, 536, 160};
inline constexpr Rect devicesLine{12, 178, 536, 36};  // two lines, wrapped
inline constexpr Rect useButton{372, 222, 84, 26};
inline constexpr Rect devicesCloseButton{464, 222, 84, 26};
inline constexpr const char* useCaption = "Use address";
inline constexpr const char* searchingText = "Searching the network...";
struct Column {
  const char* title;
  int width;  // pixels at designDpi
};
inline constexpr Column deviceColumns[] = {
    {"Address", 110}, {"Name", 250}, {"Serial", 90}, {"Pramo", 60}};

// One row of the devices window, its texts in deviceColumns' order, as shown (escaped);
// `address` is what a choice puts in the address box.
struct DeviceRow {
  std::string address, name, serial, pramo;
};
std::vector<DeviceRow> deviceRows(const discovery::Result& result);
// The line beneath the rows once the search has ended: discovery::summary, escaped, then how to
// choose where a device answered.
std::string searchLine(const discovery::Result& result, const discovery::Deadlines& deadlines);

// How a view searches the network: blocking, called on a thread of the view's own.
using Search = std::function<discovery::Result()>;
// What `search` found, blocking; where a view was given none, a result whose error says so.
discovery::Result find(const Search& search);
// The programs' search: every interface's broadcast, discovery::defaultDeadlines.
discovery::Result searchNetwork();

}  // namespace window
