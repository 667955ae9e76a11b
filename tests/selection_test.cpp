// The read: the channel selection as the device gives it, and the names read after it.
#include "generator/selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "generator/signal_tables.h"

namespace {

using fixtures::selection;

struct SelectionCase {
  const char* label;
  std::string text;
  std::vector<std::int32_t> listed;
};

TEST(Selection, OnlyTheCharacterOneSelects) {
  std::string high(44, '0');
  high[1] = '\x81';  // '1' + 0x80 must not count
  high[2] = '1';
  std::string withNul = selection({0, 43});
  withNul[5] = '\0';
  const SelectionCase cases[] = {
      {"mixed characters", "1a2 1" + std::string(39, '0'), fixtures::channels({0, 4})},
      {"four characters only", "1111", fixtures::channels({0, 1, 2, 3})},
      {"all twos", std::string(44, '2'), {}},
      {"all ones", std::string(44, '1'), fixtures::allChannels()},
      {"byte above 0x7F", high, fixtures::channels({2})},
      {"longer than 44", std::string(50, '1'), fixtures::allChannels()},
      {"empty", "", {}},
      {"zero byte inside", withNul, fixtures::channels({0, 43})},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.label);
    const ChannelList listed = get_config_array(c.text);
    EXPECT_EQ(std::vector<std::int32_t>(listed.channels, listed.channels + listed.count), c.listed);
  }
}

// The names come from their subindices in order, at most 49 characters each; an SDO abort leaves
// a name empty and the reading goes on.
TEST(SelectionRead, ReadsTheSelectionThenTheNamesInOrder) {
  fixtures::LoopbackDevice device;
  device.sim.setObject(0x4C00, 40, selection({1, 36}));
  device.sim.setObject(0x44F1, 2, std::string(60, 'n'));
  device.sim.setAbort(0x44F1, 3, 0x06020000);
  device.sim.setObject(0x44F1, 16, "LastXY");
  Pramo pramo{fixtures::tcp()};
  ASSERT_EQ(pramo.Connect(device.address().c_str()), 0);
  const Result<Selection> result = readSelection(pramo);
  EXPECT_TRUE(result) << result.failure.message;
  const Selection& read = result.value;
  pramo.Disconnect();
  EXPECT_EQ(read.text, selection({1, 36}));
  EXPECT_EQ(
      std::vector<std::int32_t>(read.listed.channels, read.listed.channels + read.listed.count),
      fixtures::channels({1, 36}));
  EXPECT_EQ(read.names[0], std::string(49, 'n'));
  EXPECT_EQ(read.names[1], "");
  EXPECT_EQ(read.names[20], "LastXY");
  ASSERT_EQ(device.sim.sessions().size(), 1u);
  EXPECT_EQ(device.sim.sessions()[0].reads, fixtures::runReads());
}

}  // namespace
