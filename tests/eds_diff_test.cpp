// What changed between two EDS files: files of runs against the simulator with object files,
// compared by pramo-eds --diff as the user runs it, and hand-written files for what a device
// cannot change.
#include "checker/eds_diff.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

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
  const fixtures::Outcome run = fixtures::runProgram(PRAMO_EDS_EXE, "--ip " + device.address());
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
       {"Assem100 \"Pramo to PLC\": 42 -> 46 bytes, 10 members moved, 1 added\n"
        "Assem101 \"PLC to Pramo\": 24 bytes, no change\n"
        "Connection1 \"Exclusive Owner\": 2 changes\n"
        "[File]: no change\n"
        "[Device]: no change\n\n"
        "Assem100 \"Pramo to PLC\"\n"
        "  Param3 \"ADC Value\": added at byte 0, REAL\n"
        "  Param5 \"Gross Value\": moved from byte 0 to byte 4\n",
        "  Param44 \"Meas Values Status\": moved from byte 38 to byte 42\n\n"
        "Connection1 \"Exclusive Owner\"\n"
        "  T->O: data size 42 -> 46 bytes\n"
        "  T->O: Forward Open size 44 -> 48 bytes\n"},
       {"Assem100,,Pramo to PLC,resized,42,0,46,0,,\r\n",
        "Assem100,Param3,ADC Value,added,,,0,0,,REAL\r\n",
        "Assem100,Param5,Gross Value,moved,0,0,4,0,REAL,REAL\r\n",
        "Connection1,T->O,,Forward Open size,44,0,48,0,,\r\n"}},
      {"a channel removed",
       fixtures::selection({0, 2, 3, 29, 30, 35, 36, 37, 38, 40, 41, 42, 43}),
       usual,
       false,
       1,
       {"Assem100 \"Pramo to PLC\": 46 -> 42 bytes, 10 members moved, 1 removed\n",
        "  Param3 \"ADC Value\": removed from byte 0, REAL\n"},
       {"Assem100,Param3,ADC Value,removed,0,0,,,REAL,\r\n"}},
      {"the 16-bit channel moved in front of 32-bit ones",
       usual,
       fixtures::selection({35, 36, 37, 38, 40, 41, 42, 43}),
       false,
       1,
       {"Assem100 \"Pramo to PLC\": 42 -> 26 bytes, 6 members moved, 4 removed\n"
        "Assem101 \"PLC to Pramo\": 24 bytes, no change\n",
        "  Param38 \"Parameter Set\": moved from byte 16 to byte 0\n"
        "  Param96 \"Object_Read_Answer\": moved from byte 18 to byte 2\n",
        "  Param33 \"IO Status HI\": removed from byte 12, UDINT\n"},
       {"Assem100,Param38,Parameter Set,moved,16,0,0,0,UINT,UINT\r\n",
        "Assem100,Param96,Object_Read_Answer,moved,18,0,2,0,ULINT,ULINT\r\n"}},
      {"the same selection twice",
       usual,
       usual,
       false,
       0,
       {"Assem100 \"Pramo to PLC\": 42 bytes, no change\n"
        "Assem101 \"PLC to Pramo\": 24 bytes, no change\n"
        "Connection1 \"Exclusive Owner\": no change\n"
        "[File]: no change\n"
        "[Device]: no change\n"},
       {}},
      {"a changed [Device] key",
       usual,
       usual,
       true,
       1,
       {"Connection1 \"Exclusive Owner\": no change\n"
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
      EXPECT_EQ(shown.output, c.lines.front());
    }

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
  const struct {
    const char* label;
    std::string arguments;
    int exitCode;
    std::string output;  // the start of it
    std::string errors;  // the start of it
  } cases[] = {
      {"problems in both", "--diff faulty.eds other.eds", 1,
       "Assem5 \"Five\": 3 -> 2 bytes, 1 member removed\n",
       "faulty.eds:1: error: the required section [File] is missing\n"},
      {"a file that cannot be read", "--diff faulty.eds missing.eds", 2, "",
       "faulty.eds:1: error: the required section [File] is missing\n"},
      {"one file", "--diff faulty.eds", 2, "", "pramo-eds: option '--diff' requires 2 arguments\n"},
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
  const struct {
    const char* label;
    std::string before, after;
    std::string shown;
  } cases[] = {
      {"a renamed and a retyped member, padding moved",
       params + "[Assembly]\n  Assem2 = \"In\",,,0x0000,,, ,Param1, 16,, ,Param2;\n",
       "[Params]\n" + param(1, "0xC8", 4, "Mode") + param(2, "0xC8", 4, "Counter") +
           "[Assembly]\n  Assem2 = \"In\",,,0x0000,,, ,Param1, 16,, ,Param2;\n",
       "Assem2 \"In\": 8 -> 10 bytes, 2 members moved, 1 retyped, 1 renamed\n"
       "[File]: no change\n"
       "[Device]: no change\n"
       "\n"
       "Assem2 \"In\"\n"
       "  Param1 \"Mode\": at byte 0: UINT -> UDINT\n"
       "  (padding): moved from byte 2 to byte 4\n"
       "  Param2 \"Counter\": moved from byte 4 to byte 6\n"
       "  Param2 \"Counter\": renamed from \"Count\"\n"
       "--\n"
       "assembly,member,name,change,old_byte,old_bit,new_byte,new_bit,old_type,new_type\r\n"
       "Assem2,,In,resized,8,0,10,0,,\r\n"
       "Assem2,Param1,Mode,retyped,0,0,0,0,UINT,UDINT\r\n"
       "Assem2,,,moved,2,0,4,0,,\r\n"
       "Assem2,Param2,Counter,moved,4,0,6,0,UDINT,UDINT\r\n"
       "Assem2,Param2,Counter,renamed,,,,,Count,Counter\r\n"},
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
       "--\n"
       "assembly,member,name,change,old_byte,old_bit,new_byte,new_bit,old_type,new_type\r\n"
       "Connection1,O->T,,Forward Open size,8,0,4,0,,\r\n"
       "Connection1,O->T,,format,,,,,32-bit run/idle header,heartbeat\r\n"
       "Connection1,O->T,,instance,,,,,1,3\r\n"
       "[Device],ProdName,,changed,,,,,\"\"\"Pramo\"\"\",\"\"\"Pra\\x1Bmo<0x9B>\"\"\"\r\n"},
      {"an assembly and a key added", "[Device]\n  ProdName = \"P\";\n",
       "[Device]\n  ProdName = \"P\";\n  Catalog = \"C\";\n[Assembly]\n  Assem3 = "
       "\"New\",,,0x0000,,, "
       "32,;\n",
       "Assem3 \"New\": added, 4 bytes\n"
       "[File]: no change\n"
       "[Device]: 1 key added\n"
       "\n"
       "[Device]\n"
       "  Catalog: added, \"C\"\n"
       "--\n"
       "assembly,member,name,change,old_byte,old_bit,new_byte,new_bit,old_type,new_type\r\n"
       "Assem3,,New,added,,,4,0,,\r\n"
       "[Device],Catalog,,added,,,,,,\"\"\"C\"\"\"\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(printed(c.before, c.after), c.shown);
  }
}

}  // namespace
