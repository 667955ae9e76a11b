#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "device/objects.h"
#include "device/pramo.h"
#include "generator/paths.h"

// What a run reads of the device, and the reading: the one part of a run that reads Pramo.

// The selected channels in ascending order: the first `count` entries of `channels`.
struct ChannelList {
  std::int32_t channels[objects::channelCount] = {};
  std::int32_t count = 0;
};

// The device's channel selection and value names.
struct Selection {
  // The selection string as read, every byte of it (at most protocol::maxReplyLength).
  std::string text;
  ChannelList listed;
  // The value names in the order of objects::nameSubindices, as read up to a zero byte and
  // objects::nameLength bytes at most; empty where the device answered with an SDO abort.
  std::array<std::string, objects::nameCount> names;
};

// Reads the selection, then the names, from the connected `device`; stops at the first read
// that fails, and the failure names its object.
Result<Selection> readSelection(Pramo& device);

// The channels that the selection string `text` selects: those whose character is '1'.
ChannelList get_config_array(std::string_view text);
// The warnings, each as --check words one, of a selection that is not objects::channelCount
// characters of '0' and '1', and of one that selects no channel; the run goes on with them, as
// any character but '1' leaves its channel out; named at `file`, the run's file.
std::vector<std::string> selectionWarnings(const Selection& selection,
                                           const std::filesystem::path& file = eds_paths::edsFile);
