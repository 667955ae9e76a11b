// What changed between two EDS files: files of runs against the simulator with object files,
// compared by pramo-eds --diff as the user runs it, and hand-written files for what a device
// cannot change.
#include "checker/eds_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "checker/eds_checker.h"
#include "fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::param;

// The channels of the simulator's own selection.
const std::string usual = fixtures::selection({2, 3, 29, 30, 35, 36, 37, 38, 40, 41, 42, 43});

// Runs pramo-eds against `device` with an object file selecting `selection` and keeps the file
// it writes as `name`.
void runWith(fixtures::LoopbackDevice& device, const std::string& selection,
             const std::string& name) {
  const std::string objects = name + ".ini";
  fixtures::writeFile(objects, "[4C00sub28]\nParameterValue=" + selection + "\n");
  const Failure failure = device.sim.loadObjects(objects);
  ASSERT_FALSE(failure) << failure.message;
  const fixtures::Outcome run =
      fixtures::runProgram(PRAMO_EDS_EXE, "--enip-port 0 --ip " + device.address());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  fs::rename(fs::path("Output") / "Pramo.eds", name);
}

TEST(EdsDiff, TellsWhatMovedBetweenTwoRuns) {
  const struct {
    const char* label;
    std::string before, after;
    bool newRevision;  // the second run's template piece has MajRev = 2
    int exitCode;
    std::vector<std::string> lines;  // of the text, each found in it
    std::vector<std::string> rows;   // of the CSV, each found in it
  } cases[] = {
      {"a channel added",
       usual,
       fixtures::selection({0, 2, 3, 29, 30, 35, 36, 37, 38, 40, 41, 42, 43}),
       false,
       1,
       {"Assem100 \"Pramo to PLC\": 42 -> 46 bytes (21 -> 23 INT), 10 members moved, 1 added\n"
        "Assem101 \"PLC to Pramo\": 24 bytes (12 INT), no change\n"
        "Connection1 \"Exclusive Owner\": 2 changes\n"
        "[File]: no change\n"
        "[Device]: no change\n\n"
        "Assem100 \"Pramo to PLC\"\n"
        "  resized from 42 to 46 bytes (21 to 23 INT)\n"
        "  Param3 \"ADC Value\": added at byte 0 (Data[0]), REAL\n"
        "  Param5 \"Gross Value\": moved from byte 0 (Data[0]) to byte 4 (Data[2])\n",
        "  Param44 \"Meas Values Status\": moved from byte 38 (Data[19]) to byte 42 (Data[21])\n\n"
        "Connection1 \"Exclusive Owner\"\n"
        "  T->O: data size 42 -> 46 bytes (21 -> 23 INT)\n"
        "  T->O: Forward Open size 44 -> 48 bytes\n\n"
        "The layout changed but the [Device] identity did not (VendCode 65535, ProdType 43, "
        "ProdCode 1, MajRev 1, MinRev 1): an engineering tool registers both files under one "
        "identity.\n"},
       {"Assem100,,Pramo to PLC,resized,42,0,46,0,,\r\n",
        "Assem100,Param3,ADC Value,added,,,0,0,,REAL\r\n",
        "Assem100,Param5,Gross Value,moved,0,0,4,0,REAL,REAL\r\n",
        "Connection1,T->O,,Forward Open size,44,0,48,0,,\r\n"}},
      {"a channel removed",
       fixtures::selection({0, 2, 3, 29, 30, 35, 36, 37, 38, 40, 41, 42, 43}),
       usual,
       false,
       1,
       {"Assem100 \"Pramo to PLC\": 46 -> 42 bytes (23 -> 21 INT), 10 members moved, 1 removed\n",
        "  Param3 \"ADC Value\": removed from byte 0 (Data[0]), REAL\n"},
       {"Assem100,Param3,ADC Value,removed,0,0,,,REAL,\r\n"}},
      {"the 16-bit channel moved in front of 32-bit ones",
       usual,
       fixtures::selection({35, 36, 37, 38, 40, 41, 42, 43}),
       false,
       1,
       {"Assem100 \"Pramo to PLC\": 42 -> 26 bytes (21 -> 13 INT), 6 members moved, 4 removed\n"
        "Assem101 \"PLC to Pramo\": 24 bytes (12 INT), no change\n",
        "  Param38 \"Parameter Set\": moved from byte 16 (Data[8]) to byte 0 (Data[0])\n"
        "  Param96 \"Object_Read_Answer\": moved from byte 18 (Data[9]) to byte 2 (Data[1])\n",
        "  Param33 \"IO Status HI\": removed from byte 12 (Data[6]), UDINT\n"},
       {"Assem100,Param38,Parameter Set,moved,16,0,0,0,UINT,UINT\r\n",
        "Assem100,Param96,Object_Read_Answer,moved,18,0,2,0,ULINT,ULINT\r\n"}},
      {"the same selection twice", usual, usual, false, 0, {""}, {}},
      {"a changed [Device] key",
       usual,
       usual,
       true,
       1,
       {"Assem100 \"Pramo to PLC\": 42 bytes (21 INT), no change\n"
        "Assem101 \"PLC to Pramo\": 24 bytes (12 INT), no change\n"
        "Connection1 \"Exclusive Owner\": no change\n"
        "[File]: no change\n"
        "[Device]: 1 key changed\n\n"
        "[Device]\n"
        "  MajRev: 1 -> 2\n"},
       {"[Device],MajRev,,changed,,,,,1,2\r\n"}},
  };
  fixtures::LoopbackDevice device;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fixtures::WorkDir dir;
    runWith(device, c.before, "old.eds");
    if (c.newRevision) {
      const fs::path piece = fs::path("Resources") / "eds_blank.eds";
      std::string text = fixtures::readFile(piece);
      text.replace(text.find("MajRev = 1;"), 11, "MajRev = 2;");
      fixtures::writeFile(piece, text);
    }
    runWith(device, c.after, "new.eds");

    const fixtures::Outcome shown =
        fixtures::runProgram(PRAMO_EDS_EXE, "--diff old.eds new.eds", true);
    EXPECT_EQ(shown.exitCode, c.exitCode);
    EXPECT_EQ(shown.errors, "");
    for (const std::string& line : c.lines)
      EXPECT_NE(shown.output.find(line), std::string::npos) << line << "\nin:\n" << shown.output;
    if (c.exitCode == 0) {
      EXPECT_EQ(shown.output, "");
    }
    // The identity stays the same only where the template piece does.
    EXPECT_EQ(shown.output.find("the [Device] identity did not") != std::string::npos,
              c.exitCode == 1 && !c.newRevision)
        << shown.output;

    // Into a file: a pipe in text mode would turn CR LF into LF on Windows.
    const fixtures::Outcome csv =
        fixtures::runProgram(PRAMO_EDS_EXE, "--diff old.eds new.eds --csv >out.csv", true);
    EXPECT_EQ(csv.exitCode, c.exitCode);
    const std::string rows = fixtures::readFile("out.csv");
    const std::string header =
        "assembly,member,name,change,old_byte,old_bit,new_byte,new_bit,old_type,new_type\r\n";
    EXPECT_EQ(rows.rfind(header, 0), 0u) << rows;
    for (const std::string& row : c.rows)
      EXPECT_NE(rows.find(row), std::string::npos) << row << "\nin:\n" << rows;
    EXPECT_EQ(rows == header, c.exitCode == 0) << rows;
  }
}

// Trouble gives exit code 2; a file's problems go to stderr as --check words them.
TEST(EdsDiff, ExitCodesAndProblems) {
  fixtures::WorkDir dir;
  fixtures::writeFile("faulty.eds", "[Assembly]\n  Assem5 = \"Five\",,,0x0000,,, 16,Param1, 8,;\n");
  fixtures::writeFile("other.eds", "[Assembly]\n  Assem5 = \"Five\",,,0x0000,,, 16,Param1;\n");
  fixtures::writeFile("commented.eds",
                      "[Assembly]\n  Assem5 = \"Five\",,,0x0000,,, 16,Param1;\n"
                      "[Params]\n  Param7 = 0;\n");
  const struct {
    const char* label;
    std::string arguments;
    int exitCode;
    std::string output;  // the start of it
    std::string errors;  // the start of it
  } cases[] = {
      {"problems in both", "--diff faulty.eds other.eds", 1,
       "Assem5 \"Five\": 3 -> 2 bytes (3 SINT -> 1 INT), 1 member removed\n",
       "faulty.eds:1: error: the required section [File] is missing\n"},
      {"a file that cannot be read", "--diff faulty.eds missing.eds", 2, "",
       "faulty.eds:1: error: the required section [File] is missing\n"},
      {"-q after --diff, as diff -q is written", "--diff -q faulty.eds other.eds", 1,
       "Assem5 \"Five\": 3 -> 2 bytes (3 SINT -> 1 INT), 1 member removed\n",
       "faulty.eds:1: error: the required section [File] is missing\n"},
      {"--brief --csv after --diff", "--diff --brief --csv faulty.eds other.eds", 2, "",
       "pramo-eds: option '--csv' cannot be given with '--brief'\n"},
      {"a difference outside the layout alone", "--diff -q other.eds commented.eds", 1,
       "[Params]: 1 key added\n", ""},
      {"one file", "--diff faulty.eds", 2, "", "pramo-eds: option '--diff' requires 2 arguments\n"},
      {"one file after -q", "--diff -q faulty.eds", 2, "",
       "pramo-eds: option '--diff' requires 2 arguments\n"},
      {"three files", "--diff faulty.eds other.eds extra.eds", 2, "",
       "pramo-eds: unexpected argument 'extra.eds'\n"},
      {"--diff twice", "--diff faulty.eds other.eds --diff other.eds faulty.eds", 2, "",
       "pramo-eds: option '--diff' given more than once\n"},
      {"with --layout", "--diff faulty.eds other.eds --layout faulty.eds", 2, "", "pramo-eds: "},
      {"with --ip", "--diff faulty.eds other.eds --ip simulator", 2, "", "pramo-eds: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fixtures::Outcome outcome = fixtures::runProgram(PRAMO_EDS_EXE, c.arguments, true);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(outcome.output.substr(0, c.output.size()), c.output) << outcome.output;
    EXPECT_EQ(outcome.errors.substr(0, c.errors.size()), c.errors) << outcome.errors;
  }
  const fixtures::Outcome unreadable =
      fixtures::runProgram(PRAMO_EDS_EXE, "--diff faulty.eds missing.eds", true);
  EXPECT_NE(unreadable.errors.find("pramo-eds: missing.eds cannot be read ("), std::string::npos)
      << unreadable.errors;
  EXPECT_FALSE(fs::exists("Output/Pramo.eds"));
}

std::string printed(const std::string& before, const std::string& after) {
  eds::Problems problems;
  const eds::Diff diff = eds::compare(eds::read(before, problems), eds::read(after, problems));
  std::ostringstream out;
  eds::printDiff(out, diff);
  out << "--\n";
  eds::printDiffCsv(out, diff);
  return out.str();
}

// What a device does not change but a hand-edited file may: names, types, formats, instances,
// padding, and the text it echoes.
TEST(EdsDiff, ComparesWhatFilesDeclare) {
  const std::string params = "[Params]\n" + param(1, "0xC7", 2, "Mode") +
                             param(2, "0xC8", 4, "Count") + param(3, "0xC8", 4, "Total");
  const std::string connection =
      "[Connection Manager]\n  Connection1 = 0x04010002, 0x44640405, Param9, 2, Assem1, "
      "Param9, 6, Assem2, ,, ,, \"Owner\", \"\", \"20 04 24 66 2C 01 2C 02\";\n";
  const std::string header =
      "assembly,member,name,change,old_byte,old_bit,new_byte,new_bit,old_type,new_type\r\n";
  const std::string unchanged = "[File]: no change\n[Device]: no change\n";
  const struct {
    const char* label;
    std::string before, after;
    std::string shown;
  } cases[] = {
      {"a renamed and a retyped member, padding moved",
       params + "[Assembly]\n  Assem2 = \"In\",,,0x0000,,, ,Param1, 16,, ,Param2;\n",
       "[Params]\n" + param(1, "0xC8", 4, "Mode") + param(2, "0xC8", 4, "Counter") +
           "[Assembly]\n  Assem2 = \"In\",,,0x0000,,, ,Param1, 16,, ,Param2;\n",
       "Assem2 \"In\": 8 -> 10 bytes (2 DINT -> 5 INT), 2 members moved, 1 retyped, 1 renamed\n" +
           unchanged +
           "[Params]: 1 key removed\n"
           "\n"
           "Assem2 \"In\"\n"
           "  resized from 8 to 10 bytes (2 DINT to 5 INT)\n"
           "  Param1 \"Mode\": at byte 0 (Data[0]): UINT -> UDINT\n"
           "  (padding): moved from byte 2 (Data[0].16) to byte 4 (Data[2])\n"
           "  Param2 \"Counter\": moved from byte 4 (Data[1]) to byte 6 (Data[3])\n"
           "  Param2 \"Counter\": renamed from \"Count\"\n"
           "\n"
           "[Params]\n"
           "  Param3: removed, 0, , , 0x0000, 0xC8, 4, \"Total\", \"\", \"\", , , 0, , , , , , , , "
           ", "
           "0\n"
           "--\n" +
           header +
           "Assem2,,In,resized,8,0,10,0,,\r\n"
           "Assem2,Param1,Mode,retyped,0,0,0,0,UINT,UDINT\r\n"
           "Assem2,,,moved,2,0,4,0,,\r\n"
           "Assem2,Param2,Counter,moved,4,0,6,0,UDINT,UDINT\r\n"
           "Assem2,Param2,Counter,renamed,,,,,Count,Counter\r\n"
           "[Params],Param3,,removed,,,,,\"0, , , 0x0000, 0xC8, 4, \"\"Total\"\", \"\"\"\", "
           "\"\"\"\", , , 0, , , , , , , , , 0\",\r\n"},
      {"outside the layout: a Param no assembly holds, its help text, another section",
       params + "[Assembly]\n  Assem2 = \"In\",,,0x0000,,, ,Param1;\n[Port]\n  Port1 = A;\n",
       "[Params]\n" + param(1, "0xC7", 2, "Mode") + param(2, "0xC8", 4, "Count") +
           param(3, "0xC8", 4, "Total", "sum") +
           "[Assembly]\n  Assem2 = \"In\",,,0x0000,,, ,Param1;\n[Port]\n  Port1 = B;\n",
       "Assem2 \"In\": 2 bytes (1 INT), no change\n" + unchanged +
           "[Params]: 1 key changed\n"
           "[Port]: 1 key changed\n"
           "\n"
           "[Params]\n"
           "  Param3: 0, , , 0x0000, 0xC8, 4, \"Total\", \"\", \"\", , , 0, , , , , , , , , 0 -> "
           "0, , "
           ", 0x0000, 0xC8, 4, \"Total\", \"\", \"sum\", , , 0, , , , , , , , , 0\n"
           "\n"
           "[Port]\n"
           "  Port1: A -> B\n"
           "--\n" +
           header +
           "[Params],Param3,,changed,,,,,\"0, , , 0x0000, 0xC8, 4, \"\"Total\"\", \"\"\"\", "
           "\"\"\"\", , , 0, , , , , , , , , 0\",\"0, , , 0x0000, 0xC8, 4, \"\"Total\"\", "
           "\"\"\"\", \"\"sum\"\", , , 0, , , , , , , , , 0\"\r\n"
           "[Port],Port1,,changed,,,,,A,B\r\n"},
      {"a connection's format and instance, a key's text",
       "[Device]\n  ProdName = \"Pramo\";\n" + connection,
       "[Device]\n  ProdName = \"Pra\\x1Bmo\\x9B\";\n" +
           std::string(connection)
               .replace(connection.find("0x44640405"), 10, "0x44640305")
               .replace(connection.find("2C 01"), 5, "2C 03"),
       "Connection1 \"Owner\": 3 changes\n"
       "[File]: no change\n"
       "[Device]: 1 key changed\n"
       "\n"
       "Connection1 \"Owner\"\n"
       "  O->T: Forward Open size 8 -> 4 bytes\n"
       "  O->T: format 32-bit run/idle header -> heartbeat\n"
       "  O->T: instance 1 -> 3\n"
       "\n"
       "[Device]\n"
       "  ProdName: \"Pramo\" -> \"Pra\\x1Bmo<0x9B>\"\n"
       "--\n" +
           header +
           "Connection1,O->T,,Forward Open size,8,0,4,0,,\r\n"
           "Connection1,O->T,,format,,,,,32-bit run/idle header,heartbeat\r\n"
           "Connection1,O->T,,instance,,,,,1,3\r\n"
           "[Device],ProdName,,changed,,,,,\"\"\"Pramo\"\"\",\"\"\"Pra\\x1Bmo<0x9B>\"\"\"\r\n"},
      {"an assembly and a key added", "[Device]\n  ProdName = \"P\";\n",
       "[Device]\n  ProdName = \"P\";\n  Catalog = \"C\";\n[Assembly]\n  Assem3 = "
       "\"New\",,,0x0000,,, "
       "32,;\n",
       "Assem3 \"New\": added, 4 bytes (1 DINT)\n"
       "[File]: no change\n"
       "[Device]: 1 key added\n"
       "\n"
       "[Device]\n"
       "  Catalog: added, \"C\"\n"
       "--\n" +
           header +
           "Assem3,,New,added,,,4,0,,\r\n"
           "[Device],Catalog,,added,,,,,,\"\"\"C\"\"\"\r\n"},
      {"an assembly only resized", "[Assembly]\n  Assem1 = \"A\",,4,0x0000,,;\n",
       "[Assembly]\n  Assem1 = \"A\",,8,0x0000,,;\n",
       "Assem1 \"A\": 4 -> 8 bytes (1 -> 2 DINT)\n" + unchanged +
           "\n"
           "Assem1 \"A\"\n"
           "  resized from 4 to 8 bytes (1 to 2 DINT)\n"
           "--\n" +
           header + "Assem1,,A,resized,4,0,8,0,,\r\n"},
      {"a help text, in an assembly of 1 byte",
       "[Params]\n" + param(1, "0xC6", 1, "Mode", "old") +
           "[Assembly]\n  Assem1 = \"A\",,,0x0000,,,,Param1;\n",
       "[Params]\n" + param(1, "0xC6", 1, "Mode", "new") +
           "[Assembly]\n  Assem1 = \"A\",,,0x0000,,,,Param1;\n",
       "Assem1 \"A\": 1 byte (1 SINT), 1 member with new help\n" + unchanged +
           "\n"
           "Assem1 \"A\"\n"
           "  Param1 \"Mode\": help \"old\" -> \"new\"\n"
           "--\n" +
           header + "Assem1,Param1,Mode,help,,,,,old,new\r\n"},
      {"a name that would retitle and clear the terminal",
       "[Params]\n" + param(1, "0xCA", 4, "Gross Value") +
           "[Assembly]\n  Assem1 = \"A\",,,0x0000,,,,Param1;\n",
       "[Params]\n" + param(1, "0xCA", 4, "Gross\\x1B]0;PWNED\\x07\\x1B[2J Value") +
           "[Assembly]\n  Assem1 = \"A\",,,0x0000,,,,Param1;\n",
       "Assem1 \"A\": 4 bytes (1 DINT), 1 member renamed\n" + unchanged +
           "\n"
           "Assem1 \"A\"\n"
           "  Param1 \"Gross\\x1B]0;PWNED\\x07\\x1B[2J Value\": renamed from \"Gross Value\"\n"
           "--\n" +
           header +
           "Assem1,Param1,Gross\\x1B]0;PWNED\\x07\\x1B[2J Value,renamed,,,,,Gross Value,"
           "Gross\\x1B]0;PWNED\\x07\\x1B[2J Value\r\n"},
      {"a section's name that would steer the terminal", "[P\x1B[2Jort, \"x\"]\n  A = 1;\n",
       "[P\x1B[2Jort, \"x\"]\n  A = 2;\n",
       unchanged +
           "[P\\x1B[2Jort, \\\"x\\\"]: 1 key changed\n"
           "\n"
           "[P\\x1B[2Jort, \\\"x\\\"]\n"
           "  A: 1 -> 2\n"
           "--\n" +
           header + "\"[P\\x1B[2Jort, \\\"\"x\\\"\"]\",A,,changed,,,,,1,2\r\n"},
      {"the same text twice", params + "[Assembly]\n  Assem2 = \"In\",,,0x0000,,, ,Param1;\n",
       params + "[Assembly]\n  Assem2 = \"In\",,,0x0000,,, ,Param1;\n", "--\n" + header},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(printed(c.before, c.after), c.shown);
  }
}

// Every difference that --layout shows is one that --diff reports.
TEST(EdsDiff, ReportsEveryDifferenceTheLayoutShows) {
  const std::string base =
      std::string(fixtures::fileAndDevice) + "[Device Classification]\n  Class1 = EtherNetIP;\n" +
      "[Params]\n" + param(1, "1000,100000,10000") + param(2, "0xC7", 2, "Mode", "old") +
      param(3, "0xC7", 2, "Size", "", "2") +
      "[Assembly]\n"
      "  Assem1 = \"In\",,,0x0000,,,,Param2;\n"
      "  Assem2 = \"Out\",,,0x0000,,,,Param2;\n"
      "[Connection Manager]\n"
      "  Connection1 = 0x04010002, 0x44640405, Param1, 2, Assem2, Param1, 2, Assem1, ,, ,, "
      "\"Owner\", \"\", \"20 04 24 66 2C 02 2C 01\";\n";
  const auto edit = [](std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const auto edited = [&](const std::string& from, const std::string& to) {
    return edit(base, from, to);
  };
  const struct {
    const char* label;
    std::string after;
    std::vector<std::string> lines;
  } cases[] = {
      {"a help text",
       edited("\"Mode\",\"\",\"old\"", "\"Mode\",\"\",\"new\""),
       {"Assem1 \"In\": 2 bytes (1 INT), 1 member with new help\n",
        "\nAssem1 \"In\"\n  Param2 \"Mode\": help \"old\" -> \"new\"\n"}},
      {"an assembly's name",
       edited("\"In\"", "\"Inputs\""),
       {"Assem1 \"Inputs\": 2 bytes (1 INT), renamed from \"In\"\n",
        "\nAssem1 \"Inputs\"\n  renamed from \"In\"\n"}},
      {"a connection's name", edited("\"Owner\"", "\"Own\""), {"\n  renamed from \"Owner\"\n"}},
      {"an RPI",
       edited("0x44640405, Param1", "0x44640405, 20000"),
       {"\n  O->T: RPI 10000 us (Param1: 1000 to 100000 us) -> 20000 us\n"}},
      {"an RPI range",
       edited("1000,100000,10000", "2000,100000,10000"),
       {"\n  O->T: RPI 10000 us (Param1: 1000 to 100000 us) -> 10000 us (Param1: 2000 to 100000 "
        "us)\n",
        "\n  T->O: RPI 10000 us (Param1: 1000 to 100000 us) -> 10000 us (Param1: 2000 to 100000 "
        "us)\n"}},
      {"the transport",
       edited("0x04010002", "0x02010002"),
       {"\n  transport class 1, cyclic, exclusive owner -> class 1, cyclic, input only\n"}},
      {"the connection types",
       edited("0x44640405", "0x44240405"),
       {"\n  T->O: connection types multicast or point-to-point -> multicast\n"}},
      {"a size field",
       edited("Param1, 2, Assem1", "Param1, Param3, Assem1"),
       {"\n  T->O: size field 2 -> Param3\n"}},
      {"an assembly field",
       edited("2, Assem2", "2, Assem1"),
       {"\n  O->T: assembly Assem2 -> Assem1\n"}},
      {"the comm format",
       edit(edit(edit(base, "0xC7,2,\"Mode\"", "0xC8,4,\"Mode\""), "Param1, 2, Assem2",
                 "Param1, 4, Assem2"),
            "Param1, 2, Assem1", "Param1, 4, Assem1"),
       {"\n  comm format Data - INT -> Data - DINT\n",
        "\n  O->T: data size 2 -> 4 bytes (1 INT -> 1 DINT)\n"}},
      {"the configuration's size",
       edited(",, ,, \"Owner\"", ",, 3,, \"Owner\""),
       {"\n  configuration: data size 0 -> 3 bytes\n"}},
      {"the keying", edited("ProdCode = 1;", "ProdCode = 2;"), {"\n  ProdCode: 1 -> 2\n"}},
  };
  fixtures::WorkDir dir;
  fixtures::writeFile("old.eds", base);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fixtures::writeFile("new.eds", c.after);
    const fixtures::Outcome shown =
        fixtures::runProgram(PRAMO_EDS_EXE, "--diff old.eds new.eds", true);
    EXPECT_EQ(shown.exitCode, 1);
    EXPECT_EQ(shown.errors, "");
    for (const std::string& line : c.lines)
      EXPECT_NE(shown.output.find(line), std::string::npos) << line << "\nin:\n" << shown.output;
  }
  // A field that is no number echoes as the file writes it, control bytes and all.
  fixtures::writeFile("old.eds", edited("Param1, 2, Assem1", "Param1, a\x1B[2J, Assem1"));
  fixtures::writeFile("new.eds", edited("Param1, 2, Assem1", "Param1, b\x1B[2J, Assem1"));
  for (const char* form : {"", " --csv"}) {
    SCOPED_TRACE(form);
    const fixtures::Outcome shown =
        fixtures::runProgram(PRAMO_EDS_EXE, std::string("--diff old.eds new.eds") + form, true);
    EXPECT_EQ(shown.exitCode, 1);
    EXPECT_EQ(shown.output.find('\x1B'), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("a\\x1B[2J"), std::string::npos) << shown.output;
  }
}

// -q and --brief: a line for each assembly, connection or section that differs, nothing else.
TEST(EdsDiff, BriefGivesALineForEachDifference) {
  fixtures::WorkDir dir;
  const std::string params = "[Params]\n" + param(1, "0xC7", 2, "Mode") + param(2, "0xC8", 4, "N");
  fixtures::writeFile("old.eds", params +
                                     "[Assembly]\n  Assem1 = \"A\",,,0x0000,,,,Param1;\n"
                                     "  Assem2 = \"B\",,,0x0000,,,,Param1;\n");
  fixtures::writeFile("new.eds", params +
                                     "[Assembly]\n  Assem1 = \"A\",,,0x0000,,,,Param2;\n"
                                     "  Assem2 = \"B\",,,0x0000,,,,Param1;\n");
  const struct {
    const char* arguments;
    int exitCode;
    std::string output;
  } cases[] = {
      {"--diff old.eds new.eds -q", 1,
       "Assem1 \"A\": 2 -> 4 bytes (1 INT -> 1 DINT), 1 member added, 1 removed\n"},
      {"--brief --diff old.eds new.eds", 1,
       "Assem1 \"A\": 2 -> 4 bytes (1 INT -> 1 DINT), 1 member added, 1 removed\n"},
      {"--diff old.eds old.eds -q", 0, ""},
      {"-q --layout old.eds", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const fixtures::Outcome shown = fixtures::runProgram(PRAMO_EDS_EXE, c.arguments, true);
    EXPECT_EQ(shown.exitCode, c.exitCode) << shown.errors;
    EXPECT_EQ(shown.output, c.output);
  }
}

// Where a layout was cut at its bounds, what lies past them is not compared: --diff never says
// that such files are the same.
TEST(EdsDiff, LayoutsCutAtTheirBoundsAreNeverTheSame) {
  const auto members = [](std::size_t count, std::size_t differing) {
    std::string text = "[Params]\n" + param(1, "0xC6", 1, "A") + param(2, "0xC6", 1, "B") +
                       "[Assembly]\n  Assem1 = \"A\",,,0x0000,,";
    for (std::size_t i = 1; i <= count; ++i) text += i == differing ? ",,Param2" : ",,Param1";
    return text + ";\n";
  };
  const auto keys = [](std::size_t count, std::size_t differing) {
    std::string text = "[Device]\n";
    for (std::size_t i = 1; i <= count; ++i)
      text += "  K" + std::to_string(i) + (i == differing ? " = 2;\n" : " = 1;\n");
    return text;
  };
  const struct {
    const char* label;
    std::string before, after;
    int exitCode;
    std::string output;  // its start
    std::string note;    // on stderr
  } cases[] = {
      {"members past the bound, their entry compared whole", members(60'000, 0),
       members(60'000, 55'001), 1, "Assem1 \"A\": 60000 bytes",
       "pramo-eds: new.eds: its layout was cut at its bounds, so what lies past them was not "
       "compared: the files may differ there\n"},
      {"fields past the bound", keys(600'000, 0), keys(600'000, 550'000), 2, "",
       "pramo-eds: old.eds: its layout was cut at its bounds"},
      {"a difference before the bound", members(60'000, 2), members(60'000, 55'001), 1,
       "Assem1 \"A\": 60000 bytes",
       "pramo-eds: old.eds: its layout was cut at its bounds, so what lies past them was not "
       "compared: the files may differ there\n"},
  };
  fixtures::WorkDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fixtures::writeFile("old.eds", c.before);
    fixtures::writeFile("new.eds", c.after);
    for (const char* form : {"", " --csv", " -q"}) {
      SCOPED_TRACE(form);
      const fixtures::Outcome shown =
          fixtures::runProgram(PRAMO_EDS_EXE, std::string("--diff old.eds new.eds") + form, true);
      EXPECT_EQ(shown.exitCode, c.exitCode);
      if (*form != ' ') {
        EXPECT_EQ(shown.output.substr(0, c.output.size()), c.output) << shown.output;
      }
      EXPECT_NE(shown.errors.find(c.note), std::string::npos) << shown.errors;
    }
  }
}

#ifndef _WIN32  // fork and setrlimit
// Two files of 15 MB that differ in each of 450,000 [Device] keys: --diff lists the first
// changes and counts the rest, in at most about twice the memory that --check of one takes.
TEST(EdsDiff, MemoryStaysWithinTwiceThatOfTheCheck) {
  if (fixtures::sanitized) GTEST_SKIP() << fixtures::sanitizedSkip;
  const auto file = [](char value) {
    std::string text = "[File]\n[Device]\n";
    for (int i = 0; i < 450'000; ++i)
      text += "Key" + std::to_string(i) + " = \"" + std::string(12, value) + std::to_string(i) +
              "\";\n";
    return text;
  };
  ASSERT_GT(file('a').size(), 15'000'000u);
  constexpr unsigned long limit = 256ul << 20;
  const long checked = fixtures::peakOf(limit, [&] {
    const std::string text = file('a');
    eds::Document document;
    eds::check(text, nullptr, eds::Placeholders::pass, &document);
    return true;
  });
  const long compared = fixtures::peakOf(limit, [&] {
    const std::string texts[2] = {file('a'), file('b')};
    eds::Document documents[2];
    for (int i = 0; i < 2; ++i)
      eds::check(texts[i], nullptr, eds::Placeholders::pass, &documents[i]);
    const eds::Diff diff = eds::compare(documents[0], documents[1]);
    std::ostringstream text;
    eds::printDiff(text, diff);
    std::ostream sink(nullptr);
    eds::printDiffCsv(sink, diff);
    const std::string shown = text.str();
    return shown.find("[Device]: 450000 keys changed\n") != std::string::npos &&
           shown.find("  440000 more changes not shown\n") != std::string::npos;
  });
  ASSERT_GT(checked, 0);
  ASSERT_GT(compared, 0) << "the diff failed or did not count the changes";
  EXPECT_LT(compared, checked * 2 + 16 * 1024)
      << "check " << checked / 1024 << " MiB, diff " << compared / 1024 << " MiB";
  std::printf("check: peak RSS %ld MiB, diff: %ld MiB\n", checked / 1024, compared / 1024);
}
#endif

}  // namespace
