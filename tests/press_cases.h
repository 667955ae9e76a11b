#pragma once

// The presses of the generate button that both views' tests make, with what each leaves.

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "checker/eds_checker.h"
#include "checker/eds_layout.h"
#include "device/pramo.h"
#include "fixtures.h"
#include "generator/eds_creator.h"
#include "generator/summary.h"
#include "ui/window.h"

namespace fixtures {

struct PressCase {
  const char* label;
  std::string address;
  const char* last;            // the status text left in the box
  bool written;                // Output/Pramo.eds is there afterwards
  std::string report;          // of the press, up to the line on the file
  std::string selection = {};  // set on the device before the press; empty: left as it is
  bool warns = false;          // the report ends in the warning of a 0-byte O->T
  bool ownIdentity = false;    // the first piece has its own identity, not the placeholders
  std::string change = {};     // the line after the one on the file: how the layout changed
  std::string headline = {};   // the line before it, in plain words; a report window opens
};

// Sets the case's selection on the device the presses go to, and its first piece.
inline void prepare(LoopbackDevice& device, const PressCase& c) {
  if (!c.selection.empty()) device.sim.setObject(0x4C00, 40, c.selection);
  if (c.ownIdentity)
    ownIdentity();
  else
    shippedIdentity();
}

// The warning of a report on the members of Output/Pramo.eds that a structure that aligns its
// members cannot overlay; empty when it has none or is not there.
inline std::string misalignedLine() {
  if (!fs::exists(eds_paths::edsFile)) return "";
  eds::Layout layout;
  eds::checkFile(eds_paths::edsFile, &layout);
  const std::string warning = eds::misalignedWarning(eds::misalignedMembers(layout));
  return warning.empty()
             ? ""
             : eds::problemLine(eds_paths::shown(eds_paths::edsFile), {0, warning, true});
}

// Whether a press of the case gives warnings: a new file from the shipped placeholder identity,
// with a 0-byte O->T, or with members a structure cannot overlay.
inline bool warnsOf(const PressCase& c) {
  return c.written && (c.warns || !c.ownIdentity || !misalignedLine().empty());
}

// The line on Output/Pramo.eds that a report holds after a press: where the file is, its size
// and its assemblies' sizes, as its layout gives them, or that there is none, and where the
// previous one is kept.
inline std::string fileLine() {
  if (!fs::exists(eds_paths::edsFile))
    return noFileSummary(eds_paths::edsFile, fs::exists(eds_paths::previousFile)
                                                 ? eds_paths::previousFile
                                                 : fs::path());
  eds::Layout layout;
  eds::checkFile(eds_paths::edsFile, &layout);
  const auto bytes = [&](const char* key) {
    const eds::Assembly* assembly = eds::findAssembly(layout, key);
    return assembly && assembly->bits ? static_cast<int>(*assembly->bits / 8) : -1;
  };
  return fileSummary(fs::current_path() / eds_paths::edsFile, fs::file_size(eds_paths::edsFile),
                     bytes("Assem100"), bytes("Assem101"));
}

// Whether `report` is what the case leaves: its text, the line on the file, then one warning
// line for each placeholder of the shipped first piece's identity (VendCode, VendName, Catalog)
// where the new file has them, then the warning of a 0-byte O->T where the case warns of it, then
// that of the members a structure cannot overlay where the file has them.
inline testing::AssertionResult reportIs(const std::string& report, const PressCase& c) {
  const std::string front = c.report + (c.headline.empty() ? "" : "\n" + c.headline) + "\n" +
                            fileLine() + (c.change.empty() ? "" : "\n" + c.change);
  std::vector<std::pair<std::string, std::string>> warnings;  // each line's start and a part
  if (c.written && !c.ownIdentity)
    for (const char* key : {"VendCode", "VendName", "Catalog"})
      warnings.emplace_back(eds_paths::firstPiece.string() + ":",
                            ": warning: [Device] " + std::string(key));
  if (c.warns)
    warnings.emplace_back(eds_paths::thirdPiece.string() + ":",
                          ": warning: Connection1: O->T carries 0 data bytes");
  if (const std::string misaligned = misalignedLine(); c.written && !misaligned.empty())
    warnings.emplace_back(misaligned, "");
  bool matches = report.rfind(front, 0) == 0;
  std::istringstream rest(matches ? report.substr(front.size()) : "");
  std::string line;
  std::getline(rest, line);  // the empty rest of the file's line
  for (const auto& [start, part] : warnings)
    matches = matches && std::getline(rest, line) && line.rfind(start, 0) == 0 &&
              line.find(part) != std::string::npos;
  matches = matches && !std::getline(rest, line);
  if (matches) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "report \"" << report << "\", expected \"" << front
                                     << "\" and " << warnings.size() << " warnings";
}

// The sentence a connection to `address` fails with.
inline std::string connectError(const std::string& address) {
  Pramo device{fixtures::tcp()};
  EXPECT_NE(device.Connect(address.c_str()), 0) << address;
  return device.lastError();
}

inline std::vector<PressCase> pressCases(const LoopbackDevice& device) {
  const std::string refusing = [] {
    LoopbackDevice closed;
    closed.sim.stop();
    return closed.address();
  }();
  const auto failed = [](const std::string& address) {
    return std::string(connectionFailedText) + "\n" + connectError(address);
  };
  return {
      {"simulator", device.address(), successText, true, successText},
      {"own identity", device.address(), successText, true, successText, {}, false, true},
      {"refused", refusing, connectionFailedText, false, failed(refusing)},
      {"empty", "", connectionFailedText, false, failed("")},
      // Last, as it leaves the device with this selection.
      {"no output channels", device.address(), successText, true, successText, selection({0, 1}),
       true, false,
       // against the file of "own identity", which the failures before moved aside
       "the layout changed since " + eds_paths::previousFile.string() +
           ": Assem100 42 -> 8 bytes, Assem101 24 -> 0 bytes; see pramo-eds --diff " +
           eds_paths::previousFile.string() + " " + eds_paths::edsFile.string(),
       "The I/O layout changed: 2 members added, 16 removed; the PLC's tags must follow"},
  };
}

// WCAG's contrast ratio of two sRGB colours given as 0xRRGGBB: 1 to 21.
inline double contrast(unsigned a, unsigned b) {
  const auto luminance = [](unsigned rgb) {
    double sum = 0;
    const double weights[] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
      const double c = ((rgb >> (16 - 8 * i)) & 0xFF) / 255.0;
      sum += weights[i] * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return sum;
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How often each of `pixels` occurs, and the most common one: the background.
struct PixelCounts {
  explicit PixelCounts(const std::vector<unsigned>& pixels) {
    for (unsigned p : pixels) ++counts[p];
    int most = 0;
    for (const auto& [pixel, n] : counts)
      if (n > most) most = n, background = pixel;
  }
  std::map<unsigned, int> counts;
  unsigned background = 0;
};

// The highest contrast of any of `pixels` (0xRRGGBB) against the most common one, the background.
inline double textContrast(const std::vector<unsigned>& pixels) {
  const auto [counts, background] = PixelCounts(pixels);
  double best = 1;
  for (const auto& entry : counts) best = std::max(best, contrast(entry.first, background));
  return best;
}

// How the status text is drawn after the case's press.
inline window::Cue cueOf(const PressCase& c) {
  return !c.written   ? window::Cue::failure
         : warnsOf(c) ? window::Cue::warning
                      : window::Cue::normal;
}

// The colour (0xRRGGBB) the status text has after the case's press: a failure's, a warning's,
// or `normal`.
inline unsigned cueColour(const PressCase& c, unsigned normal) {
  switch (cueOf(c)) {
    case window::Cue::failure:
      return window::failureColour;
    case window::Cue::warning:
      return window::warningColour;
    case window::Cue::normal:
      break;
  }
  return normal;
}

// Whether the status box's `pixels` (0xRRGGBB) show text in `colour`, at least 4.5:1 on the
// box's background (its most common pixel): the pixel most unlike the background is `colour`,
// where smoothed edges blend it into the background, and no pixel has another of the cue
// colours and `normal`.
inline testing::AssertionResult drawnIn(const std::vector<unsigned>& pixels, unsigned colour,
                                        unsigned normal) {
  const auto [counts, background] = PixelCounts(pixels);
  unsigned strongest = background;
  for (const auto& entry : counts)
    if (contrast(entry.first, background) > contrast(strongest, background))
      strongest = entry.first;
  if (strongest != colour)
    return testing::AssertionFailure()
           << std::hex << "text in " << strongest << ", not in " << colour;
  for (unsigned other : {window::failureColour, window::warningColour, normal})
    if (other != colour && counts.count(other))
      return testing::AssertionFailure() << std::hex << "pixels of " << other;
  if (contrast(colour, background) < 4.5)
    return testing::AssertionFailure() << std::hex << colour << " on " << background << ": "
                                       << contrast(colour, background) << ":1";
  return testing::AssertionSuccess();
}

}  // namespace fixtures
