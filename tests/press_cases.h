#pragma once

// The presses of the generate button that both views' tests make, with what each leaves.

#include <algorithm>
#include <cmath>
#include <map>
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
  std::string tooltip;         // of the status box afterwards, up to the line on the file
  std::string selection = {};  // set on the device before the press; empty: left as it is
  bool warns = false;          // the tooltip ends in the warning of a 0-byte O->T
};

// Sets the case's selection on the device the presses go to.
inline void prepare(LoopbackDevice& device, const PressCase& c) {
  if (!c.selection.empty()) device.sim.setObject(0x4C00, 40, c.selection);
}

// The line on Output/Pramo.eds that a tooltip holds after a press: where the file is, its size
// and its assemblies' sizes, as its layout gives them, or that there is none.
inline std::string fileLine() {
  if (!fs::exists(eds_paths::edsFile)) return noFileSummary(eds_paths::edsFile);
  eds::Layout layout;
  eds::checkFile(eds_paths::edsFile, &layout);
  const auto bytes = [&](const char* key) {
    const eds::Assembly* assembly = eds::findAssembly(layout, key);
    return assembly && assembly->bits ? static_cast<int>(*assembly->bits / 8) : -1;
  };
  return fileSummary(fs::current_path() / eds_paths::edsFile, fs::file_size(eds_paths::edsFile),
                     bytes("Assem100"), bytes("Assem101"));
}

// Whether `tooltip` is what the case leaves: its text, the line on the file, then the warning
// line where it warns.
inline testing::AssertionResult tooltipIs(const std::string& tooltip, const PressCase& c) {
  const std::string head = c.tooltip + "\n" + fileLine();
  const std::string warning = "\n" + eds_paths::thirdPiece.string() + ":";
  const bool matches =
      c.warns ? tooltip.rfind(head + warning, 0) == 0 &&
                    tooltip.find(": warning: Connection1: O->T carries 0 data bytes") !=
                        std::string::npos &&
                    std::count(tooltip.begin(), tooltip.end(), '\n') == 2
              : tooltip == head;
  if (matches) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "tooltip \"" << tooltip << "\", expected \"" << head << "\""
                                     << (c.warns ? " and a warning" : "");
}

// The sentence a connection to `address` fails with.
inline std::string connectError(const std::string& address) {
  Pramo device;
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
      {"refused", refusing, connectionFailedText, false, failed(refusing)},
      {"empty", "", connectionFailedText, false, failed("")},
      // Last, as it leaves the device with this selection.
      {"no output channels", device.address(), successText, true, successText, selection({0, 1}),
       true},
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

// The highest contrast of any of `pixels` (0xRRGGBB) against the most common one, the background.
inline double textContrast(const std::vector<unsigned>& pixels) {
  std::map<unsigned, int> counts;
  for (unsigned p : pixels) ++counts[p];
  unsigned background = 0;
  int most = 0;
  for (const auto& [pixel, n] : counts)
    if (n > most) most = n, background = pixel;
  double best = 1;
  for (const auto& entry : counts) best = std::max(best, contrast(entry.first, background));
  return best;
}

// The colour (0xRRGGBB) the status text has after the case's press: a failure's, a warning's,
// or `normal`.
inline unsigned cueColour(const PressCase& c, unsigned normal) {
  return !c.written ? window::failureColour : c.warns ? window::warningColour : normal;
}

// Whether the status box's `pixels` (0xRRGGBB) show text in `colour`, at least 4.5:1 on the
// box's background (its most common pixel): the pixel most unlike the background is `colour`,
// where smoothed edges blend it into the background, and no pixel has another of the cue
// colours and `normal`.
inline testing::AssertionResult drawnIn(const std::vector<unsigned>& pixels, unsigned colour,
                                        unsigned normal) {
  std::map<unsigned, int> counts;
  for (unsigned p : pixels) ++counts[p];
  unsigned background = 0;
  int most = 0;
  for (const auto& [pixel, n] : counts)
    if (n > most) most = n, background = pixel;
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
