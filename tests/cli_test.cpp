// The command line, run as the user runs it: a child process in a fresh working directory.
#include <gtest/gtest.h>

#include <algorithm>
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
       "pramo-eds: --ip, --check or --layout is required\nRun with --help for more information.\n"},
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
    const fixtures::Outcome wrong = fixtures::runProgram(program, "--colour", true);
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_EQ(wrong.errors, usageError);
    EXPECT_EQ(wrong.output, "");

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

// --layout prints what it can derive on stdout and every problem and warning on stderr.
TEST(Cli, LayoutPrintsTheFileAndItsProblemsApart) {
  fixtures::WorkDir dir;
  fixtures::writeFile("faulty.eds", "[Assembly]\n  Assem5 = \"Five\",,,0x0000,,, 16,Param1, 8,;\n");
  const struct {
    const char* label;
    std::string arguments;
    int exitCode;
    std::string output;
    std::string errors;
  } cases[] = {
      {"problems", "--layout faulty.eds", 2,
       "Assem5 \"Five\": 3 bytes\n"
       "  byte  bit  bits  type  member  name  help\n"
       "     0    0    16        Param1\n"
       "     2    0     8\n",
       "faulty.eds:1: the required section [File] is missing\n"
       "faulty.eds:1: the required section [Device] is missing\n"
       "faulty.eds:1: the required section [Device Classification] is missing\n"
       "faulty.eds:2: Assem5 names Param1, which is not defined\n"},
      // Into a file: a pipe in text mode would turn CR LF into LF on Windows.
      {"as CSV", "--layout faulty.eds --csv >out.csv", 2, "",
       "faulty.eds:1: the required section [File] is missing\n"},
      {"clean", "--layout " + (fs::path("Resources") / "eds_blank.eds").string(), 0, "", ""},
      {"unreadable", "--layout missing.eds", 2, "", "missing.eds: cannot be read\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fixtures::Outcome outcome = fixtures::runProgram(PRAMO_EDS_EXE, c.arguments, true);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(outcome.errors.substr(0, c.errors.size()), c.errors);
  }
  EXPECT_EQ(fixtures::readFile("out.csv"),
            "assembly,byte,bit,bits,type,member,name,help\r\nAssem5,0,0,16,,Param1,,\r\n"
            "Assem5,2,0,8,,,,\r\n");
  for (const char* arguments : {"--layout faulty.eds --ip simulator",
                                "--layout faulty.eds --check faulty.eds", "--csv --ip simulator"}) {
    SCOPED_TRACE(arguments);
    const fixtures::Outcome outcome = pramoEds(arguments);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_FALSE(fs::exists("Output/Pramo.eds"));
  }
}

// A selection without output channels: the run succeeds and warns of the shipped connection.
TEST(Cli, RunAndLayoutWarnOfAnEmptyOutput) {
  fixtures::WorkDir dir;
  fixtures::LoopbackDevice device;
  device.sim.setObject(0x4C00, 40, fixtures::selection({0, 1}));
  const fixtures::Outcome run =
      fixtures::runProgram(PRAMO_EDS_EXE, "--ip " + device.address(), true);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "Connecting...\nEDS file creation successful!\n");
  const std::string file = (fs::path("Output") / "Pramo.eds").string();
  const std::string text = fixtures::readFile(file);
  const auto line = std::count(text.begin(), text.begin() + text.find("0x44640405"), '\n') + 1;
  const std::string warning =
      file + ":" + std::to_string(line) + ": warning: Connection1: O->T carries 0 data bytes";
  EXPECT_EQ(run.errors.rfind(warning, 0), 0u) << run.errors;
  EXPECT_NE(run.errors.find("; the connections come from the template piece "), std::string::npos);
  const fixtures::Outcome layout = fixtures::runProgram(PRAMO_EDS_EXE, "--layout " + file, true);
  EXPECT_EQ(layout.exitCode, 0);
  EXPECT_NE(layout.output.find("O->T: instance 101 (Assem101), 0 bytes (Param101), 32-bit "
                               "run/idle header, Forward Open size 6 bytes"),
            std::string::npos)
      << layout.output;
  EXPECT_EQ(layout.errors.rfind(warning, 0), 0u) << layout.errors;
  EXPECT_EQ(std::count(layout.errors.begin(), layout.errors.end(), '\n'), 1);
}

}  // namespace
