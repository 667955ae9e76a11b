#include "generator/selection.h"

#include <algorithm>

#include "checker/eds_checker.h"
#include "common/display.h"
#include "generator/paths.h"
#include "generator/signal_tables.h"

namespace {

// The selection as messages name it.
const std::string selectionText =
    "the channel selection (" +
    objects::named(objects::selectionIndex, objects::selectionSubindex) + ")";

}  // namespace

Result<Selection> readSelection(Pramo& device) {
  const auto failedAt = [&](const std::string& what) {
    return failed<Selection>("reading " + what + " failed: " + device.lastError());
  };
  Result<Selection> read;
  Selection& selection = read.value;
  Pramo::Read reply = device.read(objects::selectionIndex, objects::selectionSubindex);
  if (!reply) return failedAt(selectionText);
  selection.text = std::move(reply.value);
  selection.listed = get_config_array(selection.text);
  for (int name = 0; name < objects::nameCount; ++name) {
    const int subindex = objects::nameSubindices[name];
    reply = device.read(objects::namesIndex, subindex);
    // An SDO abort is no failure: the entry goes without its name.
    if (reply.result < 0)
      return failedAt(std::string("the name of \"") + signalNames[namedParams[name] - 3] + "\" (" +
                      objects::named(objects::namesIndex, subindex) + ")");
    // The device ends a name at a zero byte.
    const std::size_t end = std::min(reply.value.find('\0'), std::size_t{objects::nameLength});
    if (end < reply.value.size()) reply.value.resize(end);
    selection.names[name] = std::move(reply.value);
  }
  return read;
}

std::vector<std::string> selectionWarnings(const Selection& selection,
                                           const std::filesystem::path& file) {
  const std::string& text = selection.text;
  std::vector<std::string> warnings;
  const auto warn = [&](const std::string& what) {
    warnings.push_back(
        eds::problemLine(eds_paths::shown(file),
                         {0, selectionText + " \"" + display::excerpt(text) + "\" " + what, true}));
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

ChannelList get_config_array(std::string_view text) {
  ChannelList listed;
  for (int i = 0; i < objects::channelCount && i < static_cast<int>(text.size()); ++i)
    if (static_cast<signed char>(text[i]) - '0' == 1) listed.channels[listed.count++] = i;
  return listed;
}
