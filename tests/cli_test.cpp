// The command line, run as the user runs it: a child process in a fresh working directory.
#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"

namespace {

namespace fs = std::filesystem;

fixtures::Outcome pramoEds(const std::string& arguments) {
  return fixtures::runProgram(PRAMO_EDS_EXE, arguments);
}

TEST(Cli, WritesTheFileFromTheEmbeddedSimulator) {
  fixtures::WorkDir dir;
  const fixtures::Outcome outcome = pramoEds("--ip simulator");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(outcome.output, "Connecting...\nEDS file creation successful!\n");
  EXPECT_TRUE(fs::is_regular_file("Output/Pramo.eds"));
}

TEST(Cli, ExitCodesTellHowTheRunEnded) {
  fixtures::LoopbackDevice device;
  const int refusingPort = device.port();
  device.sim.stop();
  const struct {
    const char* label;
    std::string arguments;
    bool removeResources;
    int exitCode;
    std::string output;  // a part of what it prints
  } cases[] = {
      {"refused", "--ip 127.0.0.1:" + std::to_string(refusingPort), false, 1,
       "Connecting...\nConnection failed!\npramo-eds: connection refused by 127.0.0.1:"},
      {"not an address", "--ip \"two words\"", false, 1,
       "Connection failed!\npramo-eds: \"two words\" is not a device address"},
      {"no template pieces", "--ip simulator", true, 2,
       "Connecting...\nEDS file creation failed: the template piece " +
           (fs::path("Resources") / "eds_blank.eds").string() + " cannot be read"},
      {"no address", "", false, 2, "--ip is required"},
      {"unknown option", "--ip simulator --colour", false, 2, "--colour"},
      {"help", "--help", false, 0, "Usage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fixtures::WorkDir dir;
    if (c.removeResources) fs::remove_all("Resources");
    const fixtures::Outcome outcome = pramoEds(c.arguments);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_NE(outcome.output.find(c.output), std::string::npos) << outcome.output;
    EXPECT_FALSE(fs::exists("Output/Pramo.eds"));
  }
}

}  // namespace
