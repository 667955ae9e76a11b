#pragma once

#include <cstdint>
#include <string>

#include "common/number.h"

// The device objects this tool reads, each as a visible string.
namespace objects {

// An object as messages name it: "object 0x4C00 sub 40".
inline std::string named(int index, int subindex) {
  return "object " + hex(static_cast<std::uint32_t>(index), 4) + " sub " + std::to_string(subindex);
}

// The channel selection: character i is '1' when channel i (0 to 43) is selected.
inline constexpr int selectionIndex = 0x4C00;
inline constexpr int selectionSubindex = 40;
inline constexpr int channelCount = 44;

// The names of the values, at most nameLength characters each, padded by the device with two
// characters at their end. A run reads them in the order of nameSubindices.
inline constexpr int namesIndex = 0x44F1;
inline constexpr int nameLength = 49;
inline constexpr int nameCount = 21;
inline constexpr int nameSubindices[nameCount] = {2,  3,  4,  5,  6,  7,  8,  9,  10, 22, 23,
                                                  24, 25, 26, 27, 11, 12, 13, 14, 15, 16};

}  // namespace objects
