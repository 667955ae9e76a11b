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

// An entry of an object channel (the process data's channels that read and write objects),
// which has one per assembly.
struct ObjectEntry {
  int number;  // of its Param entry in the file
  const char* type;
  char size;
  const char* name;
  const char* help;
};

// Param96 to Param99: the object read channel in the input, then the output assembly; then the
// object write channel likewise. They alone say how large an object channel is in each assembly.
enum ObjectEntryRole { readAnswer, readQuery, writeAnswer, writeQuery };
inline constexpr ObjectEntry objectEntries[4] = {
    {96, "0xC9", '8', "Object_Read_Answer", "Answer of Pramo(Read) - Split in variables"},
    {97, "0xC8", '4', "Object_Read", "Query to Pramo(Read) - Split in variables"},
    {98, "0xC8", '4', "Object_Write_Answer", "Answer of Pramo(Write) - Split in variables"},
    {99, "0xC9", '8', "Object_Write", "Query to Pramo(Write) - Split in variables"},
};

// The reference a file's assembly gives the entry of `role`: "Param97".
inline std::string entryReference(ObjectEntryRole role) {
  return "Param" + std::to_string(objectEntries[role].number);
}

}  // namespace objects
