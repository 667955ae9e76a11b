#pragma once

#include <array>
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

// The assemblies a channel may join: Assem100 "Pramo to PLC" and Assem101 "PLC to Pramo".
enum class Side { input, output };

// Whether `channel` is the object read or the object write channel, which have no row.
constexpr bool isObjectChannel(int channel) {
  return channel == objectReadChannel || channel == objectWriteChannel;
}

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

// Bytes a channel adds to an assembly, its row's size digit; 0 for the object channels, which are
// sized by their entries (objectEntry).
inline constexpr std::array<std::int32_t, channelCount> dataLenghtforSize = [] {
  std::array<std::int32_t, channelCount> bytes{};
  for (int channel = 0; channel < channelCount; ++channel)
    if (!isObjectChannel(channel)) bytes[channel] = dataLenght[paramRow(channel)] - '0';
  return bytes;
}();

// Whether `channel` is a member of the `side` assembly: the one place that reads chanType.
constexpr bool isMember(int channel, Side side) {
  return chanType[channel] == 2 || chanType[channel] == (side == Side::input ? 1 : 3);
}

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

// The entry of object channel `channel` (objectReadChannel or objectWriteChannel) in the `side`
// assembly.
constexpr const objects::ObjectEntry& objectEntry(int channel, Side side) {
  return objects::objectEntries[(channel - objectReadChannel) * 2 + (side == Side::input ? 0 : 1)];
}

// The bytes `channel` adds to the `side` assembly, of which it is a member.
constexpr std::int32_t memberBytes(int channel, Side side) {
  if (isObjectChannel(channel)) return objectEntry(channel, side).size - '0';
  return dataLenghtforSize[channel];
}

// The entry that declares `channel` in the `side` assembly: Param<n>.
constexpr int memberParam(int channel, Side side) {
  if (isObjectChannel(channel)) return objectEntry(channel, side).number;
  return paramRow(channel) + 3;
}
