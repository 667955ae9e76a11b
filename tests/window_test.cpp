// The window's description: scaling, the address conversion, and a press without a toolkit.
#include "ui/window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures.h"
#include "press_cases.h"

namespace {

namespace fs = std::filesystem;

TEST(Scaled, RoundsToTheNearestPixelAtTheMonitorsDpi) {
  const struct {
    int pixels, dpi, expected;
  } cases[] = {{476, 96, 476}, {195, 144, 293}, {83, 120, 104}, {21, 144, 32}, {0, 192, 0}};
  for (const auto& c : cases) EXPECT_EQ(window::scaled(c.pixels, c.dpi), c.expected) << c.dpi;
}

TEST(To8Bit, KeepsAsciiAsItIs) {
  EXPECT_EQ(window::to8Bit(u"127.0.0.1:60000"), "127.0.0.1:60000");
  EXPECT_EQ(window::to8Bit(u""), "");
}

#ifndef _WIN32
TEST(To8Bit, WritesUtf8OutsideWindows) {
  EXPECT_EQ(window::to8Bit(u"\u00e4"), "\xc3\xa4");
  EXPECT_EQ(window::to8Bit(u"\u20ac"), "\xe2\x82\xac");
  EXPECT_EQ(window::to8Bit(u"\U0001F600"), "\xf0\x9f\x98\x80");
  EXPECT_EQ(window::to8Bit(std::u16string(1, u'\xD800')), "\xef\xbf\xbd");  // lone surrogate
}
#endif

TEST(Press, RunsOnceAndLeavesItsStatusTextsAndTooltip) {
  fixtures::WorkDir dir;
  fixtures::LoopbackDevice device;
  for (const auto& c : fixtures::pressCases(device)) {
    SCOPED_TRACE(c.label);
    fixtures::prepare(device, c);
    const std::u16string address(c.address.begin(), c.address.end());
    fixtures::StatusLog log;
    const window::Press press = window::press(address, log);
    EXPECT_EQ(log.texts, (std::vector<std::string>{connectingText, c.last}));
    EXPECT_TRUE(fixtures::tooltipIs(press.tooltip, c));
    EXPECT_EQ(press.result, c.written ? RunResult::success : RunResult::connectionFailed);
    EXPECT_EQ(fs::is_regular_file(eds_paths::edsFile), c.written);
  }
}

TEST(Tooltip, IsTheWholeStatusTextWhenTheRunGotThrough) {
  EDSCreator creator;
  const std::string text = std::string(failurePrefix) + std::string(300, 'x');
  EXPECT_EQ(window::tooltip(RunResult::creationFailed, text, creator), text);
}

}  // namespace
