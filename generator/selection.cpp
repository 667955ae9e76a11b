#include "generator/selection.h"

#include <cstring>

#include "checker/eds_checker.h"
#include "common/display.h"
#include "device/protocol.h"
#include "generator/paths.h"
#include "generator/signal_tables.h"

std::string readSelection(Pramo& device, Selection& selection) {
  if (std::string why = readSelectionText(device, selection.text); !why.empty()) return why;
  listChannels(selection.text, selection.listed.channels, selection.listed.count);
  for (int name = 0; name < objects::nameCount; ++name)
    if (std::string why = readName(device, name, selection.names[name]); !why.empty()) return why;
  return "";
}

std::string readSelectionText(Pramo& device, std::string& text) {
  // Room for any value a reply can hold, so that a selection too long is seen as such; cleared,
  // so that the end of a shorter one is found.
  char selection[protocol::maxReplyLength + 1] = {};
  const int result = device.SDORead(objects::selectionIndex, objects::selectionSubindex, selection,
                                    protocol::maxReplyLength);
  // A zero byte among the first 44 ends no selection, as every character but '1' leaves its
  // channel out; past them it ends the string, which spares a scan of the whole buffer.
  std::size_t length = std::strlen(selection);
  if (length < objects::channelCount) {
    length = objects::channelCount;
    while (length > 0 && selection[length - 1] == '\0') --length;
  }
  text.assign(selection, length);
  if (result == 0) return "";
  return "reading the channel selection (object 0x4C00 sub 40) failed: " +
         display::escaped(device.lastError());
}

std::string readName(Pramo& device, int name, std::string& text) {
  char read[objects::nameLength + 1] = {};
  const int subindex = objects::nameSubindices[name];
  const int result = device.SDORead(objects::namesIndex, subindex, read, objects::nameLength);
  text = result == 0 ? read : "";
  if (result >= 0) return "";
  return std::string("reading the name of \"") + signalNames[namedParams[name] - 3] +
         "\" (object 0x44F1 sub " + std::to_string(subindex) +
         ") failed: " + display::escaped(device.lastError());
}

std::vector<std::string> selectionWarnings(const Selection& selection) {
  const std::string& text = selection.text;
  std::vector<std::string> warnings;
  const auto warn = [&](const std::string& what) {
    warnings.push_back(eds::problemLine(
        eds_paths::shown(eds_paths::edsFile),
        {0,
         "the channel selection (object 0x4C00 sub 40) \"" + display::excerpt(text) + "\" " + what,
         true}));
  };
  if (text.size() != objects::channelCount || text.find_first_not_of("01") != std::string::npos) {
    std::string what = "(" + std::to_string(text.size()) + " characters) is not " +
                       std::to_string(objects::channelCount) +
                       " characters of 0 and 1; each character other than 1 leaves its channel out";
    if (text.size() > objects::channelCount)
      what += ", and those past the " + std::to_string(objects::channelCount) + "th are not read";
    warn(what);
  }
  if (selection.listed.count == 0) warn("selects no channel; the file has no I/O data");
  return warnings;
}

void listChannels(std::string_view text, std::int32_t* channels, std::int32_t& count) {
  for (int i = 0; i < objects::channelCount && i < static_cast<int>(text.size()); ++i)
    if (static_cast<signed char>(text[i]) - '0' == 1) channels[count++] = i;
}
