// The command line, run as the user runs it: a child process in a fresh working directory.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "generator/resources.h"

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
       "Connecting...\nEDS file creation failed: cannot find the template piece eds_blank.eds "
       "in Resources and "},
      {"no address", "", false, 2,
       "pramo-eds: --ip or --check is required\nRun with --help for more information.\n"},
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

// An installed program in a prefix of its own, run from folders with and without Resources.
TEST(Cli, TakesEachPieceFromTheWorkingFolderElseFromTheInstalledOne) {
  fixtures::TempDir prefix("prefix");
  const fs::path bin = prefix.path() / "bin";
  fs::create_directories(bin);
  const fs::path program = bin / fs::path(PRAMO_EDS_EXE).filename();
  fs::copy_file(PRAMO_EDS_EXE, program);
  const fs::path installed = installedResources(bin);
  const fs::path source = fs::path(PRAMO_SOURCE_DIR) / "Resources";
  // Each folder's first piece says where it comes from, in an EDS comment.
  const auto install = [&](const fs::path& folder, const char* marker) {
    fs::create_directories(folder);
    fs::copy(source, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fixtures::writeFile(folder / "eds_blank.eds", std::string("$ ") + marker + "\n" +
                                                      fixtures::readFile(source / "eds_blank.eds"));
  };
  const struct {
    const char* label;
    bool working;         // the working folder has Resources
    bool workingPiece;    // and its first piece in it
    bool installedFiles;  // the installed data folder is there
    int exitCode;
    std::string output;  // a part of what it prints, or of the file when written
  } cases[] = {
      {"empty working folder", false, false, true, 0, "$ installed"},
      {"Resources in the working folder", true, true, true, 0, "$ working"},
      {"a piece the working folder lacks", true, false, true, 0, "$ installed"},
      {"nowhere", false, false, false, 2,
       "cannot find the template piece eds_blank.eds in Resources and " + installed.string()},
  };
  const fs::path start = fs::current_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(installed);
    if (c.installedFiles) install(installed, "installed");
    fixtures::TempDir work("work");
    fs::current_path(work.path());
    if (c.working) install("Resources", "working");
    if (!c.workingPiece) fs::remove("Resources/eds_blank.eds");
    const fixtures::Outcome outcome = fixtures::runProgram(program, "--ip simulator");
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.output;
    const std::string shown =
        c.exitCode == 0 ? fixtures::readFile("Output/Pramo.eds") : outcome.output;
    EXPECT_NE(shown.find(c.output), std::string::npos) << shown;
    if (c.exitCode == 0) {
      EXPECT_TRUE(fs::is_regular_file("Output/PramoLogo_EnIP_64x64.ico"));
    }
    fs::current_path(start);
  }
}

// The conventions of command-line tools, the same for every program.
TEST(Programs, SpeakLikeCommandLineTools) {
  std::vector<std::pair<std::string, fs::path>> programs = {{"pramo-eds", PRAMO_EDS_EXE},
                                                            {"pramo-sim", PRAMO_SIM_EXE}};
#ifdef PRAMO_CREATOR_EXE
  programs.emplace_back("pramo-eds-creator", PRAMO_CREATOR_EXE);
#endif
  fixtures::TempDir empty("empty");
  const fs::path start = fs::current_path();
  fs::current_path(empty.path());
  for (const auto& [name, program] : programs) {
    SCOPED_TRACE(name);
    const fixtures::Outcome version = fixtures::runProgram(program, "--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, name + " " + PRAMO_VERSION + "\n");

    const std::string usageError = name +
                                   ": The following argument was not expected: --colour\n"
                                   "Run with --help for more information.\n";
    const fixtures::Outcome wrong =
        fixtures::runProgram(program, "--colour", fixtures::Streams::errorOnly);
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_EQ(wrong.output, usageError);
    EXPECT_EQ(fixtures::runProgram(program, "--colour").output, usageError);  // nothing on stdout

    const fixtures::Outcome help = fixtures::runProgram(program, "--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("Usage: " + name + " [OPTIONS]"), std::string::npos);
    EXPECT_NE(help.output.find("--version"), std::string::npos);
    std::istringstream lines(help.output);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  }
  EXPECT_TRUE(fs::is_empty(empty.path()));
  fs::current_path(start);
}

}  // namespace
