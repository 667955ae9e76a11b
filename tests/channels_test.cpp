// The channel document: it agrees with the tables, and it predicts what a run writes.
#include "generator/channels.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "generator/eds_creator.h"
#include "generator/render.h"
#include "generator/signal_tables.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, by);) {
    const auto first = part.find_first_not_of(' ');
    const auto last = part.find_last_not_of(' ');
    parts.push_back(first == std::string::npos ? "" : part.substr(first, last - first + 1));
  }
  return parts;
}

// The table's rows, split into cells: channel, entry, name, type, bytes, assemblies.
std::vector<std::vector<std::string>> rows(const std::string& document) {
  std::vector<std::vector<std::string>> table;
  std::istringstream lines(document);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| ", 0) != 0 || line.rfind("| channel", 0) == 0) continue;
    auto cells = split(line.substr(1, line.size() - 2), '|');
    table.push_back(cells);
  }
  return table;
}

TEST(Channels, TheDocumentIsWhatTheTablesSay) {
  EXPECT_EQ(fixtures::readFile(fs::path(PRAMO_SOURCE_DIR) / "docs" / "channels.md"),
            channelsDocument())
      << "docs/channels.md differs from the tables: run scripts/channels.sh";
}

TEST(Channels, RowsOfTheCatalogue) {
  const auto table = rows(channelsDocument());
  ASSERT_EQ(table.size(), 44u);
  const std::vector<std::string> samples[] = {
      {"0", "Param3", "ADC Value", "0xCA REAL", "4", "Assem100"},
      {"35", "Param38", "Parameter Set", "0xC7 UINT", "2", "Assem100, Assem101"},
      {"36", "Param96, Param97", "Object_Read_Answer, Object_Read", "0xC9 ULINT, 0xC8 UDINT",
       "8, 4", "Assem100, Assem101"},
      {"37", "Param98, Param99", "Object_Write_Answer, Object_Write", "0xC8 UDINT, 0xC9 ULINT",
       "4, 8", "Assem100, Assem101"},
      {"38", "Param39", "Fieldbus 1", "0xCA REAL", "4", "Assem101"},
      {"40", "Param41", "Fieldbus Flags", "0xC7 UINT", "2", "Assem101"},
      {"41", "Param42", "Control Word", "0xC8 UDINT", "4", "Assem100, Assem101"},
      {"43", "Param44", "Meas Values Status", "0xC8 UDINT", "4", "Assem100"},
  };
  for (const auto& sample : samples) EXPECT_EQ(table[std::stoi(sample[0])], sample);
}

// Each channel alone selected: the file's assemblies hold the entries the document names, with
// the sizes it gives.
TEST(Channels, TheDocumentPredictsEachChannelsAssemblies) {
  const auto table = rows(channelsDocument());
  ASSERT_EQ(table.size(), 44u);
  for (int channel = 0; channel < 44; ++channel) {
    SCOPED_TRACE("channel " + std::to_string(channel));
    const auto& row = table[channel];
    ASSERT_EQ(row.size(), 6u);
    const auto entries = split(row[1], ',');
    const auto bytes = split(row[4], ',');
    const auto joins = split(row[5], ',');
    const Selection given = fixtures::selectionOf(fixtures::selection({channel}));
    const std::string eds = render(given, Pieces{}).bytes;
    const auto input = eds.find("Assem100 =");
    const auto output = eds.find("Assem101 =");
    const std::string assembly[] = {eds.substr(input, output - input),
                                    eds.substr(output, eds.find('[', output) - output)};
    int sizes[2] = {0, 0};
    for (std::size_t i = 0; i < joins.size(); ++i) {
      const int which = joins[i] == "Assem100" ? 0 : 1;
      const std::string& entry = entries.size() == 1 ? entries[0] : entries[i];
      sizes[which] = std::stoi(bytes.size() == 1 ? bytes[0] : bytes[i]);
      EXPECT_NE(assembly[which].find("," + entry + ";"), std::string::npos) << assembly[which];
    }
    const auto size = [&](const char* name, int bytes) {
      const std::string value = std::to_string(bytes);
      return eds.find(std::string(name) +
                      "\",\r\n                \"\",\r\n                \"\",\r\n"
                      "                0," +
                      value + "," + value + ",\r\n") != std::string::npos;
    };
    EXPECT_TRUE(size("Assembly Input Size", sizes[0]));
    EXPECT_TRUE(size("Assembly Output Size", sizes[1]));
    for (int which : {0, 1}) {
      if (sizes[which] == 0) {
        EXPECT_EQ(assembly[which].find(",Param"), std::string::npos) << assembly[which];
      }
    }
  }
}

// The value names a run reads, in the order of the device's description.
TEST(Channels, NamesAreReadFromTheDescribedSubindices) {
  const std::vector<int> expected = {2,  3,  4,  5,  6,  7,  8,  9,  10, 22, 23,
                                     24, 25, 26, 27, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(
      std::vector<int>(std::begin(objects::nameSubindices), std::end(objects::nameSubindices)),
      expected);
  for (int i = 0; i < objects::nameCount; ++i) EXPECT_EQ(nameOf(namedParams[i]), i);
}

}  // namespace
