#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/objects.h"
#include "device/pramo.h"

// What a run reads of the device, and the reading: the one part of a run that reads Pramo.

// The selected channels in ascending order: the first `count` entries of `channels`.
struct ChannelList {
  std::int32_t channels[objects::channelCount] = {};
  std::int32_t count = 0;
};

// The device's channel selection and value names.
struct Selection {
  // The selection string as read, at most protocol::maxReplyLength bytes: through its last byte
  // that is not zero among the first objects::channelCount, else up to its first zero byte
  // (zero bytes at its end cannot be told from its end).
  std::string text;
  ChannelList listed;
  // The value names in the order of objects::nameSubindices, as read; empty where the device
  // answered with an SDO abort.
  std::array<std::string, objects::nameCount> names;
};

// Reads the selection, then the names, from the connected `device` into `selection`. Returns ""
// or why it cannot, naming the object; stops at the first read that fails.
std::string readSelection(Pramo& device, Selection& selection);

// Reads the selection string into `text`; "" or why not.
std::string readSelectionText(Pramo& device, std::string& text);
// Reads the value name at position `name` of objects::nameSubindices into `text`; "" or why not.
// An SDO abort is no failure: it leaves the text empty.
std::string readName(Pramo& device, int name, std::string& text);
// The warnings, each as --check words one, of a selection that is not objects::channelCount
// characters of '0' and '1', and of one that selects no channel; the run goes on with them, as
// any character but '1' leaves its channel out.
std::vector<std::string> selectionWarnings(const Selection& selection);
// Lists the channels that `text` selects after the `count` entries already in `channels`.
void listChannels(std::string_view text, std::int32_t* channels, std::int32_t& count);
