// The window's description: scaling, and a press without a toolkit.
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

TEST(Press, RunsOnceAndLeavesItsStatusTextsAndTooltip) {
  fixtures::WorkDir dir;
  fixtures::LoopbackDevice device;
  for (const auto& c : fixtures::pressCases(device)) {
    SCOPED_TRACE(c.label);
    fixtures::prepare(device, c);
    fixtures::StatusLog log;
    const window::Press press = window::press(c.address, log, connectTcp);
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
