// The command line, run as the user runs it: a child process in a fresh working directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "checker/eds_checker.h"
#include "cli/trace.h"
#include "common/text_file.h"
#include "fixtures.h"
#include "generator/eds_creator.h"
#include "generator/resources.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

fixtures::Outcome pramoEds(const std::string& arguments) {
  return fixtures::runProgram(PRAMO_EDS_EXE, arguments);
}

TEST(Cli, WritesTheFileFromTheEmbeddedSimulator) {
  fixtures::WorkDir dir;
  const fixtures::Outcome outcome = fixtures::runProgram(PRAMO_EDS_EXE, "--ip simulator", true);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  // The line on the file gives its whole path, its size, the assemblies' sizes and the identity
  // the device reported, which the simulated device takes from the template piece.
  EXPECT_EQ(outcome.output, "Connecting...\nEDS file creation successful!\n" +
                                (fs::current_path() / "Output" / "Pramo.eds").string() + ": " +
                                std::to_string(fs::file_size("Output/Pramo.eds")).insert(2, ",") +
                                " bytes; Pramo to PLC 42 bytes, PLC to Pramo 24 bytes; device "
                                "65535 rev 1.1 \"Pramo Measuring Amplifier\" serial 0x00000001\n");
  EXPECT_TRUE(fs::is_regular_file("Output/Pramo.eds"));
  // The shipped identity is a placeholder: VendCode, VendName and Catalog, each warned of at its
  // line in the piece to edit; then the members that no aligned structure overlays.
  const std::string misaligned =
      (fs::path("Output") / "Pramo.eds").string() +
      ": warning: 8 members sit at byte offsets a Logix or NJ structure cannot overlay; use --plc "
      "(the window: Save PLC types...) for types that read every value right\n";
  std::istringstream errors(outcome.errors);
  int warned = 0;
  for (std::string line; std::getline(errors, line) && warned < 3; ++warned)
    EXPECT_EQ(line.rfind((fs::path("Resources") / "eds_blank.eds").string() + ":", 0), 0u) << line;
  EXPECT_EQ(warned, 3) << outcome.errors;
  EXPECT_EQ(outcome.errors.substr(outcome.errors.size() -
                                  std::min(outcome.errors.size(), misaligned.size())),
            misaligned);
  for (const char* key : {"VendCode", "VendName", "Catalog"})
    EXPECT_NE(outcome.errors.find(": warning: [Device] " + std::string(key)), std::string::npos)
        << outcome.errors;
  fixtures::ownIdentity();
  const fixtures::Outcome own = fixtures::runProgram(PRAMO_EDS_EXE, "--ip simulator", true);
  EXPECT_EQ(own.errors, misaligned);
  EXPECT_NE(
      own.output.find("; device 1234 rev 1.1 \"Pramo Measuring Amplifier\" serial 0x00000001\n"),
      std::string::npos)
      << own.output;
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
    bool ran = true;     // and then it says that no file is there
  } cases[] = {
      {"refused", "--ip 127.0.0.1:" + std::to_string(refusingPort), false, 1,
       "Connecting...\nConnection failed!\npramo-eds: connection refused by 127.0.0.1:"},
      {"near miss", "--ip simulater", false, 1,
       "Connecting...\nConnection failed!\npramo-eds: cannot find the device simulater: did you "
       "mean 'simulator'?"},
      {"not an address", "--ip \"two words\"", false, 2,
       "pramo-eds: --ip \"two words\" is not a device address: HOST, HOST:PORT, [IPv6]:PORT or "
       "simulator\nRun with --help for more information.\n",
       false},
      {"control bytes in the address", "--ip \"a\x1B]0;T\x07\"", false, 2,
       "pramo-eds: --ip \"a<0x1B>]0;T<0x07>\" is not a device address", false},
      {"no template pieces", "--ip simulator", true, 2,
       "Connecting...\nEDS file creation failed: cannot find the template piece eds_blank.eds "
       "in Resources"},
      {"no address", "", false, 2,
       "pramo-eds: --ip, --check, --layout, --diff or --discover is required\nRun with --help for "
       "more "
       "information.\n",
       false},
      {"unknown option", "--ip simulator --colour", false, 2, "--colour", false},
      {"help", "--help", false, 0, "Usage", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fixtures::WorkDir dir;
    if (c.removeResources) fs::remove_all("Resources");
    const fixtures::Outcome outcome = pramoEds(c.arguments);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_NE(outcome.output.find(c.output), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find_first_of("\x1B\x07"), std::string::npos);
    EXPECT_EQ(outcome.output.find("\nNo " + eds_paths::edsFile.string() + " is there now.\n") !=
                  std::string::npos,
              c.ran)
        << outcome.output;
    EXPECT_FALSE(fs::exists("Output/Pramo.eds"));
  }
}

// What is no address at all is refused before the run starts; what may name a host is asked for,
// and what looks like a slip for "simulator" is not looked up.
TEST(Cli, AddressesThatAreNoneAreUsageErrors) {
  const struct {
    std::string address;
    int exitCode;
    std::string errors;
  } cases[] = {
      {"", 2, "pramo-eds: --ip \"\" is not a device address"},
      {"a b", 2, "pramo-eds: --ip \"a b\" is not a device address"},
      {"localhost:0", 2, "pramo-eds: --ip \"localhost:0\" is not a device address"},
      {"localhost:65536", 2, "pramo-eds: --ip \"localhost:65536\" is not a device address"},
      {"http://localhost", 2, "pramo-eds: --ip \"http://localhost\" is not a device address"},
      {"Simulator", 1, "pramo-eds: cannot find the device Simulator: did you mean 'simulator'?"},
      {"sim", 1, "pramo-eds: cannot find the device sim: did you mean 'simulator'?"},
      {"simulater:5000", 1, "pramo-eds: cannot find the device simulater:5000: did you mean"},
  };
  fixtures::WorkDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const fixtures::Outcome outcome =
        fixtures::runProgram(PRAMO_EDS_EXE, "--ip \"" + c.address + "\"", true);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(outcome.output, c.exitCode == 2 ? "" : "Connecting...\nConnection failed!\n");
    EXPECT_EQ(outcome.errors.rfind(c.errors, 0), 0u) << outcome.errors;
    if (c.exitCode == 2) {
      EXPECT_FALSE(fs::exists("Output"));  // the run did not start
    }
  }
}

// The status texts stay on stdout; the reason of a failure is on stderr too, as a tool says it.
TEST(Cli, AFailuresReasonReachesStderr) {
  fixtures::WorkDir dir;
  fs::remove_all("Resources");
  const fixtures::Outcome outcome = fixtures::runProgram(PRAMO_EDS_EXE, "--ip simulator", true);
  EXPECT_EQ(outcome.exitCode, 2);
  const std::string reason = "cannot find the template piece eds_blank.eds in Resources";
  EXPECT_EQ(outcome.output.rfind("Connecting...\nEDS file creation failed: " + reason, 0), 0u)
      << outcome.output;
  EXPECT_EQ(outcome.errors.rfind("pramo-eds: " + reason, 0), 0u) << outcome.errors;
  EXPECT_NE(outcome.errors.find("\nNo " + eds_paths::edsFile.string() + " is there now.\n"),
            std::string::npos)
      << outcome.errors;
  EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 2);
}

// The device's words travel raw in the run's reason and are escaped wherever the run shows them:
// in the status line and on stderr.
TEST(Cli, TheDevicesWordsAreShownEscaped) {
  fixtures::WorkDir dir;
  fixtures::LoopbackDevice device;
  device.sim.setRawReply(0x4C00, 40,
                         "[1] ERROR:0x06020000 #gone\x9B"
                         "2J\r\n");
  const fixtures::Outcome outcome =
      fixtures::runProgram(PRAMO_EDS_EXE, "--ip " + device.address(), true);
  EXPECT_EQ(outcome.exitCode, 2);
  const std::string reason =
      "reading the channel selection (object 0x4C00 sub 40) failed: the device answered with SDO "
      "abort code 0x06020000 (gone<0x9B>2J)";
  EXPECT_EQ(outcome.output.rfind("Connecting...\nEDS file creation failed: " + reason + "\n", 0),
            0u)
      << outcome.output;
  EXPECT_EQ(outcome.errors.rfind("pramo-eds: " + reason + "\n", 0), 0u) << outcome.errors;
  EXPECT_EQ((outcome.output + outcome.errors).find('\x9B'), std::string::npos);
}

// An installed program in a prefix of its own, run from folders with and without Resources, with
// and without a deployment's own first piece; a warning on a line of the installed piece names
// where an edit of it lasts.
TEST(Cli, TakesEachPieceFromTheWorkingFolderThenTheDeploymentsThenTheInstalledOne) {
  fixtures::TempDir prefix("prefix");
  const fs::path bin = prefix.path() / "bin";
  fs::create_directories(bin);
  const fs::path program = bin / fs::path(PRAMO_EDS_EXE).filename();
  fs::copy_file(PRAMO_EDS_EXE, program);
  const fs::path installed = installedResources(bin);
  const fs::path deployment = deploymentResources(bin);
  const fs::path source = fs::path(PRAMO_SOURCE_DIR) / "Resources";
  // Each folder's first piece says where it comes from, in an EDS comment.
  const auto install = [&](const fs::path& folder, const char* marker) {
    fs::create_directories(folder);
    fs::copy(source, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fixtures::writeFile(folder / "eds_blank.eds", std::string("$ ") + marker + "\n" +
                                                      fixtures::readFile(source / "eds_blank.eds"));
  };
  // In the working folder's Resources, named in full, or for every user in the deployment's.
  const auto edit = [&] {
    return "; copy eds_blank.eds to " + (fs::current_path() / "Resources").string() +
           " and edit it there" +
           (deployment.empty()
                ? ""
                : " (for every user of this computer: " + deployment.string() + ")") +
           ", as an update replaces this one";
  };
  const struct {
    const char* label;
    bool working;          // the working folder has Resources
    bool workingPiece;     // and its first piece in it
    bool deploymentPiece;  // the deployment's folder has its own first piece
    bool installedFiles;   // the installed data folder is there
    int exitCode;
    std::string output;       // a part of what it prints, or of the file when written
    const char* closed = "";  // made mode 000, the run made by a user who is not root
  } cases[] = {
      {"empty working folder", false, false, false, true, 0, "$ installed"},
      {"Resources in the working folder", true, true, true, true, 0, "$ working"},
      {"a piece the working folder lacks", true, false, false, true, 0, "$ installed"},
      {"the deployment's piece", true, false, true, true, 0, "$ deployment"},
      {"nowhere", false, false, false, false, 2,
       "cannot find the template piece eds_blank.eds in Resources" +
           (deployment.empty() ? "" : ", " + deployment.string()) + " and " + installed.string() +
#ifdef _WIN32
           "; keep the Resources folder beside the program"},
#else
           "; install pramo-eds again or run it in a folder with Resources"},
      // What is there but cannot be reached does not give way to the installed pieces.
      {"Resources that cannot be searched", true, true, false, true, 2,
       "EDS file creation failed: the template piece Resources/eds_blank.eds cannot be read "
       "(Permission denied)",
       "Resources"},
      {"a logo that cannot be read", true, true, false, true, 2,
       "EDS file creation failed: the icon Resources/PramoLogo_EnIP_64x64.ico cannot be read "
       "(Permission denied)",
       "Resources/PramoLogo_EnIP_64x64.ico"},
#endif
  };
  const fs::path start = fs::current_path();
  for (const auto& c : cases) {
    if (deployment.empty() && c.deploymentPiece) continue;
    SCOPED_TRACE(c.label);
    fs::remove_all(installed);
    if (c.installedFiles) install(installed, "installed");
    if (!deployment.empty()) {
      fs::remove_all(deployment);
      fs::create_directories(deployment);
      if (c.deploymentPiece) {
        install(deployment, "deployment");
        for (const char* other : {"static_param.eds", "eds_blank_end.eds", "app1.ico"})
          fs::remove(deployment / other);
      }
    }
    fixtures::TempDir work("work");
    fs::current_path(work.path());
    if (c.working) install("Resources", "working");
    if (!c.workingPiece) fs::remove("Resources/eds_blank.eds");
    std::string runAs;
#ifndef _WIN32
    if (*c.closed) {
      if (const std::string why = fixtures::asAnotherUser(work.path(), program, runAs);
          !why.empty()) {
        fs::current_path(start);
        GTEST_SKIP() << why;
      }
      fs::permissions(c.closed, fs::perms::none);
    }
#endif
    const fixtures::Outcome outcome =
        fixtures::runProgram(runAs + program.string(), "--ip simulator");
    if (*c.closed) fs::permissions(c.closed, fs::perms::owner_all);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.output;
    const std::string shown =
        c.exitCode == 0 ? fixtures::readFile("Output/Pramo.eds") : outcome.output;
    EXPECT_NE(shown.find(c.output), std::string::npos) << shown;
    if (c.exitCode == 0) {
      EXPECT_TRUE(fs::is_regular_file("Output/PramoLogo_EnIP_64x64.ico"));
      // The shipped first piece's placeholders, warned of where the piece was found.
      const fs::path found = c.output == "$ installed"    ? installed
                             : c.output == "$ deployment" ? deployment
                                                          : fs::path("Resources");
      EXPECT_NE(outcome.output.find((found / "eds_blank.eds").string() + ":"), std::string::npos)
          << outcome.output;
      EXPECT_EQ(outcome.output.find(edit()) != std::string::npos, found == installed)
          << outcome.output;
    }
    fs::current_path(start);
  }
}

#ifdef _WIN32
// The value `key` of the version resource of `program`, as Explorer's Properties show it; "" when
// there is none.
std::string versionText(const fs::path& program, const std::wstring& key) {
  DWORD ignored = 0;
  std::vector<char> info(GetFileVersionInfoSizeW(program.c_str(), &ignored));
  void* value = nullptr;
  UINT length = 0;
  if (info.empty() ||
      !GetFileVersionInfoW(program.c_str(), 0, static_cast<DWORD>(info.size()), info.data()) ||
      !VerQueryValueW(info.data(), (L"\\StringFileInfo\\040904B0\\" + key).c_str(), &value,
                      &length) ||
      length == 0)
    return "";
  return fs::path(static_cast<const wchar_t*>(value)).string();
}
#endif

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
  // An option of each program that takes a value, when it has one.
  const std::map<std::string, std::string> valued = {{"pramo-eds", "--ip"},
                                                     {"pramo-sim", "--listen"}};
  for (const auto& [name, program] : programs) {
    SCOPED_TRACE(name);
    const fixtures::Outcome version = fixtures::runProgram(program, "--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, name + " " + PRAMO_VERSION + "\n");
#ifdef _WIN32
    EXPECT_EQ(versionText(program, L"ProductName"), "pramo-eds");
    EXPECT_EQ(versionText(program, L"ProductVersion"), PRAMO_VERSION);
    EXPECT_EQ(versionText(program, L"OriginalFilename"), name + ".exe");
    EXPECT_NE(versionText(program, L"FileDescription"), "");
#endif

    std::vector<std::pair<std::string, std::string>> usageErrors = {
        {"--colour", "unrecognized option '--colour'"},
        {"--colour-\xC3\xA9",
         "unrecognized option '--colour-\xC3\xA9'"},  // in UTF-8, on Windows too
        {"stray", "unexpected argument 'stray'"}};
    if (const auto option = valued.find(name); option != valued.end()) {
      const std::string& o = option->second;
      usageErrors.emplace_back(o, "option '" + o + "' requires an argument");
      usageErrors.emplace_back(o + " 127.0.0.1:1 " + o + " 127.0.0.1:2",
                               "option '" + o + "' given more than once");
    }
    for (const auto& [arguments, what] : usageErrors) {
      SCOPED_TRACE(arguments);
      const fixtures::Outcome wrong = fixtures::runProgram(program, arguments, true);
      EXPECT_EQ(wrong.exitCode, 2);
      EXPECT_EQ(wrong.errors, name + ": " + what + "\nRun with --help for more information.\n");
      EXPECT_EQ(wrong.output, "");
    }

    const fixtures::Outcome help = fixtures::runProgram(program, "--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.output.rfind("Usage: " + name + " [OPTIONS]\n", 0), 0u) << help.output;
    EXPECT_NE(help.output.find("--version"), std::string::npos);
    std::istringstream lines(help.output);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    // Alone they are answered before the options are parsed; beside another, by the parser.
    for (const auto& [alone, with] :
         {std::pair{version, "--version --nothing"}, std::pair{help, "--nothing --help"}}) {
      SCOPED_TRACE(with);
      const fixtures::Outcome beside = fixtures::runProgram(program, with);
      EXPECT_EQ(beside.exitCode, 0);
      EXPECT_EQ(beside.output, alone.output);
    }
  }
  EXPECT_TRUE(fs::is_empty(empty.path()));
  fs::current_path(start);
}

#ifndef _WIN32
// What a program prints without a stream, and what it prints through one, counts alike: a stdout
// that cannot take it all fails the program once its work is done, said on stderr.
TEST(Programs, SayWhenStdoutCannotTakeWhatTheyPrint) {
  fixtures::WorkDir dir;
  const struct {
    fs::path program;
    std::string arguments;
  } cases[] = {
      {PRAMO_EDS_EXE, "--version"},
      {PRAMO_SIM_EXE, "--version"},
      {PRAMO_EDS_EXE, "--help"},
      {PRAMO_EDS_EXE, "--check Resources/eds_blank.eds"},
      {PRAMO_EDS_EXE, "--ip simulator --enip-port 0"},
  };
  for (const auto& c : cases) {
    const std::string name = c.program.stem().string();
    SCOPED_TRACE(name + " " + c.arguments);
    const fixtures::Outcome outcome =
        fixtures::runProgram(c.program, c.arguments + " >/dev/full", true);
    EXPECT_EQ(outcome.exitCode, 2);
    const std::string end = name + ": cannot write to stdout; the output is not whole\n";
    ASSERT_GE(outcome.errors.size(), end.size()) << outcome.errors;
    EXPECT_EQ(outcome.errors.substr(outcome.errors.size() - end.size()), end);
  }
  EXPECT_TRUE(fs::is_regular_file("Output/Pramo.eds"));  // the run's work was done
}
#endif

// Each usage error in its exact words, with the exit code 2 and nothing on stdout: the options'
// bounds, counts, choices and the pairs that exclude or need each other, the numbers and values
// that are not plain, and what follows an option's values. (Those of --discover are
// DiscoveryTest.RefusesWhatIsNoSearch's, in a network namespace of its own.)
TEST(Programs, WordEachUsageErrorExactly) {
  const struct {
    fs::path program;
    std::string arguments;
    std::string what;
  } cases[] = {
      {PRAMO_EDS_EXE, "", "--ip, --check, --layout, --diff or --discover is required"},
      {PRAMO_EDS_EXE, "--enip-port 5", "--ip, --check, --layout, --diff or --discover is required"},
      {PRAMO_EDS_EXE, "--ip simulator --enip-port -1",
       "--enip-port: Value -1 not in range 0 to 65535"},
      {PRAMO_EDS_EXE, "--ip simulator --enip-port 65536",
       "--enip-port: Value 65536 not in range 0 to 65535"},
      {PRAMO_EDS_EXE, "--ip simulator --enip-port 1e3",
       "--enip-port: Value 1e3 not in range 0 to 65535"},
      {PRAMO_EDS_EXE, "--ip simulator --enip-port \"5 \"",
       "--enip-port: Value 5  not in range 0 to 65535"},
      {PRAMO_EDS_EXE, "--ip simulator --enip-port \"\"",
       "--enip-port: Value  not in range 0 to 65535"},
      {PRAMO_EDS_EXE, "--ip simulator --enip-port=5.0",
       "--enip-port: Value 5.0 not in range 0 to 65535"},
      {PRAMO_EDS_EXE, "--reply-delay 499", "--reply-delay: Value 499 not in range 500 to 10000"},
      {PRAMO_EDS_EXE, "--reply-delay 0x20", "--reply-delay: Value 0x20 not in range 500 to 10000"},
      {PRAMO_EDS_EXE, "--ip simulator --plc bogus", "--plc: bogus not in {iec,logix}"},
      {PRAMO_EDS_EXE, "--ip simulator --plc=", "option '--plc' requires an argument"},
      {PRAMO_EDS_EXE, "--ip simulator --enip-port 5 --enip-port 6",
       "option '--enip-port' given more than once"},
      {PRAMO_EDS_EXE, "--ip simulator -o", "option '--output' requires an argument"},
      {PRAMO_EDS_EXE, "--diff a.eds", "option '--diff' requires 2 arguments"},
      {PRAMO_EDS_EXE, "--diff a.eds b.eds c.eds", "unexpected argument 'c.eds'"},
      {PRAMO_EDS_EXE, "--ip simulator -- stray", "unrecognized option '--'"},
      {PRAMO_EDS_EXE, "--IP simulator", "unrecognized option '--IP'"},
      {PRAMO_EDS_EXE, "-o x.eds", "--output requires --ip"},
      {PRAMO_EDS_EXE, "-qo x.eds", "--output requires --ip"},
      {PRAMO_EDS_EXE, "--check a.eds --trace", "--trace requires --ip"},
      {PRAMO_EDS_EXE, "--check a.eds -o x.eds", "option '--check' cannot be given with '--output'"},
      {PRAMO_EDS_EXE, "--layout a.eds --ip simulator",
       "option '--ip' cannot be given with '--layout'"},
      {PRAMO_EDS_EXE, "--diff a.eds b.eds --brief --csv",
       "option '--csv' cannot be given with '--brief'"},
      {PRAMO_EDS_EXE, "--ip simulator --csv=true", "--csv needs --layout, --diff or --discover"},
      {PRAMO_EDS_EXE, "--ip simulator -q", "--brief needs --diff"},
      {PRAMO_EDS_EXE, "--check a.eds --plc iec",
       "--plc goes with --layout or --ip alone, not with --check, --diff or --csv"},
      {PRAMO_SIM_EXE, "--io-port 70000", "--io-port: Value 70000 not in range 0 to 65535"},
      {PRAMO_SIM_EXE, "--delay=60001", "--delay: Value 60001 not in range 0 to 60000"},
      {PRAMO_SIM_EXE, "--max-sessions abc", "Could not convert: --max-sessions = abc"},
      {PRAMO_SIM_EXE, "--objects \"\"", "option '--objects' given an empty file name"},
      {PRAMO_SIM_EXE, "--listen=nowhere --listen 127.0.0.1:0",
       "option '--listen' given more than once"},
  };
  fixtures::WorkDir dir;
  for (const auto& c : cases) {
    const std::string name = c.program.stem().string();
    SCOPED_TRACE(name + " " + c.arguments);
    const fixtures::Outcome outcome = fixtures::runProgram(c.program, c.arguments, true);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.errors, name + ": " + c.what + "\nRun with --help for more information.\n");
    EXPECT_EQ(outcome.output, "");
  }
  EXPECT_FALSE(fs::exists("Output"));
}

// The spellings of one command line mean the same: "--name VALUE" and "--name=VALUE", a short
// name and a long one, flags before or after --diff, a number with a sign, a leading blank or
// zero, or in hex. What each gives is compared with what the first gives.
TEST(Cli, TakesEachSpellingOfACommandLineAlike) {
  fixtures::WorkDir dir;
  ASSERT_EQ(pramoEds("--ip simulator").exitCode, 0);
  fs::copy_file("Output/Pramo.eds", "a.eds");
  fs::copy_file(fs::path(PRAMO_SOURCE_DIR) / "tests" / "data" / "full_example.eds", "b.eds");
  const std::vector<std::vector<std::string>> alike = {
      {"--check a.eds", "--check=a.eds"},
      {"--diff -q a.eds b.eds", "-q --diff a.eds b.eds", "--diff a.eds b.eds --brief",
       "--diff --brief a.eds b.eds", "--diff=a.eds b.eds -q"},
      {"--diff --csv a.eds b.eds", "--csv --diff a.eds b.eds"},
      {"--layout a.eds --plc iec", "--layout=a.eds --plc=iec", "--plc iec --layout a.eds"},
      {"--layout a.eds --csv", "--csv --layout a.eds"},
      // The port as read reaches the mode: 0 asks nothing.
      {"--check a.eds --ip simulator --enip-port 0", "--check a.eds --ip=simulator --enip-port=0",
       "--check a.eds --ip simulator --enip-port 00",
       "--check a.eds --ip simulator --enip-port 0x0",
       "--check a.eds --ip simulator --enip-port \" 0\"",
       "--check a.eds --ip simulator --enip-port +0"},
      {"--check a.eds --ip simulator", "--ip simulator --check a.eds",
       "--check a.eds --ip simulator --enip-port 44818",
       "--check a.eds --ip simulator --enip-port 0xAF12"},
  };
  for (const std::vector<std::string>& spellings : alike) {
    const fixtures::Outcome first = fixtures::runProgram(PRAMO_EDS_EXE, spellings[0], true);
    EXPECT_NE(first.output + first.errors, "") << spellings[0];
    for (const std::string& spelling : spellings) {
      SCOPED_TRACE(spelling);
      const fixtures::Outcome outcome = fixtures::runProgram(PRAMO_EDS_EXE, spelling, true);
      EXPECT_EQ(outcome.exitCode, first.exitCode);
      EXPECT_EQ(outcome.output, first.output);
      EXPECT_EQ(outcome.errors, first.errors);
    }
  }
  EXPECT_NE(pramoEds("--check a.eds --ip simulator --enip-port 0")
                .output.find("--enip-port 0 asks the device nothing"),
            std::string::npos);
}

// A file named in any script opens, on Windows too, where the ANSI code page has no place for
// most characters.
TEST(Programs, OpenFilesNamedInAnyScript) {
  fixtures::WorkDir dir;
  const std::string name = "\xE6\xB5\x8B";  // U+6D4B, in UTF-8
  fs::copy_file(eds_paths::firstPiece, fs::u8path(name + ".eds"));
  const fixtures::Outcome check = pramoEds("--check " + name + ".eds");
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_EQ(check.output.find("cannot be read"), std::string::npos) << check.output;
  fixtures::writeFile(fs::u8path(name + ".ini"), "not an object file\n");
  const fixtures::Outcome objects =
      fixtures::runProgram(PRAMO_SIM_EXE, "--objects " + name + ".ini --listen 127.0.0.1:0", true);
  EXPECT_EQ(objects.exitCode, 2);
  EXPECT_NE(objects.errors.find(".ini:1: "), std::string::npos) << objects.errors;
}

// --plc: with --layout the types on stdout; after a run the same bytes in the file beside the
// EDS file, put in place whole, with its path on stdout; what it cannot write fails the run with
// the reason, and the EDS file stays.
TEST(Cli, WritesThePlcTypesWithLayoutAndAfterARun) {
  fixtures::WorkDir dir;
  const struct {
    const char* tool;
    fs::path file;
    const char* starts;
  } tools[] = {{"iec", fs::path("Output") / "Pramo.st", "(* IEC 61131-3 types of Connection1"},
               {"logix", fs::path("Output") / "Pramo.L5X", "<?xml version=\"1.0\""}};
  for (const auto& t : tools) {
    SCOPED_TRACE(t.tool);
    const fixtures::Outcome run =
        fixtures::runProgram(PRAMO_EDS_EXE, std::string("--ip simulator --plc ") + t.tool, true);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    const std::string said = t.file.string() + "\n";
    ASSERT_GE(run.output.size(), said.size());
    EXPECT_EQ(run.output.substr(run.output.size() - said.size()), said) << run.output;
    const std::string written = fixtures::readFile(t.file);
    EXPECT_EQ(written.rfind(t.starts, 0), 0u) << written;
    const fixtures::Outcome laidOut = fixtures::runProgram(
        PRAMO_EDS_EXE, std::string("--layout Output/Pramo.eds --plc ") + t.tool, true);
    EXPECT_EQ(laidOut.exitCode, 0) << laidOut.errors;
    EXPECT_EQ(laidOut.output, written);
    // The types say what the misaligned members need; the warning of them is for the table.
    EXPECT_EQ(laidOut.errors.find("members sit at byte offsets"), std::string::npos);
  }
  for (const auto& entry : fs::directory_iterator("Output"))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  const fixtures::Outcome table =
      fixtures::runProgram(PRAMO_EDS_EXE, "--layout Output/Pramo.eds", true);
  EXPECT_EQ(table.exitCode, 0);
  EXPECT_NE(table.errors.find("Output/Pramo.eds: warning: 8 members sit at byte offsets a Logix or "
                              "NJ structure cannot overlay; use --plc"),
            std::string::npos)
      << table.errors;

  // A folder where the file goes: the rename fails, the run says so and fails; the EDS file is in
  // place and whole.
  fs::remove(tools[0].file);
  fs::create_directories(tools[0].file / "in the way");
  const fixtures::Outcome blocked =
      fixtures::runProgram(PRAMO_EDS_EXE, "--ip simulator --plc iec", true);
  EXPECT_EQ(blocked.exitCode, 2);
  EXPECT_NE(blocked.errors.find("pramo-eds: cannot put " + tools[0].file.string() + " in place: "),
            std::string::npos)
      << blocked.errors;
  EXPECT_FALSE(eds::checkFile("Output/Pramo.eds").firstFault());
  for (const auto& entry : fs::directory_iterator("Output"))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();

  // With -o the types go beside that file, named after it.
  const fixtures::Outcome elsewhere = fixtures::runProgram(
      PRAMO_EDS_EXE, "--ip simulator -o elsewhere/Device.eds --plc logix", true);
  EXPECT_EQ(elsewhere.exitCode, 0) << elsewhere.errors;
  const std::string named = (fs::path("elsewhere") / "Device.L5X").string() + "\n";
  EXPECT_EQ(elsewhere.output.substr(elsewhere.output.size() -
                                    std::min(elsewhere.output.size(), named.size())),
            named);
  EXPECT_EQ(fixtures::readFile(fs::path("elsewhere") / "Device.L5X"),
            fixtures::runProgram(PRAMO_EDS_EXE, "--layout elsewhere/Device.eds --plc logix", true)
                .output);

  fixtures::writeFile("none.eds", "[Params]\n");
  const struct {
    std::string arguments;
    int code;
    std::string error;
  } refused[] = {
      {"--plc iec", 2, "pramo-eds: --ip, --check, --layout, --diff or --discover is required\n"},
      {"--layout Output/Pramo.eds --plc st", 2, "pramo-eds: --plc: st not in {iec,logix}\n"},
      {"--check Output/Pramo.eds --plc iec", 2,
       "pramo-eds: --plc goes with --layout or --ip alone, not with --check, --diff or --csv\n"},
      {"--layout Output/Pramo.eds --csv --plc logix", 2,
       "pramo-eds: --plc goes with --layout or --ip alone, not with --check, --diff or --csv\n"},
      {"--layout none.eds --plc iec", 2,
       "pramo-eds: none.eds: the file declares no connection, so no I/O data to map\n"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.arguments);
    const fixtures::Outcome outcome = fixtures::runProgram(PRAMO_EDS_EXE, r.arguments, true);
    EXPECT_EQ(outcome.exitCode, r.code);
    EXPECT_EQ(outcome.output, "");
    EXPECT_NE(outcome.errors.find(r.error), std::string::npos) << outcome.errors;
  }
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
      {"problems", "--layout faulty.eds", 1,
       "Assem5 \"Five\": 3 bytes: not a whole number of INT or DINT\n"
       "  byte  bit  bits  SINT     type  member  name  help\n"
       "     0    0    16  Data[0]        Param1\n"
       "     2    0     8  Data[2]\n"
       "\n"
       "Byte order: little-endian (CIP), the low byte first\n",
       "faulty.eds:1: error: the required section [File] is missing\n"
       "faulty.eds:1: error: the required section [Device] is missing\n"
       "faulty.eds:1: error: the required section [Device Classification] is missing\n"
       "faulty.eds:2: error: Assem5 names Param1, which is not defined\n"},
      // Into a file: a pipe in text mode would turn CR LF into LF on Windows.
      {"as CSV", "--layout faulty.eds --csv >out.csv", 1, "",
       "faulty.eds:1: error: the required section [File] is missing\n"},
      {"clean but for the placeholder identity",
       "--layout " + (fs::path("Resources") / "eds_blank.eds").string(), 0, "",
       (fs::path("Resources") / "eds_blank.eds").string() + ":13: warning: [Device] VendCode "},
      {"unreadable", "--layout missing.eds", 2, "",
       "pramo-eds: missing.eds cannot be read (No such file or directory)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fixtures::Outcome outcome = fixtures::runProgram(PRAMO_EDS_EXE, c.arguments, true);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(outcome.errors.substr(0, c.errors.size()), c.errors);
  }
  EXPECT_EQ(fixtures::readFile("out.csv"),
            "assembly,instance,byte,bit,bits,type,member,name,help,comm_format,data\r\n"
            "Assem5,5,0,0,16,,Param1,,,SINT,Data[0]\r\nAssem5,5,2,0,8,,,,,SINT,Data[2]\r\n");
  for (const char* arguments : {"--layout faulty.eds --ip simulator",
                                "--layout faulty.eds --check faulty.eds", "--csv --ip simulator"}) {
    SCOPED_TRACE(arguments);
    const fixtures::Outcome outcome = pramoEds(arguments);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_FALSE(fs::exists("Output/Pramo.eds"));
  }
}

// A run that changes the layout says so after the line on the file, on stdout, and names the
// --diff that shows it all; the file of before is there for it.
TEST(Cli, ARunSaysHowTheLayoutChangedSinceThePreviousFile) {
  fixtures::WorkDir dir;
  fixtures::LoopbackDevice device;
  const std::string run = "--ip " + device.address();
  ASSERT_EQ(pramoEds(run).exitCode, 0);
  const fixtures::Outcome same = fixtures::runProgram(PRAMO_EDS_EXE, run, true);
  EXPECT_EQ(same.output.find("layout"), std::string::npos) << same.output;
  device.sim.setObject(0x4C00, 40, fixtures::selection({0, 1}));
  const fixtures::Outcome changed = fixtures::runProgram(PRAMO_EDS_EXE, run, true);
  EXPECT_EQ(changed.exitCode, 0);
  const std::string previous = eds_paths::previousFile.string();
  const std::string diff = "--diff " + previous + " " + eds_paths::edsFile.string();
  const std::string line = "PLC to Pramo 0 bytes\nthe layout changed since " + previous +
                           ": Assem100 42 -> 8 bytes, Assem101 24 -> 0 bytes; see pramo-eds " +
                           diff +
                           ". The identity is the same, and an engineering tool holds one EDS "
                           "file per identity: a second amplifier of this identity with another "
                           "selection belongs in a generic module, with the values pramo-eds "
                           "--layout " +
                           eds_paths::edsFile.string() + " prints\n";
  ASSERT_GE(changed.output.size(), line.size());
  EXPECT_EQ(changed.output.substr(changed.output.size() - line.size()), line) << changed.output;
  const fixtures::Outcome shown = pramoEds(diff);
  EXPECT_EQ(shown.exitCode, 1);
  EXPECT_NE(shown.output.find("Assem100 \"Pramo to PLC\": 42 -> 8 bytes"), std::string::npos)
      << shown.output;
}

// A selection without output channels: the run succeeds and warns of the shipped connection.
TEST(Cli, RunAndLayoutWarnOfAnEmptyOutput) {
  fixtures::WorkDir dir;
  fixtures::ownIdentity();
  fixtures::LoopbackDevice device;
  device.sim.setObject(0x4C00, 40, fixtures::selection({0, 1}));
  const fixtures::Outcome run =
      fixtures::runProgram(PRAMO_EDS_EXE, "--enip-port 0 --ip " + device.address(), true);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output.rfind("Connecting...\nEDS file creation successful!\n" +
                                 (fs::current_path() / "Output" / "Pramo.eds").string() + ": ",
                             0),
            0u)
      << run.output;
  EXPECT_NE(run.output.find(" bytes; Pramo to PLC 8 bytes, PLC to Pramo 0 bytes\n"),
            std::string::npos);
  const std::string file = (fs::path("Output") / "Pramo.eds").string();
  const std::string text = fixtures::readFile(file);
  const int line = fixtures::lineOf(text, "0x44640405");
  const std::string warning = ": warning: Connection1: O->T carries 0 data bytes";
  // The run names the line of the piece that holds the connection, --layout the file's line.
  const std::string third = fixtures::readFile(fs::path("Resources") / "eds_blank_end.eds");
  const int pieceLine = fixtures::lineOf(third, "0x44640405");
  EXPECT_EQ(run.errors.rfind((fs::path("Resources") / "eds_blank_end.eds").string() + ":" +
                                 std::to_string(pieceLine) + warning,
                             0),
            0u)
      << run.errors;
  EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1);
  const fixtures::Outcome layout = fixtures::runProgram(PRAMO_EDS_EXE, "--layout " + file, true);
  EXPECT_EQ(layout.exitCode, 0);
  EXPECT_NE(layout.output.find("O->T (Output): instance 101 (Assem101), 0 bytes (Param101), 32-bit "
                               "run/idle header, Forward Open size 6 bytes"),
            std::string::npos)
      << layout.output;
  EXPECT_EQ(layout.errors.rfind(file + ":" + std::to_string(line) + warning, 0), 0u)
      << layout.errors;
  EXPECT_EQ(std::count(layout.errors.begin(), layout.errors.end(), '\n'), 1) << layout.errors;
}

// The lines of a --trace, each as its whole milliseconds and what happened.
std::vector<std::pair<long, std::string>> traceLines(const std::string& errors) {
  std::vector<std::pair<long, std::string>> lines;
  std::istringstream in(errors);
  for (std::string line; std::getline(in, line);) {
    const std::size_t ms = line.find(" ms ");
    if (ms == std::string::npos) continue;  // a warning, not a trace line
    lines.emplace_back(std::stol(line.substr(0, ms)), line.substr(ms + 4));
  }
  return lines;
}

// A run with --trace shows each request and what each read brought, with their times, and
// leaves the status lines and the file exactly as a run without it does.
TEST(Cli, TraceShowsTheConversationAsItWent) {
  const std::string oddName = "[2] \"\x1B]0;T\x07" + std::string(120, 'n') + "\xC3\xA4\\\"\r\n";
  const struct {
    const char* label;
    void (*fault)(Simulator&, const std::string& oddName);
    int exitCode;
    std::vector<std::string> shown;  // lines of the trace, in this order, not all of them
    bool wholeReplies = false;       // each reply a line of its own, in one piece
  } cases[] = {
      {"in pieces",
       [](Simulator& sim, const std::string&) { sim.setSplit(std::chrono::milliseconds(25)); },
       0,
       {"-> [1] r 0x4C00 40 vs\\r\\n", "<- [1] \"001100000000000000000",
        "<- 00000000110000111101111\"\\r\\n", "-> [2] r 0x44F1 2 vs\\r\\n", "closed"}},
      {"odd bytes",
       [](Simulator& sim, const std::string& name) { sim.setRawReply(0x44F1, 2, name); },
       0,
       {"<- [2] \"\\x1B]0;T\\x07" + std::string(89, 'n') + "... (" +
            std::to_string(oddName.size()) + " bytes)",
        "-> [3] r 0x44F1 3 vs\\r\\n"}},
      // Sent at once, so one piece: one line, cut, with the whole length.
      {"long reply",
       [](Simulator& sim, const std::string&) {
         sim.setRawReply(0x44F1, 2, "[2] \"" + std::string(2992, 'n') + "\"\r\n");
       },
       0,
       {"-> [2] r 0x44F1 2 vs\\r\\n", "<- [2] \"" + std::string(95, 'n') + "... (3000 bytes)",
        "-> [3] r 0x44F1 3 vs\\r\\n"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fixtures::WorkDir dir;
    fixtures::LoopbackDevice device;
    c.fault(device.sim, oddName);
    const std::string arguments = "--enip-port 0 --ip " + device.address();
    const fixtures::Outcome plain = fixtures::runProgram(PRAMO_EDS_EXE, arguments, true);
    const std::string plainFile = fixtures::readFile("Output/Pramo.eds");
    const fixtures::Outcome traced =
        fixtures::runProgram(PRAMO_EDS_EXE, arguments + " --trace", true);
    EXPECT_EQ(traced.exitCode, c.exitCode) << traced.output << traced.errors;
    EXPECT_EQ(traced.output, plain.output);
    EXPECT_EQ(fixtures::readFile("Output/Pramo.eds"), plainFile);
    EXPECT_EQ(traced.errors.find('\x1B'), std::string::npos);

    const auto lines = traceLines(traced.errors);
    ASSERT_GE(lines.size(), 3u) << traced.errors;
    EXPECT_EQ(lines.front(), std::make_pair(0L, "connect to " + device.address()));
    EXPECT_EQ(traced.errors.rfind("     0.0 ms connect to ", 0), 0u) << traced.errors;
    EXPECT_EQ(lines[1].second, "connected");
    EXPECT_EQ(lines.back().second, "closed");
    if (c.wholeReplies) {  // the connect, "connected", a request and its reply per read, the close
      EXPECT_EQ(lines.size(), 3 + 2 * fixtures::runReads().size()) << traced.errors;
    }
    std::size_t next = 0;
    for (const std::string& wanted : c.shown) {
      while (next < lines.size() && lines[next].second.rfind(wanted, 0) != 0) ++next;
      ASSERT_LT(next, lines.size()) << "no line " << wanted << " in order in\n" << traced.errors;
      // A reply's second piece comes its gap after the first.
      const long gap = next > 0 ? lines[next].first - lines[next - 1].first : 0;
      if (wanted.rfind("<- 0000", 0) == 0) {
        EXPECT_GE(gap, 20);
      }
      ++next;
    }
  }
}

// A silent device: the trace says at the reply deadline that no reply came, then the close.
TEST(Cli, TraceSaysWhenNoReplyCame) {
  fixtures::LoopbackDevice device;
  device.sim.setMute(true);
  std::ostringstream trace;
  Pramo pramo(tcpConnector({fixtures::loopbackDeadlines.connect, std::chrono::milliseconds(150)}));
  pramo.trace(traceTo(trace));
  ASSERT_EQ(pramo.Connect(device.address().c_str()), 0) << pramo.lastError();
  EXPECT_EQ(pramo.read(0x4C00, 40).result, Pramo::timedOut);
  const auto lines = traceLines(trace.str());
  ASSERT_EQ(lines.size(), 5u) << trace.str();
  EXPECT_EQ(lines[2].second, "-> [1] r 0x4C00 40 vs\\r\\n");
  EXPECT_EQ(lines[3].second, "no reply within 150 ms");
  EXPECT_GE(lines[3].first - lines[2].first, 149) << trace.str();
  EXPECT_EQ(lines[4].second, "closed");
}

// Many runs at once in one folder, in threads and in child processes, against a slow device:
// each puts its own whole file in place, so that Output/Pramo.eds, whenever it is there, is one
// run's whole file, and Output/Pramo.eds.previous is a whole file too.
TEST(Cli, ParallelRunsInOneFolderEachPutTheirOwnWholeFile) {
  fixtures::WorkDir dir;
  fixtures::LoopbackDevice device;
  device.sim.setDelay(std::chrono::milliseconds(2));
  const std::string address = device.address();
  constexpr int runsOfEachKind = 12;
  std::atomic<int> succeeded{0};
  std::atomic<bool> running{true};
  std::mutex mutex;
  std::vector<std::string> faults;  // of runs and of the files seen
  const auto fault = [&](std::string text) {
    const std::lock_guard<std::mutex> lock(mutex);
    faults.push_back(std::move(text));
  };
  {
    fixtures::StatusLog status;  // a file of before, which a run moves aside
    ASSERT_EQ(EDSCreator(fixtures::tcp()).create_eds(address.c_str(), status).outcome,
              Outcome::success);
  }
  std::vector<std::thread> runs;
  for (int i = 0; i < runsOfEachKind; ++i) {
    runs.emplace_back([&] {
      fixtures::StatusLog status;
      if (EDSCreator(fixtures::tcp()).create_eds(address.c_str(), status).outcome ==
          Outcome::success)
        ++succeeded;
      else
        fault(status.texts.back());
    });
    runs.emplace_back([&] {
      const fixtures::Outcome outcome = pramoEds("--enip-port 0 --ip " + address);
      if (outcome.exitCode == 0)
        ++succeeded;
      else
        fault(outcome.output);
    });
  }
#ifndef _WIN32  // on Windows a reader keeps the file from being replaced
  int seen = 0;
  std::thread watcher([&] {
    while (running) {
      const Result<std::string> read = text_file::read(eds_paths::edsFile);
      if (!read) continue;
      const std::string& text = read.value;
      ++seen;
      const auto problems = eds::check(text);
      if (!problems.empty()) fault("a file seen in place: " + problems[0].message);
    }
  });
#endif
  for (std::thread& run : runs) run.join();
  running = false;
#ifndef _WIN32
  watcher.join();
  EXPECT_GT(seen, 0);
#endif
  EXPECT_EQ(faults, std::vector<std::string>{});
  EXPECT_EQ(succeeded, 2 * runsOfEachKind);
  EXPECT_EQ(fixtures::leftovers(), "");
  const fixtures::Outcome check = pramoEds("--check " + eds_paths::edsFile.string());
  EXPECT_EQ(check.exitCode, 0) << check.output;
  // The file of before, or that of a run, moved aside whole.
  const fixtures::Outcome previous = pramoEds("--check " + eds_paths::previousFile.string());
  EXPECT_EQ(previous.exitCode, 0) << previous.output;
}

// A run that dies of an uncaught exception would end in abort(), exit code 134: here memory runs
// out while the checker reads a large file.
#ifndef _WIN32
TEST(Cli, AFailureNoCodeExpectsEndsInTheLastResortHandler) {
  if (fixtures::sanitized) GTEST_SKIP() << fixtures::sanitizedSkip;
  fixtures::WorkDir dir;
  std::string text = "[S]\n";
  for (int i = 0; text.size() < 14'000'000; ++i) text += "A" + std::to_string(i) + " = 1;\n";
  fixtures::writeFile("large.eds", text);
  const fixtures::Outcome outcome =
      fixtures::runProgram("ulimit", "-v 30000; " PRAMO_EDS_EXE " --check large.eds");
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_EQ(outcome.output, "pramo-eds: stopped by an unexpected failure: std::bad_alloc\n");
}

// A signal while the run waits for the device: the run's temporary file goes, the file of before
// stays as it was, and the exit code is 128 + the signal's number; a run started with the signal
// ignored, as `nohup` and a shell's background jobs start it, goes on to its end and keeps the
// file of before aside.
TEST(Cli, ASignalRemovesTheTemporaryFile) {
  struct Case {
    int number;
    bool ignored;
  };
  std::vector<Case> cases;
  for (const int number : fixtures::endingSignals()) cases.push_back({number, false});
  for (const int number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGRTMIN})
    cases.push_back({number, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(fixtures::signalName(c.number) + (c.ignored ? ", ignored from the start" : ""));
    fixtures::WorkDir dir;
    fixtures::LoopbackDevice device;
    device.sim.setDelay(std::chrono::milliseconds(100));  // a run of about 2.2 s
    fs::create_directory("Output");
    fixtures::writeFile("Output/Pramo.eds", "old");
    const pid_t child =
        fixtures::spawnQuiet({PRAMO_EDS_EXE, "--enip-port", "0", "--ip", device.address()},
                             c.ignored ? c.number : 0, "errors.txt");
    ASSERT_GT(child, 0);
    fixtures::signalDuringRun(child, c.number, device.sim, c.ignored);
    // What became of the file is said, where the run was stopped.
    EXPECT_EQ(fixtures::readFile("errors.txt")
                      .find(eds_paths::edsFile.string() + " is as it was before the run, which a "
                                                          "signal ended\n") != std::string::npos,
              !c.ignored)
        << fixtures::readFile("errors.txt");
    EXPECT_EQ(fs::exists("Output/Pramo.eds.previous"), c.ignored);
    if (c.ignored) {
      EXPECT_EQ(fixtures::readFile("Output/Pramo.eds.previous"), "old");
    }
  }
}

// A run killed outright (SIGKILL, as a power cut) keeps the file of before and leaves its
// temporary file, which the next run removes once it is older than a live run's could be.
TEST(Cli, ARunKilledOutrightKeepsTheFileAndTheNextRemovesWhatItLeft) {
  fixtures::WorkDir dir;
  fixtures::LoopbackDevice device;
  device.sim.setDelay(std::chrono::milliseconds(100));  // a run of about 2.2 s
  fs::create_directory("Output");
  fixtures::writeFile("Output/Pramo.eds", "old");
  const pid_t child =
      fixtures::spawnQuiet({PRAMO_EDS_EXE, "--enip-port", "0", "--ip", device.address()});
  ASSERT_GT(child, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fixtures::draftInOutput() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fixtures::draftInOutput());
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(fixtures::readFile("Output/Pramo.eds"), "old");
  const std::string left = fixtures::leftovers();
  ASSERT_NE(left, "");
  const fs::path part = fs::path("Output") / left.substr(0, left.find('\n'));
  fs::last_write_time(part, fs::last_write_time(part) - std::chrono::minutes(1));
  device.sim.setDelay(std::chrono::milliseconds(0));
  EXPECT_EQ(pramoEds("--enip-port 0 --ip " + device.address()).exitCode, 0);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(fixtures::leftovers(), "");
  EXPECT_EQ(fixtures::readFile("Output/Pramo.eds.previous"), "old");
}

// A reader of stdout that goes early, as `head -1` does, while the device fails part way: the
// run ends as any failed one, its temporary file gone and its reason on stderr.
TEST(Cli, AClosedStdoutIsAnOrdinaryFailure) {
  fixtures::WorkDir dir;
  fixtures::LoopbackDevice device;
  device.sim.setDelay(std::chrono::milliseconds(20));
  device.sim.setCloseAfter(5);
  const fixtures::Outcome outcome =
      fixtures::runProgram("{", PRAMO_EDS_EXE " --enip-port 0 --ip " + device.address() +
                                    " 2>errors.txt; echo $? >code.txt; } | head -1");
  EXPECT_EQ(outcome.output, "Connecting...\n");
  EXPECT_EQ(fixtures::readFile("code.txt"), "2\n");
  EXPECT_EQ(fixtures::leftovers(), "");
  EXPECT_FALSE(fs::exists("Output/Pramo.eds"));
  const std::string errors = fixtures::readFile("errors.txt");
  const std::string end =
      "failed: the device closed the connection\n"
      "No Output/Pramo.eds is there now.\n"
      "pramo-eds: cannot write to stdout; the output is not whole\n";
  EXPECT_EQ(errors.rfind("pramo-eds: reading ", 0), 0u) << errors;
  ASSERT_GE(errors.size(), end.size());
  EXPECT_EQ(errors.substr(errors.size() - end.size()), end) << errors;
}

// Runs `script` in a shell with a mount namespace of its own, which ends with the shell.
fixtures::Outcome inMountNamespace(const std::string& script) {
  return fixtures::runProgram("unshare", "--mount sh -c '" + script + "'");
}

// Why this machine gives no mount namespace to mount a file system in, such as a container
// without CAP_SYS_ADMIN; "" when it gives one, as it did to a try.
std::string noMountNamespace() {
  const fixtures::TempDir dir("mount");
  const fixtures::Outcome outcome =
      inMountNamespace("mount -t tmpfs -o size=4k tmpfs " + dir.path().string());
  if (outcome.exitCode == 0) return "";
  return "no mount namespace to mount a file system in: " + outcome.output;
}

TEST(Cli, ARunOnAReadOnlyOutputSaysTheOldFileIsStillThere) {
  fixtures::WorkDir dir;
  fs::create_directory("Output");
  fixtures::writeFile("Output/Pramo.eds", "old");
  fixtures::Outcome outcome;
  if (geteuid() == 0) {  // root writes through the folder's mode
    if (const std::string why = noMountNamespace(); !why.empty()) GTEST_SKIP() << why;
    outcome = inMountNamespace(
        "mount --bind Output Output && mount -o remount,bind,ro Output && " PRAMO_EDS_EXE
        " --ip simulator");
  } else {
    fs::permissions("Output", fs::perms::owner_read | fs::perms::owner_exec);
    outcome = pramoEds("--ip simulator");
    fs::permissions("Output", fs::perms::owner_all);
  }
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_NE(outcome.output.find("EDS file creation failed: cannot create a file in Output ("),
            std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find("); make sure the Output folder can be written; the old "
                                "Output/Pramo.eds is still there\n"),
            std::string::npos)
      << outcome.output;
  EXPECT_EQ(outcome.output.find("is there now"), std::string::npos) << outcome.output;
  EXPECT_EQ(fixtures::readFile("Output/Pramo.eds"), "old");
}

// An Output that cannot be searched, after a run that put its file there: whether the old file is
// there cannot be told, and so the run does not say that none is.
TEST(Cli, ARunOnAnOutputThatCannotBeSearchedSaysOnlyWhatIsKnown) {
  fixtures::WorkDir dir;
  std::string runAs;
  if (const std::string why = fixtures::asAnotherUser(dir.path(), PRAMO_EDS_EXE, runAs);
      !why.empty())
    GTEST_SKIP() << why;
  ASSERT_EQ(fixtures::runProgram(runAs + PRAMO_EDS_EXE, "--ip simulator").exitCode, 0);
  fs::permissions("Output", fs::perms::none);
  const fixtures::Outcome outcome = fixtures::runProgram(runAs + PRAMO_EDS_EXE, "--ip simulator");
  fs::permissions("Output", fs::perms::owner_all);
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_NE(outcome.output.find("; an old Output/Pramo.eds may still be there, as it could not be "
                                "moved aside (Permission denied)\n"),
            std::string::npos)
      << outcome.output;
  EXPECT_EQ(outcome.output.find("is there now"), std::string::npos) << outcome.output;
  EXPECT_TRUE(fs::is_regular_file("Output/Pramo.eds"));
}

// Where there can be no Output folder, the failure says why, after the steps of every run.
TEST(Cli, AFailureSaysWhyThereIsNoOutputFolder) {
  const std::string failed = "Connecting...\nEDS file creation failed: ";
  {
    SCOPED_TRACE("a file named Output");
    fixtures::WorkDir dir;
    fixtures::writeFile("Output", "x");
    const fixtures::Outcome outcome = pramoEds("--ip simulator");
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.output, failed +
                                  "Output is not a folder; rename or remove the file of that name, "
                                  "so that the run can make the folder\n"
                                  "pramo-eds: Output is not a folder; rename or remove the file of "
                                  "that name, so that the run can make the folder\n"
                                  "No " +
                                  eds_paths::edsFile.string() + " is there now.\n");
    EXPECT_EQ(fixtures::readFile("Output"), "x");
  }
  {
    SCOPED_TRACE("a working folder that cannot be written");
    fixtures::WorkDir dir;
    fixtures::Outcome outcome;
    if (geteuid() == 0) {  // root writes through the folder's mode
      if (const std::string why = noMountNamespace(); !why.empty()) GTEST_SKIP() << why;
      outcome = inMountNamespace(
          "d=$PWD && mount --bind $d $d && mount -o remount,bind,ro $d && cd $d && " PRAMO_EDS_EXE
          " --ip simulator 2>/dev/null");
    } else {
      fs::permissions(".", fs::perms::owner_read | fs::perms::owner_exec);
      outcome = fixtures::runProgram(PRAMO_EDS_EXE, "--ip simulator", true);
      fs::permissions(".", fs::perms::owner_all);
    }
    EXPECT_EQ(outcome.exitCode, 2);
    const std::string because = failed + "cannot make the folder Output (";
    EXPECT_EQ(outcome.output.substr(0, because.size()), because) << outcome.output;
    const std::string then = "); make sure the working folder can be written\n";
    ASSERT_GE(outcome.output.size(), then.size());
    EXPECT_EQ(outcome.output.substr(outcome.output.size() - then.size()), then) << outcome.output;
    EXPECT_FALSE(fs::exists("Output"));
  }
}

// Output on a small file system of its own that fills up during the run: the icon is whole or
// absent, and no part of the EDS file is left.
TEST(Cli, AFullDiskLeavesNoPartialFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system takes root";
  if (const std::string why = noMountNamespace(); !why.empty()) GTEST_SKIP() << why;
  const std::string icon = std::to_string(
      fs::file_size(fs::path(PRAMO_SOURCE_DIR) / "Resources" / "PramoLogo_EnIP_64x64.ico"));
  const struct {
    const char* size;
    std::string left;  // "name bytes" of each file left in Output
  } cases[] = {
      {"8k", ""},                                          // the icon does not fit
      {"24k", "PramoLogo_EnIP_64x64.ico " + icon + "\n"},  // the icon fits, the EDS file does not
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    fixtures::WorkDir dir;
    fs::create_directory("Output");
    const fixtures::Outcome outcome =
        inMountNamespace(std::string("mount -t tmpfs -o size=") + c.size +
                         " tmpfs Output && " PRAMO_EDS_EXE
                         " --ip simulator; echo exit $?; find Output -type f -printf \"%f %s\\n\"");
    EXPECT_NE(outcome.output.find("EDS file creation failed: writing Output/Pramo.eds failed"),
              std::string::npos)
        << outcome.output;
    EXPECT_NE(outcome.output.find("(No space left on device); check the free disk space\nNo "
                                  "Output/Pramo.eds is there now.\nexit 2\n" +
                                  c.left),
              std::string::npos)
        << outcome.output;
    EXPECT_EQ(outcome.output.substr(outcome.output.size() - c.left.size() - 7),
              "exit 2\n" + c.left);
  }
}
#endif

// pramo-eds --check: the exit code (0 clean, 1 problems, 2 unreadable or a usage error) and
// everything it prints.
TEST(Cli, CheckPrintsEachProblemWithFileAndLine) {
  fixtures::WorkDir dir;
  const std::string head = fixtures::fileAndDevice;
  fixtures::writeFile("bad.eds", head + "[Device Classification]\n  Class1 = EtherNetIP;\n" +
                                     "[Params]\n" + fixtures::param(1, "3,1,2") +
                                     "  Param2 = 0;\n");
  fixtures::writeFile("misspelled.eds", head + "[Device Klassification]\n  Class1 = EtherNetIP;\n");
  fixtures::writeFile("umlaut.eds", head + "[Device Classification]\n  Class1 = \"M\xC3\xBC\";\n");
  fixtures::writeFile("clean.eds", head + "[Device Classification]\n  Class1 = EtherNetIP;\n");
  const std::string blank = (fs::path("Resources") / "eds_blank.eds").string();
  const struct {
    const char* label;
    std::string arguments;
    int exitCode;
    std::string output;
  } cases[] = {
      {"problems", "--check bad.eds", 1,
       "bad.eds:10: error: Param1: the minimum 3 is above the default 2\n"
       "bad.eds:10: error: Param1: the default 2 is above the maximum 1\n"
       "bad.eds:11: error: Param2 has 1 fields; a parameter needs at least 21\n"
       "bad.eds: 3 errors, no warnings\n"},
      {"the placeholder identity of the shipped piece", "--check " + blank, 0,
       blank +
           ":13: warning: [Device] VendCode 65535 is no vendor's code; put the vendor ID "
           "that ODVA assigned in VendCode of [Device]\n" +
           blank +
           ":14: warning: [Device] VendName is the placeholder 'Placeholder Vendor - "
           "replace before deployment'; put the real text in VendName of [Device] (display "
           "only: no PLC keys on it)\n" +
           blank +
           ":21: warning: [Device] Catalog is the placeholder 'PLACEHOLDER-CATALOG'; "
           "put the real text in Catalog of [Device] (display only: no PLC keys on it)\n" +
           blank + ": no errors, 3 warnings\n"},
      {"a misspelled required section", "--check misspelled.eds", 1,
       "misspelled.eds:7: error: the required section [Device Classification] is missing; "
       "[Device Klassification] here is likely meant to be it\n"
       "misspelled.eds: 1 error, no warnings\n"},
      {"8-bit bytes in a string", "--check umlaut.eds", 0,
       "umlaut.eds:8: warning: the string 'M<0xC3><0xBC>' of Class1 holds bytes above 0x7F, "
       "which some PLC tools refuse; keep strings to ASCII\n"
       "umlaut.eds: no errors, 1 warning\n"},
      {"clean", "--check clean.eds", 0, "clean.eds: no problems found\n"},
      {"unreadable", "--check missing.eds", 2,
       "pramo-eds: missing.eds cannot be read (No such file or directory)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fixtures::Outcome outcome = pramoEds(c.arguments);
    EXPECT_EQ(std::make_pair(outcome.exitCode, outcome.output),
              std::make_pair(c.exitCode, c.output));
  }
  // Neither a huge file nor a binary one reaches the terminal as it is.
  { std::ofstream("huge.eds"); }
#ifdef _WIN32  // wine takes no file of 100 GiB
  fs::resize_file("huge.eds", text_file::maxSize + 1);
#else
  fs::resize_file("huge.eds", std::uintmax_t{100} << 30);  // 100 GiB, sparse
#endif
  const fixtures::Outcome huge = pramoEds("--check huge.eds");
  EXPECT_EQ(std::make_pair(huge.exitCode, huge.output),
            std::make_pair(2, std::string("pramo-eds: huge.eds is too large: more than 16 MiB\n")));
  fs::remove("huge.eds");
  std::string binary(100'000, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7 % 256);
  fixtures::writeFile("binary.eds", binary);
  const fixtures::Outcome printed = pramoEds("--check binary.eds");
  EXPECT_EQ(printed.exitCode, 1);
  std::size_t lineLength = 0;
  for (char ch : printed.output) {
    lineLength = ch == '\n' ? 0 : lineLength + 1;
    EXPECT_TRUE((ch >= 0x20 && ch < 0x7F) || ch == '\n') << static_cast<int>(ch);
    ASSERT_LT(lineLength, 200u) << printed.output;
  }
  // With --ip the check compares the identity, read in any layout, which a file without one
  // cannot.
  const fixtures::Outcome both = pramoEds("--check bad.eds --ip simulator");
  EXPECT_EQ(both.exitCode, 1);
  EXPECT_NE(both.output.find("bad.eds: VendCode 1, the device reports 65535\n"), std::string::npos)
      << both.output;
  fixtures::writeFile("anonymous.eds", "[Device]\n  VendName = \"v\";\n");
  const fixtures::Outcome none = pramoEds("--check anonymous.eds --ip simulator");
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_NE(none.output.find("pramo-eds: anonymous.eds declares no identity: [Device] has no "
                             "VendCode\n"),
            std::string::npos)
      << none.output;
  EXPECT_FALSE(fs::exists("Output/Pramo.eds"));
}

// A file of a million faults: the first 100 problems and one line for the rest; and a file
// name with a terminal's control sequence in it is shown escaped.
TEST(Cli, CheckShowsAHundredProblemsAndNoControlBytes) {
  fixtures::WorkDir dir;
  std::string commas;
  for (int i = 0; i < 1'000'000; ++i) commas += ",\n";
  fixtures::writeFile("commas.eds", commas);
  const fixtures::Outcome outcome = pramoEds("--check commas.eds");
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), 102);
  EXPECT_NE(outcome.output.find("commas.eds:4: error: a ',' stands outside any entry\n"),
            std::string::npos);
  EXPECT_NE(outcome.output.find("\ncommas.eds: 999903 more problems not shown\n"
                                "commas.eds: 1000003 errors, no warnings\n"),
            std::string::npos)
      << outcome.output.substr(outcome.output.size() - 200);
#ifndef _WIN32  // no such names there
  const std::string retitling = "\x1B]0;T\x07.eds";
  fixtures::writeFile(retitling, "[File]\n");
  const fixtures::Outcome shown = pramoEds("--check '" + retitling + "'");
  EXPECT_EQ(shown.exitCode, 1);
  EXPECT_EQ(shown.output.find('\x1B'), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("<0x1B>]0;T<0x07>.eds:1: error: "), std::string::npos)
      << shown.output;
#endif
}

// The file a run wrote from the embedded simulator keys to it exactly: --check asks it as the run
// did, with the identity of the first piece in use.
TEST(Cli, TheFileFromTheSimulatorMatchesIt) {
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "own piece" : "shipped piece");
    fixtures::WorkDir dir;
    if (own) fixtures::ownIdentity();
    const fixtures::Outcome run = fixtures::runProgram(PRAMO_EDS_EXE, "--ip simulator");
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const fixtures::Outcome checked =
        fixtures::runProgram(PRAMO_EDS_EXE, "--check Output/Pramo.eds --ip simulator");
    EXPECT_EQ(checked.exitCode, 0) << checked.output << checked.errors;
    EXPECT_NE(checked.output.find("(exact match)"), std::string::npos) << checked.output;
  }
}

// -o FILE writes the run's file elsewhere, so that two amplifiers' files live side by side: the
// logo beside it, the file of before as FILE.previous, the PLC types as FILE's name .st; nothing
// in Output.
TEST(Cli, WritesTheFileWhereOutputSays) {
  fixtures::WorkDir dir;
  fixtures::LoopbackDevice device;
  const std::string run = "--enip-port 0 --ip " + device.address() + " -o";
  const fs::path first = fs::path("amps") / "first.eds", second = fs::path("amps") / "second.eds";
  fs::create_directory("amps");
  ASSERT_EQ(pramoEds(run + " " + first.string()).exitCode, 0);
  device.sim.setObject(0x4C00, 40, fixtures::selection({0, 1}));
  const fixtures::Outcome written =
      fixtures::runProgram(PRAMO_EDS_EXE, run + " " + second.string() + " --plc iec", true);
  ASSERT_EQ(written.exitCode, 0) << written.errors;
  EXPECT_NE(written.output.find((fs::current_path() / second).string() + ": "), std::string::npos)
      << written.output;
  EXPECT_NE(
      written.output.find("amps" + std::string(1, fs::path::preferred_separator) + "second.st\n"),
      std::string::npos)
      << written.output;
  EXPECT_EQ(pramoEds("--check " + first.string()).exitCode, 0);
  EXPECT_EQ(pramoEds("--check " + second.string()).exitCode, 0);
  EXPECT_NE(fixtures::readFile(first), fixtures::readFile(second));
  EXPECT_TRUE(fs::exists(fs::path("amps") / "PramoLogo_EnIP_64x64.ico"));
  EXPECT_TRUE(fs::exists(fs::path("amps") / "second.st"));
  EXPECT_FALSE(fs::exists("Output"));
  // Again with the first selection: the file of before is kept beside it, and named.
  const std::string before = fixtures::readFile(second);
  device.sim.setObject(0x4C00, 40,
                       fixtures::selection({2, 3, 29, 30, 35, 36, 37, 38, 40, 41, 42, 43}));
  const fixtures::Outcome again =
      fixtures::runProgram(PRAMO_EDS_EXE, run + " " + second.string(), true);
  ASSERT_EQ(again.exitCode, 0) << again.errors;
  EXPECT_EQ(fixtures::readFile(second.string() + ".previous"), before);
  EXPECT_NE(again.output.find("the layout changed since " + second.string() + ".previous: "),
            std::string::npos)
      << again.output;
  for (const auto& entry : fs::directory_iterator("amps"))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  EXPECT_FALSE(fs::exists("Output"));
  // Only a run writes a file.
  EXPECT_EQ(pramoEds("--check " + first.string() + " -o x.eds").exitCode, 2);
  EXPECT_EQ(pramoEds("-o x.eds").exitCode, 2);
}

// --check FILE --ip says whether the file a run wrote still fits the device: its identity and
// the layout a run would write now, read from the device's selection and value names; one
// verdict line ends it.
TEST(Cli, ChecksThatAFileStillFitsTheDevice) {
  fixtures::WorkDir dir;
  fixtures::EnipDevice device;
  const std::string address = device.cia.address();
  const std::string check = "--check Output/Pramo.eds --ip " + address + " --enip-port " +
                            std::to_string(device.enipPort);
  ASSERT_EQ(
      pramoEds("--ip " + address + " --enip-port " + std::to_string(device.enipPort)).exitCode, 0);
  const enip::Identity identity = device.cia.sim.identity();
  const std::string selected = device.cia.sim.object(0x4C00, 40).value_or("");
  const std::string verdict = "Output/Pramo.eds fits " + address;
  const struct {
    const char* what;
    std::function<void()> change;
    int exitCode;
    std::vector<std::string> said;  // each found in stdout and stderr together
  } cases[] = {
      {"the same device",
       [] {},
       0,
       {"Output/Pramo.eds: a PLC can key this module exactly (exact match)\n",
        "Output/Pramo.eds: its layout is that of the file a run would write now (Pramo to PLC 42 "
        "bytes, PLC to Pramo 24 bytes)\n",
        verdict + ": identity exact, layout the same\n"}},
      {"the same identity, another selection",
       [&] {
         device.cia.sim.setObject(
             0x4C00, 40, fixtures::selection({0, 2, 3, 29, 30, 35, 36, 37, 38, 40, 41, 42, 43}));
       },
       1,
       {"Output/Pramo.eds: its layout differs from that of the file a run would write now",
        "Assem100 \"Pramo to PLC\": 42 -> 46 bytes (21 -> 23 INT), 10 members moved, 1 added\n",
        "  Param3 \"ADC Value\": added at byte 0 (Data[0]), REAL\n",
        "  Param5 \"Gross Value\": moved from byte 0 (Data[0]) to byte 4 (Data[2])\n",
        "Output/Pramo.eds does not fit " + address + ": identity exact, layout differs\n"}},
      {"another identity, the same selection",
       [&] {
         device.cia.sim.setObject(0x4C00, 40, selected);
         enip::Identity other = identity;
         other.productCode = 9;
         device.cia.sim.setIdentity(other);
       },
       1,
       {"Output/Pramo.eds: ProdCode 1, the device reports 9\n",
        "Output/Pramo.eds does not fit " + address + ": identity refused, layout the same\n"}},
      {"a device whose selection cannot be read",
       [&] {
         device.cia.sim.setIdentity(identity);
         device.cia.sim.stop();
       },
       2,
       {"pramo-eds: cannot read the device's selection: connection refused by " + address + "\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const fixtures::Outcome checked = pramoEds(check);
    EXPECT_EQ(checked.exitCode, c.exitCode) << checked.output;
    for (const std::string& said : c.said)
      EXPECT_NE(checked.output.find(said), std::string::npos) << said << "\nin:\n"
                                                              << checked.output;
    // The verdict is the last line, and the check wrote nothing.
    if (c.exitCode != 2) {
      EXPECT_EQ(checked.output.rfind("Output/Pramo.eds "),
                checked.output.rfind('\n', checked.output.size() - 2) + 1)
          << checked.output;
    }
    EXPECT_FALSE(fs::exists("Output/Pramo.eds.previous"));
  }
}

// The command line: the summary names the identity, --trace shows the exchange in hex, and
// --check FILE --ip compares a file's [Device] with the device.
TEST(Cli, ShowsAndChecksTheIdentity) {
  fixtures::WorkDir dir;
  fixtures::EnipDevice device;
  enip::Identity identity = device.cia.sim.identity();
  identity.vendorId = 65001;
  identity.majorRevision = 2;
  identity.minorRevision = 3;
  identity.productName = "OpENer PC";
  identity.serialNumber = 0x12AB34CD;
  device.cia.sim.setIdentity(identity);
  const std::string port = std::to_string(device.enipPort);
  const fixtures::Outcome run = fixtures::runProgram(
      PRAMO_EDS_EXE, "--ip " + device.cia.address() + " --enip-port " + port + " --trace", true);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.output.find("; device 65001 rev 2.3 \"OpENer PC\" serial 0x12AB34CD\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.errors.find(" ms connect to 127.0.0.1:" + port + "\n"), std::string::npos);
  EXPECT_NE(run.errors.find(" ms -> 63 00 00 00 00 00 00 00"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find(" ms <- 63 00 31 00 00 00 00 00"), std::string::npos) << run.errors;
  const std::string file = fixtures::readFile(fs::path("Output") / "Pramo.eds");
  EXPECT_NE(file.find("        VendCode = 65001;"), std::string::npos);

  // The file the run wrote, its layout the device's, with another vendor or minor revision.
  const auto deviceFile = [&file](const std::string& vendor, const std::string& minor) {
    std::string text = file;
    for (const auto& [from, to] :
         {std::pair{std::string("VendCode = 65001;"), "VendCode = " + vendor + ";"},
          std::pair{std::string("MinRev = 3;"), "MinRev = " + minor + ";"}}) {
      ASSERT_NE(text.find(from), std::string::npos) << from;
      text.replace(text.find(from), from.size(), to);
    }
    fixtures::writeFile("device.eds", text);
  };
  EnipServer gone(device.cia.sim);
  int refused = 0;
  EXPECT_FALSE(gone.listen("127.0.0.1", 0, refused));
  const std::string refusing = std::to_string(refused);
  gone.stop();
  const struct {
    const char* what;
    std::string vendor, minor, port;
    int exitCode;
    std::string said;
  } cases[] = {
      {"exact", "65001", "3", port, 0, "a PLC can key this module exactly"},
      {"compatible", "65001", "2", port, 1, "as a compatible module, not exactly"},
      {"minor too high", "65001", "4", port, 1, "refuses the device"},
      {"other vendor", "65002", "3", port, 1,
       "device.eds: VendCode 65002, the device reports 65001"},
      {"device refuses", "65001", "3", refusing, 2, "cannot read the device's identity"},
      {"no identity", "x", "3", port, 2,
       "device.eds declares no identity: line 13: [Device] VendCode x is no number from 0 to "
       "65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    deviceFile(c.vendor, c.minor);
    const fixtures::Outcome checked =
        fixtures::runProgram(PRAMO_EDS_EXE, "--check device.eds --ip " + device.cia.address() +
                                                " --enip-port " + c.port);
    EXPECT_EQ(checked.exitCode, c.exitCode) << checked.output;
    EXPECT_NE((checked.output + checked.errors).find(c.said), std::string::npos)
        << checked.output << checked.errors;
  }
  // Any legal layout of [Device] compares, as --check reads it.
  fixtures::writeFile("device.eds",
                      "[Device]\r\n  VendCode = 65001; ProdType = 0x2B; ProdCode = 1;\r\n"
                      "  MajRev =\r\n    2; MinRev = 1;\r\n  ProdName = \"OpENer\" \" PC\";\r\n");
  const fixtures::Outcome spread = fixtures::runProgram(
      PRAMO_EDS_EXE, "--check device.eds --ip " + device.cia.address() + " --enip-port " + port);
  EXPECT_EQ(spread.exitCode, 1) << spread.output << spread.errors;
  EXPECT_NE(spread.output.find("device.eds: MajRev 2 matches the device\n"), std::string::npos)
      << spread.output;
  EXPECT_NE(spread.output.find("device.eds: MinRev 1, the device reports 3\n"), std::string::npos)
      << spread.output;
  EXPECT_NE(spread.output.find("ProdName \"OpENer PC\" matches"), std::string::npos)
      << spread.output;
  const fixtures::Outcome missing =
      fixtures::runProgram(PRAMO_EDS_EXE, "--check none.eds --ip 127.0.0.1 --enip-port " + port);
  EXPECT_EQ(missing.exitCode, 2) << missing.output;
}

}  // namespace
