#pragma once

#include <string>
#include <string_view>

#include "common/display.h"

// Whether every line of `text` is ended by `end` and shows as display::escaped() leaves it, so
// that no byte of it can steer a terminal.
inline bool linesShowAsTheyAre(const std::string& text, std::string_view end) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t stop = text.find(end, at);
    if (stop == std::string::npos) return false;
    const std::string_view line(text.data() + at, stop - at);
    if (display::escaped(line) != line) return false;
    at = stop + end.size();
  }
  return true;
}
