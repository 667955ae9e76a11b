// The window's description: scaling, and a press without a toolkit.
#include "ui/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "common/display.h"
#include "fixtures.h"
#include "found_devices.h"
#include "generator/summary.h"
#include "press_cases.h"
#include "sim/embedded.h"
#include "sim/enip_server.h"

namespace {

namespace fs = std::filesystem;

TEST(Scaled, RoundsToTheNearestPixelAtTheMonitorsDpi) {
  const struct {
    int pixels, dpi, expected;
  } cases[] = {{476, 96, 476}, {195, 144, 293}, {83, 120, 104}, {21, 144, 32}, {0, 192, 0}};
  for (const auto& c : cases) EXPECT_EQ(window::scaled(c.pixels, c.dpi), c.expected) << c.dpi;
}

TEST(Press, RunsOnceAndLeavesItsStatusTextsReportAndCue) {
  fixtures::WorkDir dir;
  fixtures::LoopbackDevice device;
  for (const auto& c : fixtures::pressCases(device)) {
    SCOPED_TRACE(c.label);
    fixtures::prepare(device, c);
    fixtures::StatusLog log;
    const window::Press press = window::press(c.address, log, fixtures::tcp());
    EXPECT_EQ(log.texts, (std::vector<std::string>{connectingText, c.last}));
    EXPECT_TRUE(fixtures::reportIs(press.report, c));
    EXPECT_EQ(press.outcome, c.written ? Outcome::success : Outcome::connectionFailed);
    EXPECT_EQ(fs::is_regular_file(eds_paths::edsFile), c.written);
    EXPECT_EQ(press.cue, fixtures::cueOf(c));
    EXPECT_EQ(press.layoutChanged, !c.headline.empty());
  }
}

// The device's identity shows as the command line shows it: in the report's summary line, and
// a value that differs from a deployment's piece as a warning that turns the box amber.
TEST(Press, ShowsTheDevicesIdentityAndItsMismatches) {
  fixtures::WorkDir dir;
  fixtures::ownIdentity();
  fixtures::LoopbackDevice device;
  EnipServer enip(device.sim);
  int port = 0;
  ASSERT_FALSE(enip.listen("127.0.0.1", 0, port));
  enip::Identity identity = device.sim.identity();
  identity.vendorId = 1234;
  identity.majorRevision = 3;
  device.sim.setIdentity(identity);
  fixtures::StatusLog log;
  const window::Press press = window::press(device.address(), log, fixtures::tcp(),
                                            tcpIdentityReader(port, fixtures::loopbackDeadlines));
  EXPECT_EQ(press.outcome, Outcome::success);
  EXPECT_EQ(press.cue, window::Cue::warning);
  EXPECT_NE(
      press.report.find("; device 1234 rev 3.1 \"Pramo Measuring Amplifier\" serial 0x00000001\n"),
      std::string::npos)
      << press.report;
  EXPECT_NE(press.report.find("[Device] MajRev 1, the device reports 3: "), std::string::npos)
      << press.report;
}

// An address that is none, typed or pasted, however long, is echoed cut, with the forms an
// address takes, so that no line of the report is wider than a sentence.
TEST(Press, ALongAddressIsEchoedCut) {
  fixtures::WorkDir dir;
  std::string pasted;
  while (pasted.size() < 1'000'000) pasted += "0123456789 ";
  for (const std::string& address : {std::string(150, 'x') + " " + std::string(149, 'y'), pasted}) {
    SCOPED_TRACE(address.size());
    fixtures::StatusLog log;
    const window::Press press =
        window::press(address, log, embeddedOrTcpConnector(fixtures::loopbackDeadlines));
    EXPECT_EQ(press.outcome, Outcome::connectionFailed);
    EXPECT_EQ(press.report, std::string(connectionFailedText) + "\n\"" + display::excerpt(address) +
                                "\" is not a device address: HOST, HOST:PORT, [IPv6]:PORT or "
                                "simulator\n" +
                                noFileSummary(eds_paths::edsFile));
    std::istringstream lines(press.report);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 120u) << line;
  }
}

// The tooltip's lines are broken at blanks, or anywhere where there is none, never inside a UTF-8
// character; nothing is lost.
TEST(StatusTooltip, BreaksLongLines) {
  std::string words;
  for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i) + " ";
  const std::string report =
      "short\n" + words + "\n" + std::string(99, 'x') + "\xC3\xA4" + std::string(150, 'y');
  const std::string tip = window::statusTooltip(report);
  std::istringstream lines(tip);
  std::string joined, hint;
  std::getline(lines, hint);
  EXPECT_EQ(hint, "(Click here or press Ctrl+R for this report in a window, to select and copy.)");
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), window::tooltipWidth) << line;
    joined += line;
  }
  EXPECT_NE(tip.find("\n" + std::string(99, 'x') + "\n\xC3\xA4y"), std::string::npos) << tip;
  const auto solid = [](std::string text) {
    text.erase(
        std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n'; }),
        text.end());
    return text;
  };
  EXPECT_EQ(solid(joined), solid(report));
}

// A report longer than a Win32 tooltip holds keeps its whole lines that fit, and says how many
// more the report window has; one that fits is whole.
TEST(StatusTooltip, FitsATooltipInWholeLines) {
  for (const int count : {10, 11, 12, 40}) {
    SCOPED_TRACE(count);
    std::string report;
    for (int i = 0; i < count; ++i)
      report += (i ? "\n" : "") + std::to_string(i) + std::string(88, 'x');
    const std::string tip = window::statusTooltip(report);
    EXPECT_LE(tip.size(), window::tooltipChars);
    std::vector<std::string> lines;
    std::istringstream text(tip);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    const std::size_t shown = lines.size() - 1;  // the hint first
    if (report.size() + 80 <= window::tooltipChars) {
      EXPECT_EQ(tip.substr(tip.find('\n') + 1), report);
      continue;
    }
    EXPECT_EQ(lines.back(), "(" + std::to_string(count - static_cast<int>(shown) + 1) +
                                " more lines in the report window)");
    for (std::size_t i = 1; i < shown; ++i)
      EXPECT_EQ(lines[i], std::to_string(i - 1) + std::string(88, 'x'));
  }
}

TEST(Report, IsTheWholeStatusTextAndThatNoFileIsThere) {
  fixtures::WorkDir dir;
  const RunResult failed = endedIn(Outcome::creationFailed, std::string(300, 'x'));
  const std::string text = std::string(failurePrefix) + failed.reason;
  EXPECT_EQ(window::report(failed, text),
            text + "\nNo " + eds_paths::edsFile.string() + " is there now.");
  // An old file that could not be removed is named by the failure text instead.
  fs::create_directory(eds_paths::outputDir);
  fixtures::writeFile(eds_paths::edsFile, "old");
  EXPECT_EQ(window::report(failed, text), text);
}

TEST(FileSummary, GivesThePathAndTheSizesWithThousandsGrouped) {
  const struct {
    std::uintmax_t file;
    int in, out;
    const char* expected;
  } cases[] = {
      {19101, 42, 24,
       "/home/me/Output/Pramo.eds: 19,101 bytes; Pramo to PLC 42 bytes, PLC to "
       "Pramo 24 bytes"},
      {1234567, 0, 1,
       "/home/me/Output/Pramo.eds: 1,234,567 bytes; Pramo to PLC 0 bytes, PLC to "
       "Pramo 1 byte"},
      {999, 1000, 100,
       "/home/me/Output/Pramo.eds: 999 bytes; Pramo to PLC 1,000 bytes, PLC to "
       "Pramo 100 bytes"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fileSummary("/home/me/Output/Pramo.eds", c.file, c.in, c.out), c.expected);
}

// The headline of a changed layout counts the members as --diff matches them.
TEST(Press, SaysInPlainWordsHowManyMembersMoved) {
  fixtures::WorkDir dir;
  fixtures::LoopbackDevice device;
  const struct {
    std::string selection;
    std::string headline;  // against the file of the step before
  } steps[] = {
      {fixtures::selection({0, 1}), ""},
      {fixtures::selection({0, 1}), ""},
      {fixtures::selection({1}),
       "The I/O layout changed: 1 member moved, 1 removed; "
       "the PLC's tags must follow"},
      {fixtures::selection({0, 1, 2}),
       "The I/O layout changed: 1 member moved, 2 added; the PLC's tags must follow"},
  };
  for (const auto& step : steps) {
    device.sim.setObject(0x4C00, 40, step.selection);
    fixtures::StatusLog log;
    const window::Press press = window::press(device.address(), log, fixtures::tcp());
    SCOPED_TRACE(press.report);
    EXPECT_EQ(press.layoutChanged, !step.headline.empty());
    std::istringstream lines(press.report);
    std::string status, second;
    std::getline(lines, status);
    std::getline(lines, second);
    EXPECT_EQ(status, successText);
    // else the line on the file
    EXPECT_EQ(second.rfind("The I/O", 0), step.headline.empty() ? std::string::npos : 0u);
    if (!step.headline.empty()) {
      EXPECT_EQ(second, step.headline);
    }
  }
}

// Set vendor name and catalog... refuses what a PLC tool would trip over and writes nothing then;
// else it writes the piece in use with the two texts to the working folder's Resources, every
// other byte kept.
TEST(VendorTexts, AreWrittenIntoACopyOfThePieceOrRefused) {
  fixtures::WorkDir dir;
  const std::string shipped = fixtures::readFile(eds_paths::firstPiece);
  const struct {
    const char* label;
    std::string vendName, catalog;
    std::string why;  // empty: written
  } cases[] = {
      {"empty", "", "C-1", "the Vendor name is empty"},
      {"too long", "ACME", std::string(window::maxVendorText + 1, 'x'),
       "the Catalog number is longer than 128 characters"},
      {"control byte", "ACME\nGmbH", "C-1", "the Vendor name holds a character that is not"},
      {"not ASCII", "Waagen M\xC3\xBCller", "C-1", "the Vendor name holds a character that is not"},
      {"delete", "ACME", "C-1\x7F", "the Catalog number holds a character that is not"},
      {"quoted", "ACME \"W\\eighing\"", std::string(window::maxVendorText, 'c'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fixtures::writeFile(eds_paths::firstPiece, shipped);
    const std::string said = window::setVendorTexts(c.vendName, c.catalog).text;
    if (!c.why.empty()) {
      EXPECT_EQ(said.rfind("Nothing was written to ", 0), 0u) << said;
      EXPECT_NE(said.find(c.why), std::string::npos) << said;
      EXPECT_EQ(fixtures::readFile(eds_paths::firstPiece), shipped);
      continue;
    }
    EXPECT_EQ(said.find(fs::absolute(eds_paths::firstPiece).string() + " now names the vendor"), 0u)
        << said;
    // The dialog is filled with them next time; a Cancel shows nothing.
    std::pair<std::string, std::string> offered;
    const window::Desktop cancelled{nullptr, [&](std::pair<std::string, std::string>& texts) {
                                      offered = texts;
                                      return false;
                                    }};
    EXPECT_FALSE(window::act(window::Action::setVendor, "", cancelled));
    EXPECT_EQ(offered, std::pair(c.vendName, c.catalog));
    std::string expected = shipped;
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"\"Placeholder Vendor - replace before deployment\"",
                                              "\"ACME \\\"W\\\\eighing\\\"\""},
          {"\"PLACEHOLDER-CATALOG\"", "\"" + c.catalog + "\""}})
      expected.replace(expected.find(from), from.size(), to);
    EXPECT_EQ(fixtures::readFile(eds_paths::firstPiece), expected);
  }
  // A piece without the two keys is named, and nothing is written.
  fixtures::writeFile(eds_paths::firstPiece, "[Device]\r\n        VendCode = 1;\r\n");
  EXPECT_NE(window::setVendorTexts("ACME", "C-1").text.find("has no VendName and Catalog"),
            std::string::npos);
  EXPECT_EQ(fixtures::readFile(eds_paths::firstPiece), "[Device]\r\n        VendCode = 1;\r\n");
}

// Save PLC types... writes both files of --plc beside Output/Pramo.eds and says where; one that
// cannot be put in place is named with why, and the other is written all the same.
TEST(ReportActions, SavePlcTypesWritesBothFilesBesideTheEdsFile) {
  fixtures::WorkDir dir;
  EXPECT_FALSE(window::available(window::Action::savePlcTypes));
  fixtures::LoopbackDevice device;
  fixtures::StatusLog log;
  ASSERT_EQ(window::press(device.address(), log, fixtures::tcp()).outcome, Outcome::success);
  ASSERT_TRUE(window::available(window::Action::savePlcTypes));
  const window::Desktop none{nullptr, nullptr};
  const std::optional<window::View> saved = window::act(window::Action::savePlcTypes, "", none);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->table);
  const std::string iec = fixtures::readFile(eds_paths::iecFile);
  EXPECT_EQ(saved->text, fs::absolute(eds_paths::iecFile).string() +
                             "\n  IEC 61131-3 types for CODESYS and TwinCAT: a DUT of each TYPE\n" +
                             fs::absolute(eds_paths::logixFile).string() +
                             "\n  the Logix import file: import it as a program; name the generic "
                             "module Pramo\n\n" +
                             iec);
  EXPECT_NE(iec.find("TYPE Pramo_Input :"), std::string::npos);
  EXPECT_EQ(fixtures::readFile(eds_paths::logixFile).rfind("<?xml ", 0), 0u);

  fs::remove(eds_paths::logixFile);
  fs::create_directories(eds_paths::logixFile / "in the way");
  fs::remove(eds_paths::iecFile);
  const std::string said = window::act(window::Action::savePlcTypes, "", none)->text;
  EXPECT_NE(said.find(eds_paths::shown(eds_paths::logixFile) + " was not written: cannot put "),
            std::string::npos)
      << said;
  EXPECT_EQ(fixtures::readFile(eds_paths::iecFile), iec);
  for (const auto& entry : fs::directory_iterator(eds_paths::outputDir))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

// Open folder hands the desktop Output in full, and says so when no file manager started.
TEST(ReportActions, OpenFolderHandsTheDesktopOutputInFull) {
  fixtures::WorkDir dir;
  fs::create_directory(eds_paths::outputDir);
  for (const bool started : {true, false}) {
    fs::path given;
    const window::Desktop desktop{[&](const fs::path& folder) {
                                    given = folder;
                                    return started;
                                  },
                                  nullptr};
    const std::optional<window::View> view =
        window::act(window::Action::openFolder, "report", desktop);
    EXPECT_EQ(given, fs::absolute(eds_paths::outputDir));
    EXPECT_EQ(view.has_value(), !started);
    if (view) {
      EXPECT_EQ(view->text, "No file manager could be started to show " +
                                fs::absolute(eds_paths::outputDir).string() + ".");
    }
  }
}

// The devices window's rows: the address a choice puts in the box, the name as shown (escaped),
// the serial, and whether the device is a Pramo; a device that answered without an identity says
// why in the name's place.
TEST(Devices, RowsAndTheLineOfASearch) {
  const auto rows = window::deviceRows(fixtures::foundDevices());
  const auto& expected = fixtures::foundRows();
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t n = 0; n < rows.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(rows[n].address, expected[n].address);
    EXPECT_EQ(rows[n].name, expected[n].name);
    EXPECT_EQ(rows[n].serial, expected[n].serial);
    EXPECT_EQ(rows[n].pramo, expected[n].pramo);
  }
  discovery::Result garbled;
  garbled.devices.resize(1);
  garbled.devices[0].error = "the reply is longer than 4096 bytes";
  EXPECT_EQ(window::deviceRows(garbled)[0].name,
            "(no identity: the reply is longer than 4096 bytes)");

  const struct {
    const char* name;
    discovery::Result result;
    std::string line;
  } cases[] = {
      {"devices", fixtures::foundDevices(),
       "3 devices answered on eth0 (10.9.0.255) within 1250 ms, 1 of them a Pramo (CiA 309-3 port "
       "60000 open). Double-click a device to use its address."},
      {"none",
       [] {
         discovery::Result none;
         none.searched = {"eth0 (10.9.0.255)", "eth1 (192.168.5.255)"};
         return none;
       }(),
       "No device answered ListIdentity on eth0 (10.9.0.255), eth1 (192.168.5.255) within 1250 ms."},
      {"no search",
       [] {
         discovery::Result none;
         none.error = "no interface is up with an IPv4 broadcast address";
         return none;
       }(),
       "Cannot search: no interface is up with an IPv4 broadcast address."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window::searchLine(c.result, discovery::defaultDeadlines), c.line);
  }
}

}  // namespace
