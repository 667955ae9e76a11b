#pragma once

#include <cstdint>

#include "device/objects.h"

// The device's process data: 44 channels, one per character of its selection string.
// Channels 0-35 and 38-43 carry a plain value, declared by the parameter entry of their row
// (paramRow). Channels 36 and 37 are the object read and object write channels, declared by
// Param96 to Param99.

using objects::channelCount;
constexpr int paramRowCount = 42;
constexpr int objectReadChannel = 36;
constexpr int objectWriteChannel = 37;

// The parameter row of a plain channel, whose entry is Param(row + 3).
constexpr int paramRow(int channel) {
  return channel < objectReadChannel ? channel : channel - 2;
}

// Continuation indent of every generated entry.
inline constexpr char fillline[17] = "                ";

// The tables keep their layout by hand.
// clang-format off
// Direction class per channel: 1 input assembly only, 3 output assembly only, 2 both.
inline constexpr std::int32_t chanType[channelCount] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 2, 1, 1};

// Bytes a channel adds to an assembly; the object channels are sized by direction instead.
inline constexpr std::int32_t dataLenghtforSize[channelCount] = {
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 2, 0, 0, 4, 4, 2, 4, 4, 4};

// Size digit of each parameter row's value, in bytes.
inline constexpr char dataLenght[paramRowCount] = {
    '4', '4', '4', '4', '4', '4', '4', '4', '4', '4', '4', '4', '4', '4',
    '4', '4', '4', '4', '4', '4', '4', '4', '4', '4', '4', '4', '4', '4',
    '4', '4', '4', '4', '4', '4', '4', '2', '4', '4', '2', '4', '4', '4'};

// CIP data type code of each parameter row, as common/cip_types.h names them.
inline constexpr char dataTypes[paramRowCount][5] = {
    "0xCA", "0xCA", "0xCA", "0xCA", "0xCA", "0xCA", "0xCA", "0xCA", "0xCA", "0xCA", "0xCA",
    "0xCA", "0xCA", "0xCA", "0xCA", "0xCA", "0xCA", "0xCA", "0xCA", "0xCA", "0xCA", "0xCA",
    "0xCA", "0xCA", "0xCA", "0xCA", "0xCA", "0xCA", "0xCA", "0xC8", "0xC8", "0xCA", "0xCA",
    "0xCA", "0xCA", "0xC7", "0xCA", "0xCA", "0xC7", "0xC8", "0xC8", "0xC8"};

// Entry name of each parameter row, written as it stands.
inline constexpr char signalNames[paramRowCount][25] = {
    "ADC Value",          "Field Value",        "Gross Value",        "Net Value",
    "Min Value",          "Max Value",          "Peak Value",         "Captured Value 1",
    "Captured Value 2",   "Calculated Value 1", "Calculated Value 2", "Calculated Value 3",
    "Calculated Value 4", "Calculated Value 5", "Calculated Value 6", "Reserverd Value 1",
    "Reserverd Value 2",  "Reserverd Value 3",  "Reserverd Value 4",  "Reserverd Value 5",
    "Pramo Bus 1",        "Pramo Bus 2",        "Pramo Bus 3",        "Pramo Bus 4",
    "Pramo Bus 5",        "Pramo Bus 6",        "Ethernet Value 1",   "Ethernet Value 2",
    "Analog Output Value", "IO Status LO",      "IO Status HI",       "Limit Value 1",
    "Limit Value 2",      "Limit Value 3",      "Limit Value 4",      "Parameter Set",
    "Fieldbus 1",         "Fieldbus 2",         "Fieldbus Flags",     "Control Word",
    "System Status",      "Meas Values Status"};
// clang-format on

// The two size tables say the same of every plain channel; the object channels add none by
// their entry in dataLenghtforSize.
constexpr bool sizeTablesAgree() {
  for (int channel = 0; channel < channelCount; ++channel) {
    const bool object = channel == objectReadChannel || channel == objectWriteChannel;
    const int bytes = object ? 0 : dataLenght[paramRow(channel)] - '0';
    if (dataLenghtforSize[channel] != bytes) return false;
  }
  return true;
}
static_assert(sizeTablesAgree(), "dataLenght and dataLenghtforSize disagree");

// The signal entries whose help text is a value name of the device, in the order of
// objects::nameSubindices.
inline constexpr int namedParams[objects::nameCount] = {3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                                        14, 15, 16, 17, 23, 24, 25, 26, 27, 28};

// The position in namedParams of signal entry Param<n>; -1 when its help text is no name.
constexpr int nameOf(int n) {
  for (int i = 0; i < objects::nameCount; ++i)
    if (namedParams[i] == n) return i;
  return -1;
}

// An entry of an object channel, which has one per assembly.
struct ObjectEntry {
  int number;
  const char* type;
  char size;
  const char* name;
  const char* help;
};

// Param96 to Param99: the object read channel in the input, then the output assembly; then the
// object write channel likewise.
inline constexpr ObjectEntry objectEntries[4] = {
    {96, "0xC9", '8', "Object_Read_Answer", "Answer of Pramo(Read) - Split in variables"},
    {97, "0xC8", '4', "Object_Read", "Query to Pramo(Read) - Split in variables"},
    {98, "0xC8", '4', "Object_Write_Answer", "Answer of Pramo(Write) - Split in variables"},
    {99, "0xC9", '8', "Object_Write", "Query to Pramo(Write) - Split in variables"},
};
