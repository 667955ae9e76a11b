#include "checker/eds_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "checker/eds_checker.h"
#include "fixtures.h"
#include "generator/eds_creator.h"

namespace {

namespace fs = std::filesystem;
using fixtures::param;

eds::Layout layoutOf(std::string_view text) {
  eds::Problems problems;
  return eds::layout(eds::read(text, problems), problems);
}

std::string printed(const eds::Layout& layout) {
  std::ostringstream out;
  eds::printLayout(out, layout);
  return out.str();
}

std::string csv(const eds::Layout& layout) {
  std::ostringstream out;
  eds::printCsv(out, layout);
  return out.str();
}

std::string golden(const char* name) {
  return fixtures::readFile(fs::path(PRAMO_SOURCE_DIR) / "tests" / "golden" / name);
}

// Of a member: "byte.bit+bits type reference name", with "?" for what is unknown.
std::string row(const eds::Member& member) {
  const auto known = [](const std::optional<long long>& v) {
    return v ? std::to_string(*v) : std::string("?");
  };
  const auto offset = member.offset;
  return (offset ? std::to_string(*offset / 8) + "." + std::to_string(*offset % 8) : "?") + "+" +
         known(member.bits) + " " + std::string(member.type) + " " + member.reference + " " +
         member.name;
}

std::vector<std::string> rows(const eds::Assembly& assembly) {
  std::vector<std::string> out;
  for (const eds::Member& member : assembly.members) out.push_back(row(member));
  return out;
}

TEST(EdsLayout, GoldenFilesPlaceEveryMember) {
  const auto all = layoutOf(golden("all.eds"));
  ASSERT_EQ(all.assemblies.size(), 2u);
  const eds::Assembly& in = all.assemblies[0];
  const eds::Assembly& out = all.assemblies[1];
  EXPECT_EQ(in.key, "Assem100");
  EXPECT_EQ(in.name, "Pramo to PLC");
  EXPECT_EQ(in.bits, 166 * 8);
  ASSERT_EQ(in.members.size(), 41u);
  EXPECT_EQ(row(in.members[0]), "0.0+32 REAL Param3 ADC Value");
  EXPECT_EQ(row(in.members[35]), "140.0+16 UINT Param38 Parameter Set");
  EXPECT_EQ(row(in.members[36]), "142.0+64 ULINT Param96 Object_Read_Answer");
  EXPECT_EQ(row(in.members[37]), "150.0+32 UDINT Param98 Object_Write_Answer");
  EXPECT_EQ(row(in.members[40]), "162.0+32 UDINT Param44 Meas Values Status");
  EXPECT_EQ(in.members[0].help, "Name2");
  EXPECT_EQ(out.key, "Assem101");
  EXPECT_EQ(out.bits, 44 * 8);
  EXPECT_EQ(rows(out).front(), "0.0+32 REAL Param34 Limit Value 1");
  EXPECT_EQ(rows(out).back(), "40.0+32 UDINT Param42 Control Word");

  EXPECT_EQ(
      printed(layoutOf(golden("short.eds"))),
      "Assem100 \"Pramo to PLC\": 6 bytes: 3 INT, not a whole number of DINT\n"
      "  byte   bit  bits  INT      type   member   name           help\n"
      "     0     0    16  Data[0]  UINT   Param38  Parameter Set\n"
      "     2*    0    32  Data[1]  UDINT  Param42  Control Word\n"
      "  * byte offset not a multiple of the member's size: a PLC structure listing the members "
      "would not overlay it\n"
      "\n"
      "Assem101 \"PLC to Pramo\": 8 bytes: 4 INT, 2 DINT\n"
      "  byte  bit  bits  DINT        type   member   name            help\n"
      "     0    0    16  Data[0]     UINT   Param38  Parameter Set\n"
      "     2    0    16  Data[0].16  UINT   Param41  Fieldbus Flags\n"
      "     4    0    32  Data[1]     UDINT  Param42  Control Word\n"
      "\n"
      "Byte order: little-endian (CIP), the low byte first\n");
  EXPECT_EQ(printed(layoutOf(golden("none.eds"))),
            "Assem100 \"Pramo to PLC\": 0 bytes\n\nAssem101 \"PLC to Pramo\": 0 bytes\n\n"
            "Byte order: little-endian (CIP), the low byte first\n");
}

TEST(EdsLayout, PublicFormatExample) {
  const auto layout =
      layoutOf(fixtures::readFile(fs::path(PRAMO_SOURCE_DIR) / "tests/data/full_example.eds"));
  EXPECT_EQ(
      printed(layout),
      "Assem1 \"Status\": 2 bytes: 1 INT, not a whole number of DINT\n"
      "  byte  bit  bits  INT        type  member  name    help\n"
      "     0    0     1  Data[0].0  BOOL  Param6  Enable\n"
      "     0    1     7  Data[0].1\n"
      "     1    0     8  Data[0].8\n"
      "\n"
      "Assem100 \"Inputs\": 10 bytes: 5 INT, not a whole number of DINT\n"
      "  byte   bit  bits  INT      type   member  name      help\n"
      "     0     0    16  Data[0]         Assem1  Status\n"
      "     2*    0    32  Data[1]  REAL   Param3  Setpoint\n"
      "     6*    0    32  Data[3]  UDINT  Param1  RPI       Requested packet interval\n"
      "  * byte offset not a multiple of the member's size: a PLC structure listing the members "
      "would not overlay it\n"
      "\n"
      "Assem150 \"Outputs\": 6 bytes: 3 INT, not a whole number of DINT\n"
      "  byte   bit  bits  INT      type  member  name      help\n"
      "     0     0    16  Data[0]  UINT  Param2  Mode      Operating mode\n"
      "     2*    0    32  Data[1]  REAL  Param3  Setpoint\n"
      "  * byte offset not a multiple of the member's size: a PLC structure listing the members "
      "would not overlay it\n"

      "\n"
      "Assem151 \"Heartbeat\": 0 bytes\n"
      "\n"
      "Connection1 \"Exclusive Owner\": class 1, cyclic, exclusive owner\n"
      "  O->T (Output): instance 150 (Assem150), 6 bytes, 32-bit run/idle header, Forward Open "
      "size "
      "12 bytes; point-to-point, RPI 10000 us (Param1: 1000 to 1000000 us)\n"
      "  T->O (Input): instance 100 (Assem100), 10 bytes (Param7), pure data, Forward Open size 12 "
      "bytes; multicast or point-to-point, RPI 10000 us (Param1: 1000 to 1000000 us)\n"
      "  configuration: instance 1, 0 bytes\n"
      "\n"
      "Connection2 \"Input Only\": class 1, cyclic or change of state, input only\n"
      "  O->T (Output): instance 151 (Assem151), 0 bytes, heartbeat, Forward Open size 2 bytes; "
      "point-to-point, RPI 10000 us (Param1: 1000 to 1000000 us)\n"
      "  T->O (Input): instance 100 (Assem100), 10 bytes, pure data, Forward Open size 12 bytes; "
      "multicast or point-to-point, RPI 10000 us (Param1: 1000 to 1000000 us)\n"
      "  configuration: instance 1, 0 bytes\n"
      "\n"
      "Generic module for Connection1 \"Exclusive Owner\":\n"
      "  Input (T->O): Assembly Instance 100, 10 bytes = 5 INT, modeless (pure data), multicast or "
      "point-to-point\n"
      "  Output (O->T): Assembly Instance 150, 6 bytes = 3 INT, 32-bit run/idle header, "
      "point-to-point\n"
      "  Configuration: Assembly Instance 1, 0 bytes\n"
      "  RPI: 10 ms (1 to 1000 ms); timeout multiplier: the scanner's choice (x4: the connection "
      "times out after 40 ms)\n"
      "  Logix, in elements: Comm Format Data - INT; Input Size 5 (16-bit), Output Size 3 "
      "(16-bit), "
      "Configuration Size 0 (8-bit)\n"
      "  CODESYS, TwinCAT, Sysmac, in bytes: Input 10, Output 6, Configuration 0\n"
      "  Wire sizes of the Forward Open, not to be typed: T->O 12 bytes, O->T 12 bytes\n"
      "  Electronic Keying: Vendor 1234, Product Type 12, Product Code 256, Revision 3.17\n"
      "\n"
      "Generic module for Connection2 \"Input Only\":\n"
      "  Input (T->O): Assembly Instance 100, 10 bytes = 5 INT, modeless (pure data), multicast or "
      "point-to-point\n"
      "  Output (O->T): Assembly Instance 151, 0 bytes = 0 INT, heartbeat, point-to-point\n"
      "  Configuration: Assembly Instance 1, 0 bytes\n"
      "  RPI: 10 ms (1 to 1000 ms); timeout multiplier: the scanner's choice (x4: the connection "
      "times out after 40 ms)\n"
      "  Logix, in elements: Comm Format Data - INT; Input Size 5 (16-bit), Output Size 0 "
      "(16-bit), "
      "Configuration Size 0 (8-bit)\n"
      "  CODESYS, TwinCAT, Sysmac, in bytes: Input 10, Output 0, Configuration 0\n"
      "  Wire sizes of the Forward Open, not to be typed: T->O 12 bytes, O->T 2 bytes\n"
      "  Electronic Keying: Vendor 1234, Product Type 12, Product Code 256, Revision 3.17\n"
      "\n"
      "Byte order: little-endian (CIP), the low byte first\n");
  ASSERT_EQ(layout.connections.size(), 2u);
  const eds::Connection& owner = layout.connections[0];
  EXPECT_EQ(owner.transport, 0x04010002u);
  EXPECT_EQ(owner.toTarget.format, eds::runIdleHeader);
  EXPECT_EQ(owner.toOriginator.format, eds::pureData);
  EXPECT_EQ(layout.connections[1].toTarget.format, eds::heartbeat);
  EXPECT_TRUE(eds::warnings(layout).empty());
}

// Members of every kind; an unknown size leaves every later offset unknown.
TEST(EdsLayout, PlacesMembersBitByBit) {
  const std::string text = "[Params]\n" + param(1, "0xC1", 1, "Flag") +
                           param(2, "0xC6", 1, "Mode", "3 bits") + param(3, "0xC7", 2, "Count") +
                           "[Assembly]\n"
                           "  Assem1 = \"Inner\",,,0x0000,,, 8,Param2, 8,Param2;\n"
                           "  Assem2 = \"Outer\",,,0x0000,,,\n"
                           "    1,Param1,\n"   // a bit
                           "    3,Param2,\n"   // unaligned, narrower than its Param
                           "    4,,\n"         // padding to the byte
                           "    ,Param3,\n"    // sized by its Param only
                           "    ,Assem1,\n"    // sized by the nested assembly
                           "    16,Assem1,\n"  // sized as written
                           "    ,Param9,\n"    // names nothing: size unknown
                           "    8,Param1;\n"   // known size, unknown offset
                           "  Assem3 = \"Loop\",,,0x0000,,, ,Assem3;\n";
  const auto layout = layoutOf(text);
  ASSERT_EQ(layout.assemblies.size(), 3u);
  EXPECT_EQ(
      rows(layout.assemblies[1]),
      (std::vector<std::string>{"0.0+1 BOOL Param1 Flag", "0.1+3 USINT Param2 Mode", "0.4+4   ",
                                "1.0+16 UINT Param3 Count", "3.0+16  Assem1 Inner",
                                "5.0+16  Assem1 Inner", "7.0+?  Param9 ", "?+8 BOOL Param1 Flag"}));
  EXPECT_EQ(layout.assemblies[1].members[1].help, "3 bits");
  EXPECT_EQ(layout.assemblies[1].bits, std::nullopt);
  EXPECT_EQ(rows(layout.assemblies[2]), std::vector<std::string>{"0.0+?  Assem3 Loop"});
  const std::string shown = printed(layout);
  EXPECT_NE(shown.find("Assem2 \"Outer\": ? bytes\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\n     ?     ?     8  ?          BOOL   Param1  Flag\n"), std::string::npos)
      << shown;
}

TEST(EdsLayout, CsvQuotesWhatNeedsIt) {
  const std::string text = "[Params]\n" + param(1, "0xCA", 4, "Speed, max", "in \\\"m/s\\\"") +
                           param(2, "0xC8", 4, "C:\\\\path", "two\\nlines") +
                           "[Assembly]\n"
                           "  Assem7 = \"A\",,,0x0000,,, ,Param1, 8,, ,Param2, ,Param9;\n";
  EXPECT_EQ(csv(layoutOf(text)),
            "assembly,instance,byte,bit,bits,type,member,name,help,comm_format,data\r\n"
            "Assem7,7,0,0,32,REAL,Param1,\"Speed, max\",\"in \\\"\"m/s\\\"\"\",SINT,Data[0]\r\n"
            "Assem7,7,4,0,8,,,,,SINT,Data[4]\r\n"
            "Assem7,7,5,0,32,UDINT,Param2,C:\\\\path,two\\nlines,SINT,Data[5]\r\n"
            "Assem7,7,9,0,,,Param9,,,SINT,Data[9]\r\n");
  // The table shows such texts as the file writes them, as the CSV does.
  EXPECT_NE(printed(layoutOf(text)).find("Speed, max  in \\\"m/s\\\"\n"), std::string::npos);
}

// A name or help text that a spreadsheet would take for a formula stays a text cell.
TEST(EdsLayout, CsvKeepsFormulasText) {
  const struct {
    const char* name;
    const char* cell;
  } cases[] = {
      {"=1+2", "'=1+2"}, {"@SUM(A1)", "'@SUM(A1)"}, {"+1", "'+1"},  {"-1", "'-1"}, {"\\tx", "\\tx"},
      {"\\rx", "\\rx"},  {"=a,b", "\"'=a,b\""},     {"a=1", "a=1"}, {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "[Params]\n" + param(1, "0xC8", 4, c.name, "") +
                             "[Assembly]\n  Assem1 = \"A\",,,0x0000,,,,Param1;\n";
    EXPECT_EQ(csv(layoutOf(text)),
              std::string("assembly,instance,byte,bit,bits,type,member,name,help,comm_format,"
                          "data\r\nAssem1,1,0,0,32,UDINT,Param1,") +
                  c.cell + ",,DINT,Data[0]\r\n");
  }
}

// Where the sizes fit no word, the comm format is SINT, and a bit or a member inside an element
// has its bit.
TEST(EdsLayout, GivesEachMemberItsElementOfTheCommFormat) {
  const std::string text =
      "[Params]\n" + param(1, "0xC6", 1, "Byte") + param(2, "0xC1", 1, "Flag") +
      "[Assembly]\n"
      "  Assem1 = \"In\",,,0x0000,,, 8,Param1, 1,Param2, 7,, 8,Param1;\n"
      "  Assem2 = \"Out\",,,0x0000,,, 8,Param1;\n"
      "  Assem3 = \"Words\",,,0x0000,,, 8,Param1, 1,Param2, 7,, ,Param1, 8,;\n"
      "[Connection Manager]\n"
      "  Connection1 = 0x04010002, 0x44640405, 2500, 1, Assem2, 2500, 3, Assem1, ,, ,, "
      "\"Owner\", \"\", \"20 04 24 05 2C 02 2C 01\";\n";
  const std::string shown = printed(layoutOf(text)) + csv(layoutOf(text));
  for (const char* line : {
           "Assem1 \"In\": 3 bytes: not a whole number of INT or DINT\n"
           "  byte  bit  bits  SINT       type   member  name  help\n"
           "     0    0     8  Data[0]    USINT  Param1  Byte\n"
           "     1    0     1  Data[1].0  BOOL   Param2  Flag\n"
           "     1    1     7  Data[1].1\n"
           "     2    0     8  Data[2]    USINT  Param1  Byte\n",
           "Assem2 \"Out\": 1 byte: not a whole number of INT or DINT\n",
           "  byte  bit  bits  DINT        type   member  name  help\n"
           "     0    0     8  Data[0]     USINT  Param1  Byte\n"
           "     1    0     1  Data[0].8   BOOL   Param2  Flag\n",
           "Generic module for Connection1 \"Owner\":\n"
           "  Input (T->O): Assembly Instance 1, 3 bytes = 3 SINT, modeless (pure data), multicast "
           "or "
           "point-to-point\n"
           "  Output (O->T): Assembly Instance 2, 1 byte = 1 SINT, 32-bit run/idle header, "
           "point-to-point\n"
           "  Configuration: Assembly Instance 5, 0 bytes\n"
           "  RPI: 2.5 ms; timeout multiplier: the scanner's choice (x4: the connection times out "
           "after 10 ms)\n"
           "  Logix, in elements: Comm Format Data - SINT; Input Size 3 (8-bit), Output Size 1 "
           "(8-bit), Configuration Size 0 (8-bit)\n"
           "  CODESYS, TwinCAT, Sysmac, in bytes: Input 3, Output 1, Configuration 0\n"
           "  Wire sizes of the Forward Open, not to be typed: T->O 5 bytes, O->T 7 bytes\n"
           "  Electronic Keying: Vendor ?, Product Type ?, Product Code ?, Revision ?.?\n"
           "\n"
           "Byte order",
           "\r\nAssem1,1,1,0,1,BOOL,Param2,Flag,,SINT,Data[1].0\r\n",
       })
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\nin:\n" << shown;
}

// A size of one byte says so, in the singular, in every report.
TEST(EdsLayout, OneByteIsOneByte) {
  const std::string text =
      std::string(fixtures::fileAndDevice) + "[Device Classification]\n  Class1 = EtherNetIP;\n" +
      "[Params]\n" + param(1, "0xC6", 2, "Byte") + param(2, "0xC6", 1, "Byte") +
      param(3, "0xC7", 2, "Two", "", "1") +
      "[Assembly]\n"
      "  Assem1 = \"One\",,2,0x0000,,, 8,Param2;\n"
      "  Assem2 = \"Nine\",,2,0x0000,,, 8,Param2, 1,;\n"
      "[Connection Manager]\n"
      "  Connection1 = 0x04010002, 0x44640005, 10000, Param3, Assem2, 10000, 2, Assem1, ,, ,, "
      "\"Owner\", \"\", \"20 04 24 05 2C 01 2C 01\";\n";
  eds::Layout layout;
  std::string shown;
  for (const eds::Problem& problem : eds::check(text, &layout)) shown += problem.message + "\n";
  shown += printed(layout);
  for (const char* line :
       {"Param1: the data size 2 does not match USINT (0xC6), which takes 1 byte\n",
        "Assem1's size of 2 bytes does not match its members, which add up to 1 byte\n",
        "Assem2's size of 2 bytes does not match its members, which add up to 1 byte and 1 bit\n",
        "Param3's default of 1 byte, Connection1's O->T size, does not match Assem2, whose "
        "members add up to 1 byte and 1 bit\n",
        "Connection1's T->O size of 2 bytes does not match Assem1, whose members add up to 1 "
        "byte\n",
        "Assem1 \"One\": 1 byte: not a whole number of INT or DINT\n",
        "  O->T (Output): instance 1 (Assem2), 1 byte (Param3), pure data, Forward Open size 3 "
        "bytes;",
        "  Output (O->T): Assembly Instance 1, 1 byte = 1 SINT, modeless (pure data)"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\nin:\n" << shown;
  EXPECT_EQ(shown.find(" 1 bytes"), std::string::npos) << shown;
}

// Control bytes of a file's texts reach no output raw: the tables and the CSV write them as the
// file does.
TEST(EdsLayout, WritesControlBytesAsTheFileDoes) {
  const std::string name = "Gross\\x1B]0;PWNED\\x07\\x1B[2J Value";
  const std::string text = "[Params]\n" + param(1, "0xCA", 4, name, "two\\nlines") +
                           "[Assembly]\n  Assem1 = \"A\\x1B[2J\",,,0x0000,,,,Param1;\n"
                           "[Connection Manager]\n  Connection1 = 0x04010002, 0x44640405, "
                           "10000, 4, Assem1\x1B[2J, 10000, 4, Assem1, ,, ,, \"O\\x1B\", \"\", "
                           "\"20 04 24 05 2C 01 2C 01\";\n";
  const eds::Layout layout = layoutOf(text);
  for (const std::string& shown : {printed(layout), csv(layout)}) {
    EXPECT_EQ(shown.find_first_of(std::string("\x1B\x07", 2)), std::string::npos) << shown;
    EXPECT_NE(shown.find(name), std::string::npos) << shown;
    EXPECT_NE(shown.find("two\\nlines"), std::string::npos) << shown;
  }
  EXPECT_NE(csv(layout).find(",Param1," + name + ",two\\nlines,DINT,Data[0]\r\n"),
            std::string::npos)
      << csv(layout);
  EXPECT_NE(printed(layout).find("(Assem1\\x1B[2J)"), std::string::npos) << printed(layout);
}

// Assemblies nesting each other: a deep chain is walked without the call stack, a loop is
// named, and sizes past the bound are reported rather than added up.
TEST(EdsLayout, BoundsNestingAndSizes) {
  constexpr int depth = 50'000;  // 1.4 MB; recursion took more stack than Windows gives
  std::string chain = "[Params]\n" + param(1, "0xC8", 4, "P", "") + "[Assembly]\n";
  for (int n = 1; n < depth; ++n)
    chain += "  Assem" + std::to_string(n) + " = \"A\",,,0x0000,,,,Assem" + std::to_string(n + 1) +
             ";\n";
  chain += "  Assem" + std::to_string(depth) + " = \"A\",,,0x0000,,,,Param1;\n";
  eds::Layout layout;
  const eds::Problems problems = eds::check(chain, &layout);
  ASSERT_EQ(layout.assemblies.size(), static_cast<std::size_t>(depth));
  for (const eds::Assembly& assembly : layout.assemblies) ASSERT_EQ(assembly.bits, 32);
  for (const eds::Problem& problem : problems)
    EXPECT_EQ(problem.message.find("Assem"), std::string::npos) << problem.message;

  const std::string huge = "4294967295";
  const struct {
    const char* label;
    std::string assemblies;
    std::vector<std::string> problems;  // "line: message" of each on an assembly
  } cases[] = {
      {"a loop of two",
       "  Assem1 = \"A\",,,0x0000,,,,Assem2;\n  Assem2 = \"B\",,,0x0000,,,,Assem1;\n",
       {"5: Assem1 contains itself through Assem2"}},
      {"itself", "  Assem1 = \"A\",,,0x0000,,,,Assem1;\n", {"4: Assem1 contains itself"}},
      {"a long loop",
       "  Assem1 = \"A\",,,0x0000,,,,Assem2;\n  Assem2 = \"B\",,,0x0000,,,,Assem3;\n"
       "  Assem3 = \"C\",,,0x0000,,,,Assem4;\n  Assem4 = \"D\",,,0x0000,,,,Assem5;\n"
       "  Assem5 = \"E\",,,0x0000,,,,Assem1;\n",
       {"8: Assem1 contains itself through Assem2, Assem3, Assem4 and 1 more"}},
      {"members past the bound",
       "  Assem1 = \"A\",,,0x0000,,," + huge + ",Param1," + huge + ",Param1;\n",
       {"4: Assem1's members add up to more than 65535 bytes, more than an assembly holds"}},
      {"nested past the bound",
       "  Assem1 = \"A\",,,0x0000,,,262144,Param1;\n"
       "  Assem2 = \"B\",,,0x0000,,,,Assem1,,Assem1,,Assem1;\n",
       {"5: Assem2's members add up to more than 65535 bytes, more than an assembly holds"}},
      {"a size past the bound",
       "  Assem1 = \"A\",,65536,0x0000,,;\n",
       {"4: Assem1's size of 65536 bytes is more than 65535, the most an assembly holds"}},
      {"at the bound",
       "  Assem1 = \"A\",,65535,0x0000,,;\n  Assem2 = \"B\",,,0x0000,,,,Assem1;\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string text =
        "[Params]\n" + param(1, "0xC8", 4, "P", "") + "[Assembly]\n" + c.assemblies;
    const eds::Problems found = eds::check(text, &layout);
    std::vector<std::string> onAssemblies;
    for (const eds::Problem& problem : found)
      if (problem.message.find("Assem") != std::string::npos)
        onAssemblies.push_back(std::to_string(problem.line) + ": " + problem.message);
    EXPECT_EQ(onAssemblies, c.problems);
    for (const eds::Assembly& assembly : layout.assemblies) {
      EXPECT_LE(assembly.bits.value_or(0), eds::maxAssemblyBytes * 8);
      for (const eds::Member& member : assembly.members) EXPECT_GE(member.offset.value_or(0), 0);
    }
    EXPECT_EQ(printed(layout).find_first_of("-"), printed(layout).find("-endian"))
        << printed(layout);
  }
}

TEST(EdsLayout, DecodesTheConnectionFields) {
  const struct {
    const char* label;
    std::string fields;  // of Connection1
    std::string shown;   // its lines
  } cases[] = {
      {"class 0, zero length, 16-bit segments",
       "0x01010001, 0x44240105, 5000, 4, Assem1, 2000, 8, Assem2, ,, 3, Assem9, \"C\", \"\","
       "\"20 04 25 00 01 01 2D 00 96 00 2C 64\"",
       "Connection1 \"C\": class 0, cyclic, listen only\n"
       "  O->T (Output): instance 150 (Assem1), 4 bytes, zero length, Forward Open size 4 bytes; "
       "point-to-point, RPI 5000 us\n"
       "  T->O (Input): instance 100 (Assem2), 8 bytes, pure data, Forward Open size 8 bytes; "
       "multicast, "
       "RPI 2000 us\n"
       "  configuration: instance 257, 3 bytes\n"
       "\n"
       "Generic module for Connection1 \"C\":\n"
       "  Input (T->O): Assembly Instance 100, 8 bytes = 2 DINT, modeless (pure data), multicast\n"
       "  Output (O->T): Assembly Instance 150, 4 bytes = 1 DINT, zero length, point-to-point\n"
       "  Configuration: Assembly Instance 257, 3 bytes\n"
       "  RPI: Input 2 ms, Output 5 ms; timeout multiplier: the scanner's choice (x4: the "
       "connection times out after 8 ms)\n"
       "  Logix, in elements: Comm Format Data - DINT; Input Size 2 (32-bit), Output Size 1 "
       "(32-bit), Configuration Size 3 (8-bit)\n"
       "  CODESYS, TwinCAT, Sysmac, in bytes: Input 8, Output 4, Configuration 3\n"
       "  Wire sizes of the Forward Open, not to be typed: T->O 8 bytes, O->T 4 bytes\n"
       "  Electronic Keying: Vendor ?, Product Type ?, Product Code ?, Revision ?.?\n"
       "\n"
       "Byte order: little-endian (CIP), the low byte first\n"},
      {"a path that is no list of bytes, fields that are no numbers",
       "x, 0x00000000, Param4, y, , , Param4, , ,, Param4, , \"D\", \"\", \"20 04 24 01 [Param4]\"",
       "Connection1 \"D\": ?\n"
       "  O->T (Output): instance ?, ? bytes, pure data, Forward Open size ? bytes; RPI 7 us "
       "(Param4)\n"
       "  T->O (Input): instance ?, 7 bytes (Param4), pure data, Forward Open size ? bytes; RPI ? "
       "us\n"
       "  configuration: instance 1, 7 bytes (Param4)\n"
       "\n"
       "Generic module for Connection1 \"D\":\n"
       "  Input (T->O): Assembly Instance ?, 7 bytes = 7 SINT, modeless (pure data)\n"
       "  Output (O->T): Assembly Instance ?, ? bytes, modeless (pure data)\n"
       "  Configuration: Assembly Instance 1, 7 bytes\n"
       "  RPI: Input ? ms, Output 0.007 ms; timeout multiplier: the scanner's choice\n"
       "  Logix, in elements: Comm Format Data - SINT; Input Size 7 (8-bit), Output Size ? "
       "(8-bit), Configuration Size 7 (8-bit)\n"
       "  CODESYS, TwinCAT, Sysmac, in bytes: Input 7, Output ?, Configuration 7\n"
       "  Wire sizes of the Forward Open, not to be typed: T->O ? bytes, O->T ? bytes\n"
       "  Electronic Keying: Vendor ?, Product Type ?, Product Code ?, Revision ?.?\n"
       "\n"
       "Byte order: little-endian (CIP), the low byte first\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto layout = layoutOf("[Params]\n" + param(4, "0xC7", 2, "Seven", "", "7") +
                                 "[Connection Manager]\n  Connection1 = " + c.fields + ";\n");
    EXPECT_EQ(printed(layout), c.shown);
  }
}

// Runs against the simulator with the project's own template pieces.
class EdsLayoutRun : public ::testing::Test {
 protected:
  // The run's own warnings only, not those of the shipped placeholder identity.
  void SetUp() override { fixtures::ownIdentity(); }

  eds::Layout run(const std::string& selection) {
    device.sim.setObject(0x4C00, 40, selection);
    fixtures::StatusLog status;
    const RunResult result =
        EDSCreator(fixtures::tcp()).create_eds(device.address().c_str(), status);
    EXPECT_EQ(result.outcome, Outcome::success);
    warnings = result.warnings;
    eds::Layout layout;
    EXPECT_EQ(eds::checkFile(eds_paths::edsFile, &layout).firstFault(), nullptr);
    return layout;
  }

  fixtures::WorkDir dir;
  fixtures::LoopbackDevice device;
  std::vector<std::string> warnings;  // of the last run
};

TEST_F(EdsLayoutRun, MemberSumsAgreeWithTheConnectionSizes) {
  for (const std::string& chosen :
       {std::string(44, '1'), fixtures::selection({0, 36, 37, 43}),
        fixtures::selection({35, 40, 41}), fixtures::selection({38, 39, 40}),
        fixtures::selection({0}), std::string(44, '0')}) {
    SCOPED_TRACE(chosen);
    const eds::Layout layout = run(chosen);
    ASSERT_EQ(layout.connections.size(), 1u);
    const eds::Connection& connection = layout.connections[0];
    for (const eds::Direction* side : {&connection.toTarget, &connection.toOriginator}) {
      const eds::Assembly* assembly = eds::findAssembly(layout, side->assembly);
      ASSERT_NE(assembly, nullptr);
      EXPECT_EQ(assembly->key, "Assem" + std::to_string(side->instance.value_or(0)));
      ASSERT_TRUE(side->bytes && assembly->bits);
      EXPECT_EQ(*side->bytes * 8, *assembly->bits);
    }
  }
}

TEST_F(EdsLayoutRun, ShippedConnectionAsAScannerOpensIt) {
  const std::string shown = printed(run(std::string(44, '1')));
  const std::string connection = shown.substr(shown.find("Connection1"));
  EXPECT_EQ(
      connection,
      "Connection1 \"Exclusive Owner\": class 1, cyclic, exclusive owner\n"
      "  O->T (Output): instance 101 (Assem101), 44 bytes (Param101), 32-bit run/idle header, "
      "Forward Open size 50 bytes; point-to-point, RPI 10000 us (Param1: 2000 to 3200000 us)\n"
      "  T->O (Input): instance 100 (Assem100), 166 bytes (Param100), pure data, Forward Open size "
      "168 bytes; multicast or point-to-point, RPI 10000 us (Param1: 2000 to 3200000 us)\n"
      "  configuration: instance 102, 0 bytes\n"
      "\n"
      "Generic module for Connection1 \"Exclusive Owner\":\n"
      "  Input (T->O): Assembly Instance 100, 166 bytes = 83 INT, modeless (pure data), multicast "
      "or "
      "point-to-point\n"
      "  Output (O->T): Assembly Instance 101, 44 bytes = 22 INT, 32-bit run/idle header, "
      "point-to-point\n"
      "  Configuration: Assembly Instance 102, 0 bytes\n"
      "  RPI: 10 ms (2 to 3200 ms); timeout multiplier: the scanner's choice (x4: the connection "
      "times out after 40 ms)\n"
      "  Logix, in elements: Comm Format Data - INT; Input Size 83 (16-bit), Output Size 22 "
      "(16-bit), Configuration Size 0 (8-bit)\n"
      "  CODESYS, TwinCAT, Sysmac, in bytes: Input 166, Output 44, Configuration 0\n"
      "  Wire sizes of the Forward Open, not to be typed: T->O 168 bytes, O->T 50 bytes\n"
      "  Electronic Keying: Vendor 1234, Product Type 43, Product Code 1, Revision 1.1\n"
      "\n"
      "Byte order: little-endian (CIP), the low byte first\n");
  // All 44 channels put 9 members at odd offsets (5 in, 4 out): the run says so, and nothing else.
  ASSERT_EQ(warnings.size(), 1u) << testing::PrintToString(warnings);
  EXPECT_EQ(warnings[0].rfind(eds_paths::edsFile.string() +
                                  ": warning: 9 members sit at byte offsets a Logix or "
                                  "NJ structure cannot overlay; use --plc",
                              0),
            0u)
      << warnings[0];
}

// What a generic module's connection dialog asks for: the sizes in INT and DINT, the members a
// PLC structure would not overlay, the RPI range, the directions in its words, the byte order;
// and in a block of the dialogs' own words the instances, the sizes in bytes and in the unit of
// the comm format that fits both directions, the real-time formats and connection types, the RPI
// in ms, the timeout multiplier, the Logix fields, the byte counts, the Forward Open's wire sizes
// marked as such, the keying; each member's element of that unit.
TEST_F(EdsLayoutRun, GivesWhatAGenericModuleAsksFor) {
  const std::string note =
      "  * byte offset not a multiple of the member's size: a PLC structure listing the members "
      "would not overlay it\n";
  // The block of a connection whose T->O and O->T carry `in` and `out` bytes, in `format`
  // elements of `unit` bytes.
  const auto module = [](const std::string& format, int unit, int in, int out) {
    const auto elements = [&](int bytes) {
      return std::to_string(bytes) + " bytes = " + std::to_string(bytes / unit) + " " + format;
    };
    const std::string bits = " (" + std::to_string(unit * 8) + "-bit)";
    return "\n\nGeneric module for Connection1 \"Exclusive Owner\":\n"
           "  Input (T->O): Assembly Instance 100, " +
           elements(in) +
           ", modeless (pure data), multicast or point-to-point\n"
           "  Output (O->T): Assembly Instance 101, " +
           elements(out) +
           ", 32-bit run/idle header, point-to-point\n"
           "  Configuration: Assembly Instance 102, 0 bytes\n"
           "  RPI: 10 ms (2 to 3200 ms); timeout multiplier: the scanner's choice (x4: the "
           "connection times out after 40 ms)\n"
           "  Logix, in elements: Comm Format Data - " +
           format + "; Input Size " + std::to_string(in / unit) + bits + ", Output Size " +
           std::to_string(out / unit) + bits +
           ", Configuration Size 0 (8-bit)\n"
           "  CODESYS, TwinCAT, Sysmac, in bytes: Input " +
           std::to_string(in) + ", Output " + std::to_string(out) +
           ", Configuration 0\n"
           "  Wire sizes of the Forward Open, not to be typed: T->O " +
           std::to_string(in + 2) + " bytes, O->T " + std::to_string(out + 6) +
           " bytes\n"
           "  Electronic Keying: Vendor 1234, Product Type 43, Product Code 1, Revision 1.1\n"
           "\nByte order";
  };
  const struct {
    const char* label;
    std::string selection;           // empty: the simulator's own
    std::vector<std::string> lines;  // of the text and the CSV
    int notes;                       // how many tables are marked
  } cases[] = {
      {"the simulator's file",
       "",
       {"Assem100 \"Pramo to PLC\": 42 bytes: 21 INT, not a whole number of DINT\n"
        "  byte   bit  bits  INT       type   member   name                 help\n",
        "    16     0    16  Data[8]   UINT   Param38  Parameter Set\n"
        "    18*    0    64  Data[9]   ULINT  Param96  Object_Read_Answer",
        "Assem101 \"PLC to Pramo\": 24 bytes: 12 INT, 6 DINT\n",
        "     2*    0    32  Data[1]   UDINT  Param97  Object_Read", module("INT", 2, 42, 24),
        "\r\nAssem100,100,18,0,64,ULINT,Param96,Object_Read_Answer,Answer of Pramo(Read) - "
        "Split in variables,INT,Data[9]\r\n"},
       2},
      {"all channels",
       std::string(44, '1'),
       {"   162*    0    32  Data[81]  UDINT  Param44  Meas Values Status",
        module("INT", 2, 166, 44)},
       2},
      {"aligned",
       fixtures::selection({0, 1, 38, 41}),
       {"Assem100 \"Pramo to PLC\": 12 bytes: 6 INT, 3 DINT\n"
        "  byte  bit  bits  DINT     type   member   name          help\n"
        "     0    0    32  Data[0]  REAL   Param3   ADC Value     ADC counts\n",
        "Assem101 \"PLC to Pramo\": 8 bytes: 4 INT, 2 DINT\n",
        "     8    0    32  Data[2]  UDINT  Param42  Control Word", module("DINT", 4, 12, 8),
        "\r\nAssem101,101,4,0,32,UDINT,Param42,Control Word,,DINT,Data[1]\r\n"},
       0},
      {"an odd number of INT",
       fixtures::selection({35, 38}),
       {"Assem100 \"Pramo to PLC\": 2 bytes: 1 INT, not a whole number of DINT\n",
        "Assem101 \"PLC to Pramo\": 6 bytes: 3 INT, not a whole number of DINT\n",
        module("INT", 2, 2, 6)},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (!c.selection.empty()) device.sim.setObject(0x4C00, 40, c.selection);
    fixtures::StatusLog status;
    ASSERT_EQ(EDSCreator(fixtures::tcp()).create_eds(device.address().c_str(), status).outcome,
              Outcome::success);
    eds::Layout layout;
    ASSERT_EQ(eds::checkFile(eds_paths::edsFile, &layout).firstFault(), nullptr);
    const std::string shown = printed(layout) + csv(layout);
    for (const std::string& line : c.lines)
      EXPECT_NE(shown.find(line), std::string::npos) << line << "\nin:\n" << shown;
    int notes = 0;
    for (auto at = shown.find(note); at != std::string::npos; at = shown.find(note, at + 1))
      ++notes;
    EXPECT_EQ(notes, c.notes) << shown;
    for (const char* line : {"\n  O->T (Output): instance 101 (Assem101), ",
                             "\n  T->O (Input): instance 100 (Assem100), ",
                             "RPI 10000 us (Param1: 2000 to 3200000 us)\n",
                             "\n\nByte order: little-endian (CIP), the low byte first\n"})
      EXPECT_NE(shown.find(line), std::string::npos) << line << "\nin:\n" << shown;
    const std::string rows = csv(layout);
    EXPECT_NE(rows.find("\r\nAssem101,101,0,0,"), std::string::npos) << rows;
  }
}

// Without output channels the shipped connection still declares the run/idle header for O->T.
TEST_F(EdsLayoutRun, WarnsOfAnEmptyOutputWithRunIdleHeader) {
  for (const std::string& chosen : {std::string(44, '0'), fixtures::selection({0, 43})}) {
    SCOPED_TRACE(chosen);
    const eds::Layout layout = run(chosen);
    const auto found = eds::warnings(layout);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].warning);
    EXPECT_EQ(found[0].message,
              "Connection1: O->T carries 0 data bytes but declares the 32-bit run/idle header, "
              "so a scanner's Forward Open asks for 6 bytes where an adapter that takes a 0-byte "
              "O->T as a heartbeat expects 2 and refuses it; declare the heartbeat format "
              "instead (connection parameters 0x44640305)");
    const std::string text = fixtures::readFile(eds_paths::edsFile);
    std::istringstream lines(text);
    std::string line;
    for (int n = 1; n <= found[0].line; ++n) std::getline(lines, line);
    EXPECT_NE(line.find("0x44640405"), std::string::npos) << line;
    // The run names the line in the piece that holds the connection, after the selection's own
    // warning where it selects no channel.
    ASSERT_FALSE(warnings.empty());
    const std::string third = fixtures::readFile(eds_paths::thirdPiece);
    eds::Problem inPiece = found[0];
    inPiece.line = fixtures::lineOf(third, "0x44640405");
    EXPECT_EQ(warnings.back(), eds::problemLine(eds_paths::thirdPiece.string(), inPiece));
    EXPECT_EQ(warnings.size(), chosen.find('1') == std::string::npos ? 2u : 1u);
  }
}

}  // namespace
