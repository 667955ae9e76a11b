#include "generator/channels.h"

#include <cstdlib>

#include "common/cip_types.h"
#include "generator/signal_tables.h"

namespace {

// The CIP elementary type of a code the tables write, "0xCA", as "0xCA REAL".
std::string cipType(const char* code) {
  const cip::Type* type = cip::typeOf(std::strtol(code, nullptr, 16));
  return type ? std::string(code) + " " + type->name : std::string(code);
}

std::string assemblies(int channel) {
  if (!isMember(channel, Side::output)) return "Assem100";
  if (!isMember(channel, Side::input)) return "Assem101";
  return "Assem100, Assem101";
}

std::string cells(std::initializer_list<std::string> texts) {
  std::string row = "|";
  for (const std::string& text : texts) row += " " + text + " |";
  return row + "\n";
}

}  // namespace

std::string channelsDocument() {
  std::string text =
      "# The 44 channels\n"
      "\n"
      "Written by `scripts/channels.sh` from `generator/signal_tables.h`; a test fails when the\n"
      "two disagree, so edit the tables and run the script rather than editing this file.\n"
      "\n"
      "Character n (from 0) of the device's selection, " +
      objects::named(objects::selectionIndex, objects::selectionSubindex) +
      ", selects channel n\n"
      "when it is '1'. Each selected channel joins the assemblies named in its row, in channel\n"
      "order: Assem100 \"Pramo to PLC\", what the device sends, and Assem101 \"PLC to Pramo\",\n"
      "what the controller sends. An assembly's size, in Param100 and Param101, is the sum of\n"
      "the bytes of its members. The object channels 36 and 37 have an entry of their own in\n"
      "each assembly, named in the same order as the assemblies.\n"
      "\n"
      "| channel | entry | name | CIP type | bytes | assemblies |\n"
      "|---|---|---|---|---|---|\n";
  for (int channel = 0; channel < channelCount; ++channel) {
    if (isObjectChannel(channel)) {
      const objects::ObjectEntry& in = objectEntry(channel, Side::input);
      const objects::ObjectEntry& out = objectEntry(channel, Side::output);
      text += cells({std::to_string(channel),
                     "Param" + std::to_string(in.number) + ", Param" + std::to_string(out.number),
                     std::string(in.name) + ", " + out.name,
                     cipType(in.type) + ", " + cipType(out.type),
                     std::string(1, in.size) + ", " + out.size, assemblies(channel)});
      continue;
    }
    const int row = paramRow(channel);
    text += cells({std::to_string(channel), "Param" + std::to_string(row + 3), signalNames[row],
                   cipType(dataTypes[row]), std::to_string(dataLenghtforSize[channel]),
                   assemblies(channel)});
  }
  return text;
}
