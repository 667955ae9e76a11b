#pragma once

// The presses of the generate button that both views' tests make, with what each leaves.

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "device/pramo.h"
#include "fixtures.h"
#include "generator/eds_creator.h"

namespace fixtures {

struct PressCase {
  const char* label;
  std::string address;
  const char* last;     // the status text left in the box
  bool written;         // Output/Pramo.eds is there afterwards
  std::string tooltip;  // of the status box afterwards
};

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

}  // namespace fixtures
