#include "generator/selection.h"

#include "generator/signal_tables.h"

std::string readSelection(Pramo& device, Selection& selection) {
  if (std::string why = readSelectionText(device, selection.text); !why.empty()) return why;
  listChannels(selection.text, selection.listed.channels, selection.listed.count);
  for (int name = 0; name < objects::nameCount; ++name)
    if (std::string why = readName(device, name, selection.names[name]); !why.empty()) return why;
  return "";
}

std::string readSelectionText(Pramo& device, std::string& text) {
  // Cleared, so that a selection shorter than 44 characters leaves the rest unselected.
  char selection[objects::channelCount + 1] = {};
  const int result = device.SDORead(objects::selectionIndex, objects::selectionSubindex, selection,
                                    objects::channelCount);
  text.assign(selection, objects::channelCount);
  if (result == 0) return "";
  return "reading the channel selection (object 0x4C00 sub 40) failed: " + device.lastError();
}

std::string readName(Pramo& device, int name, std::string& text) {
  char read[objects::nameLength + 1] = {};
  const int subindex = objects::nameSubindices[name];
  const int result = device.SDORead(objects::namesIndex, subindex, read, objects::nameLength);
  text = result == 0 ? read : "";
  if (result >= 0) return "";
  return std::string("reading the name of \"") + signalNames[namedParams[name] - 3] +
         "\" (object 0x44F1 sub " + std::to_string(subindex) + ") failed: " + device.lastError();
}

void listChannels(std::string_view text, std::int32_t* channels, std::int32_t& count) {
  for (int i = 0; i < objects::channelCount && i < static_cast<int>(text.size()); ++i)
    if (static_cast<signed char>(text[i]) - '0' == 1) channels[count++] = i;
}
