/*
 * Feeds whole EDS texts to eds::check() and files to eds::checkFile(), then compares the lines and
 * messages of the problems that come back. The table tests put one fault into a small body behind
 * the sound `head`, so a body line becomes a file line by adding headLines. Others cover what the
 * format allows, warnings, the order of problems, line ends and peak memory. The last group runs
 * EDSCreator against a simulated device and checks the file it puts in place, or that a faulty
 * template piece leaves none.
 */
#include "checker/eds_checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/text_file.h"
#include "fixtures.h"
#include "generator/eds_creator.h"

namespace {

namespace fs = std::filesystem;
using eds::Problem;
using fixtures::param;

// The three required sections, complete; the bodies below follow it.
const std::string head =
    std::string(fixtures::fileAndDevice) + "[Device Classification]\n  Class1 = EtherNetIP;\n";
constexpr int headLines = 8;

// Gives one "line: message" row per problem, warnings included, and an empty text for none.
// Comparing the result with "" therefore demands no problem of either kind and prints the
// unexpected ones when it fails.
std::string describe(const eds::Problems& problems) {
  std::string out;
  for (const Problem& p : problems) out += std::to_string(p.line) + ": " + p.message + "\n";
  return out;
}

// The label and message are bare pointers, so they must point to text that outlives the case, as
// string literals do. The text is a std::string because the cases join it from parts.
struct FaultCase {
  const char* label;
  std::string text;  // the whole file
  // Counted from 1 in the whole file, not in the body; inBody() does the conversion.
  int line;
  const char* message;  // a part of it
};

// Each case holds one fault and the checker reports it alone, on its line.
void expectOneProblem(const FaultCase& c) {
  SCOPED_TRACE(c.label);
  const auto problems = eds::check(c.text);
  // ASSERT returns from this function before problems[0] is read from an empty list. It leaves
  // only this function, so the caller's loop goes on with the remaining cases.
  ASSERT_EQ(problems.size(), 1u) << describe(problems);
  EXPECT_EQ(problems[0].line, c.line);
  EXPECT_NE(problems[0].message.find(c.message), std::string::npos) << problems[0].message;
}

// A fault in the body, on the body's `line` (from 1).
FaultCase inBody(const char* label, const std::string& body, int line, const char* message) {
  return {label, head + body, headLines + line, message};
}

TEST(EdsChecker, FindsFaultsOfTheRequiredSections) {
  const std::string file =
      "[File]\n DescText = \"d\"; CreateDate = 1; CreateTime = 1;\n"
      " ModDate = 1; ModTime = 1; Revision = 1;\n";
  const std::string device =
      "[Device]\n VendCode = 1; ProdType = 1; ProdCode = 1; MajRev = 1;\n"
      " MinRev = 1; VendName = \"v\"; ProdTypeStr = \"t\"; ProdName = \"p\";\n";
  const std::string classification = "[Device Classification]\n Class1 = EtherNetIP;\n";
  const FaultCase cases[] = {
      {"[File] missing", device + classification, 1, "section [File] is missing"},
      {"[Device] missing", file + classification, 1, "section [Device] is missing"},
      {"[Device Classification] missing", file + device, 1,
       "section [Device Classification] is missing"},
      {"a section before them", "[Params]\n" + file + device + classification, 1,
       "expected [File] here"},
      {"a section between them", file + device + "[Params]\n" + classification, 7,
       "expected [Device Classification] here"},
      {"[File] without Revision",
       file.substr(0, file.find(" Revision")) + "\n" + device + classification, 1,
       "[File] lacks the required entry Revision"},
      {"[Device] without ProdName",
       file + device.substr(0, device.find(" ProdName")) + "\n" + classification, 4,
       "[Device] lacks the required entry ProdName"},
      {"[Device Classification] empty", file + device + "[Device Classification]\n", 7,
       "lacks the required entry Class1"},
  };
  for (const auto& c : cases) expectOneProblem(c);
}

// Limits are compared by value but quoted as written: 17 is above 0x10, which is 16. Fractions
// count, since 2.75 and 2.5 would look equal if cut to whole numbers. With an empty default the
// minimum is held against the maximum instead, as in "7,6,".
TEST(EdsChecker, FindsFaultsOfParameters) {
  const FaultCase cases[] = {
      inBody("too few fields", "[Params]\n  Param1 = 0,,,0x0000,0xC8,4,\"P\";\n", 2,
             "Param1 has 7 fields; a parameter needs at least 21"),
      inBody("unknown type code", "[Params]\n" + param(1, ",,0", "0xAB,4"), 2,
             "data type '0xAB' is not a CIP data type code"),
      inBody("type code not a number", "[Params]\n" + param(1, ",,0", "UDINT,4"), 2,
             "'UDINT' is not a CIP data type code"),
      inBody("type code empty", "[Params]\n" + param(1, ",,0", ",4"), 2, "data type ''"),
      inBody("size does not match the type", "[Params]\n" + param(1, ",,0", "0xC8,2"), 2,
             "data size 2 does not match UDINT (0xC8), which takes 4 bytes"),
      inBody("LREAL of 4 bytes", "[Params]\n" + param(1, ",,0", "0xCB,4"), 2, "LREAL"),
      inBody("size empty", "[Params]\n" + param(1, ",,0", "0xC7,"), 2,
             "data size '' is not a number of bytes"),
      inBody("size zero for a string", "[Params]\n" + param(1, ",,0", "0xDA,0"), 2,
             "data size '0'"),
      inBody("default below the minimum", "[Params]\n" + param(1, "10,20,5"), 2,
             "the minimum 10 is above the default 5"),
      inBody("default above the maximum", "[Params]\n" + param(1, "0x0,0x10,17"), 2,
             "the default 17 is above the maximum 0x10"),
      inBody("negative default", "[Params]\n" + param(1, "-1,5,-2", "0xC4,4"), 2,
             "the minimum -1 is above the default -2"),
      inBody("fractions", "[Params]\n" + param(1, "-1.5e3,2.5,2.75", "0xCA,4"), 2,
             "the default 2.75 is above the maximum 2.5"),
      inBody("minimum above the maximum, no default", "[Params]\n" + param(1, "7,6,"), 2,
             "the minimum 7 is above the maximum 6"),
      inBody("link to an undefined parameter",
             "[Params]\n" + param(1) + param(2, ",,0", "0xC8,4", ",,Param102,"), 3,
             "Param2's base link names Param102, which is not defined"),
  };
  for (const auto& c : cases) expectOneProblem(c);
}

TEST(EdsChecker, FindsFaultsOfAssemblies) {
  const std::string params = "[Params]\n" + param(1) + param(2, ",,0", "0xC7,2");
  // Members are pairs of a size in bits and a reference, from the seventh field on; the third
  // field is the total in bytes. Members of 32 and 16 bits make 48 bits, 6 bytes, against a stated
  // 7. An empty member size is taken from the parameter, so 32 bits and Param2's 2 bytes are again
  // 6, against 8. A problem is placed on the line of the faulty field, not of its entry: the 7 and
  // Param9 stand on a second line, hence 6 and not 5.
  const FaultCase cases[] = {
      inBody("member names an undefined parameter",
             params + "[Assembly]\n  Assem1 = \"A\",,,0x0000,,,32,Param1,\n  32,Param9;\n", 6,
             "Assem1 names Param9, which is not defined"),
      inBody("member names an undefined assembly",
             params + "[Assembly]\n  Assem1 = \"A\",,,0x0000,,,16,Assem2;\n", 5,
             "Assem1 names Assem2, which is not defined"),
      inBody("member bits short of the size",
             params + "[Assembly]\n  Assem1 = \"A\",,\n  7,0x0000,,,32,Param1,16,Param2;\n", 6,
             "Assem1's size of 7 bytes does not match its members, which add up to 6 bytes"),
      inBody("a member's size taken from its parameter",
             params + "[Assembly]\n  Assem1 = \"A\",,8,0x0000,,,32,Param1,,Param2;\n", 5,
             "which add up to 6 bytes"),
      inBody("member size not a number",
             params + "[Assembly]\n  Assem1 = \"A\",,,0x0000,,,x,Param1;\n", 5,
             "member size 'x' is not a number of bits"),
      inBody("member size without a reference",
             params + "[Assembly]\n  Assem1 = \"A\",,,0x0000,,,32,Param1,16;\n", 5,
             "last member size has no member reference"),
      inBody("size not a number",
             params + "[Assembly]\n  Assem1 = \"A\",,big,0x0000,,,32,Param1;\n", 5,
             "size 'big' is not a number of bytes"),
      // A number has one way of being written in a keyword that the lookup by number takes;
      // another, with a leading zero, names another entry.
      inBody("member names Param01 where Param1 is defined",
             params + "[Assembly]\n  Assem1 = \"A\",,,0x0000,,,32,Param01;\n", 5,
             "Assem1 names Param01, which is not defined"),
      inBody("member names Param1 where Param01 is defined",
             "[Params]\n  Param01 = 0,,,0x0000,0xC8,4,\"P\",\"\",\"\",,,0,,,,,,,,,0;\n" + param(2) +
                 "[Assembly]\n  Assem1 = \"A\",,,0x0000,,,32,Param2,32,Param1;\n",
             5, "Assem1 names Param1, which is not defined"),
      inBody("member names a parameter far from the defined ones",
             "[Params]\n" + param(1) + param(100000) +
                 "[Assembly]\n  Assem1 = \"A\",,,0x0000,,,32,Param100000,32,Param99999;\n",
             5, "Assem1 names Param99999, which is not defined"),
      inBody("member names a parameter alike in its first digits to defined ones",
             "[Params]\n" + param(123456789) + param(1234567890) +
                 "[Assembly]\n  Assem1 = \"A\",,,0x0000,,,32,Param1234567890,\n"
                 "  32,Param1234567891;\n",
             6, "Assem1 names Param1234567891, which is not defined"),
  };
  for (const auto& c : cases) expectOneProblem(c);
}

TEST(EdsChecker, FindsFaultsOfConnections) {
  // Assem100 adds up to 32 + 16 = 48 bits, which is 6 bytes, and Param100's default is 6. A
  // connection sized by either Param100 or a plain 6 agrees with it, so a case can spoil one
  // direction and leave the other sound.
  const std::string defined = "[Params]\n" + param(1) + param(100, "0,6,6", "0xC7,2") +
                              "[Assembly]\n  Assem100 = \"In\",,,0x0000,,,32,Param1,16,Param1;\n";
  const auto connection = [&](const std::string& fields) {
    return defined + "[Connection Manager]\n  Connection1 = 0x04010002,0x44640405,\n  " + fields +
           ",,,,,\"name\",\"\",\"20 04 24 66\";\n";
  };
  const FaultCase cases[] = {
      inBody("names an undefined parameter",
             connection("Param1,Param100,Assem100,Param7,6,Assem100"), 8,
             "Connection1 names Param7, which is not defined"),
      inBody("names an undefined assembly",
             connection("Param1,Param100,Assem101,Param1,6,Assem100"), 8,
             "Connection1 names Assem101, which is not defined"),
      inBody("size parameter disagrees with its assembly, told at the parameter's default",
             connection("Param1,6,Assem100,Param1,Param1,Assem100"), 2,
             "Param1's default of 0 bytes, Connection1's T->O size, does not match Assem100, "
             "whose members add up to 6 bytes"),
      inBody("size number disagrees with its assembly",
             connection("Param1,Param100,Assem100,Param1,8,Assem100"), 8,
             "Connection1's T->O size of 8 bytes does not match Assem100, whose members add up "
             "to 6 bytes"),
      inBody("size in bytes and bits",
             "[Params]\n" + param(1) +
                 "[Assembly]\n  Assem2 = \"B\",,,0x0000,,,3,;\n[Connection Manager]\n"
                 "  Connection1 = 0x04010002,0x44640405,Param1,1,Assem2,,,,,,,,\"n\",\"\",\"\";\n",
             6,
             "Connection1's O->T size of 1 byte does not match Assem2, whose members add up "
             "to 3 bits"),
  };
  for (const auto& c : cases) expectOneProblem(c);
}

// What the format allows, however unusual, is no problem.
TEST(EdsChecker, AcceptsWhatTheFormatAllows) {
  const std::string params = "[Params]\n" + param(1) + param(2, ",,0", "0xC7,2");
  // Several cases sit just inside a rule. Equal limits pass because only a value above another is
  // a fault. A string type may have a size of 82, though the parameter tests refuse 0. An assembly
  // without member fields is not held to its size of 4, while one empty pair counts as 0 bytes and
  // must agree with a size of 0.
  const struct {
    const char* label;
    // In "member kinds" the size of 13 bytes is 32 bits, Param2's own 2 bytes, 8 bits without a
    // reference, an empty pair and 48 bits: 4 + 2 + 1 + 0 + 6. Assem1 also names Assem2 before it
    // is defined, so references may point forward. In the case of like digits the sum is 4 + 2 + 1
    // + 1 = 8; taking the 1-byte Param1234567891 for the 4-byte Param1234567890 would change it.
    std::string body;
  } cases[] = {
      {"nothing after the required sections", ""},
      {"unknown sections and keywords",
       "[Vendor Stuff]\n  Anything = Param99, Assem7;\n"
       "[Params]\n  Custom_1 = 1;\n"},
      {"more than 21 fields, all limits empty",
       "[Params]\n  Param1 = 0,,,0x0000,0xC6,1,"
       "\"P\",\"\",\"\",,,,,,,,,,,,0,\"x\",3;\n"},
      {"limits equal", "[Params]\n" + param(1, "5,5,5")},
      {"limits as text are not compared", "[Params]\n" + param(1, "\"9\",9,5")},
      {"a string parameter of any size", "[Params]\n" + param(1, ",,", "0xD0,82")},
      {"links to defined parameters", params + param(3, ",,0", "0xC8,4", "Param1,,,Param2")},
      {"member kinds", params + "[Assembly]\n  Assem1 = \"A\",\"20 04 24 01\",13,0x0000,,,\n"
                                "   32,Param1,,Param2,8,,,,48,Assem2;\n"
                                "  Assem2 = \"B\",,6,0x0000,,,16,Param2,32,Param1;\n"},
      {"an empty member pair", "[Assembly]\n  Assem1 = \"A\",,0,0x0000,,,,;\n"},
      {"an assembly of no members", "[Assembly]\n  Assem1 = \"A\",,4,0x0000,,;\n"},
      {"an assembly of few fields", "[Assembly]\n  Assem1 = \"A\";\n"},
      {"agreeing connection sizes",
       params + param(100, "0,4,4", "0xC7,2") +
           "[Assembly]\n  Assem100 = \"In\",,,0x0000,,,16,Param2,16,Param2;\n"
           "[Connection Manager]\n  Connection1 = 0,0,Param1,Param100,Assem100,Param1,4,Assem100,"
           ",,,,\"n\",\"\",\"\";\n  Connection2 = 0,0,,,,,,;\n"},
      // Looked up by their first 8 digits first, they must still be told apart.
      {"parameters alike in their first digits",
       "[Params]\n" + param(123456789, ",,0", "0xC7,2") + param(1234567890, ",,0", "0xC8,4") +
           param(1234567891, ",,0", "0xC6,1") + param(12345678, ",,0", "0xC6,1") +
           "[Assembly]\n  Assem1 = \"A\",,8,0x0000,,,,Param1234567890,,Param123456789,"
           ",Param1234567891,,Param12345678;\n"},
      {"sections in another order after the required ones",
       "[Connection Manager]\n[Assembly]\n[Params]\n" + param(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(describe(eds::check(head + c.body)), "");
  }
}

// A string's bytes above 0x7F are warned of whether the text holds them or an escape makes
// them; other text is not looked at.
TEST(EdsChecker, WarnsOfStringsWithBytesAbove0x7F) {
  const std::string longer(70, 'a');  // past the steps the text is looked at in
  // A single backslash here makes the raw byte in the EDS text; a doubled one leaves a backslash
  // and an x there, an escape for the checker to decode. A string with two high bytes still gives
  // one warning, and 0x7F is the highest value that gives none.
  const struct {
    const char* label;
    std::string body;
    std::vector<int> lines;  // of the warnings, in the body
  } cases[] = {
      {"bytes in the text", "[S]\n  A = \"caf\xC3\xA9\";\n", {2}},
      {"an escape", "[S]\n  A = \"caf\\xC3\\xA9\";\n", {2}},
      {"an escape in a field of joined strings", "[S]\n  A = \"caf\" \"\\xE9\";\n", {2}},
      {"a high byte after a long text",
       "[S]\n  A = \"" + longer + "\";\n  B = \"" + longer + "\x80\";\n",
       {3}},
      {"escapes below 0x80 only", "[S]\n  A = \"\\x41\\x7F\";\n", {}},
      {"bytes in a word and a comment", "[S]\n  A = caf\xC3\xA9; $ caf\xC3\xA9\n", {}},
      {"none", "[S]\n  A = \"" + longer + "\";\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto problems = eds::check(head + c.body);
    std::vector<int> lines;
    for (const Problem& p : problems) {
      EXPECT_TRUE(p.warning) << p.message;
      EXPECT_NE(p.message.find("holds bytes above 0x7F"), std::string::npos) << p.message;
      // Takes the lines of `head` off again, so that the table can count from the body's first
      // line.
      lines.push_back(p.line - headLines);
    }
    EXPECT_EQ(lines, c.lines) << describe(problems);
  }
}

TEST(EdsChecker, OrdersProblemsByLine) {
  const std::string text = std::string(head) + "[Params]\n" +
                           param(2, ",,0", "0xC8,4", "Param9,,,") +
                           "  Param1 = 0;\n  A = \"\\q\";\n";
  const auto problems = eds::check(text);
  ASSERT_EQ(problems.size(), 3u) << describe(problems);
  EXPECT_TRUE(std::is_sorted(problems.begin(), problems.end(),
                             [](const Problem& a, const Problem& b) { return a.line < b.line; }));
  EXPECT_NE(problems[0].message.find("Param9"), std::string::npos);
  EXPECT_NE(problems[1].message.find("Param1 has 1 fields"), std::string::npos);
}

// Problems on one line come in the order of their keywords' texts, whether the keywords write
// their numbers the one way (ordered by number) or not (ordered by a sort).
TEST(EdsChecker, OrdersProblemsOfOneLineByKeyword) {
  // Each entry holds the single field 0, too few for a parameter, so each gives one problem, all
  // on the same line. The line cannot order them, which leaves the keyword to decide.
  const struct {
    const char* label;
    const char* params;
    // Order by text, not by value: Param10 comes before Param2 because '1' sorts before '2', and
    // Param02 before Param1 because '0' sorts first.
    std::vector<std::string> order;
  } cases[] = {
      {"numbers",
       "  Param2 = 0; Param10 = 0; Param1 = 0; Param0 = 0; Param20 = 0; Param11 = 0;\n",
       {"Param0", "Param1", "Param10", "Param11", "Param2", "Param20"}},
      {"numbers far apart",
       "  Param2 = 0; Param10 = 0; Param1 = 0; Param100 = 0;\n",
       {"Param1", "Param10", "Param100", "Param2"}},
      {"a leading zero",
       "  Param2 = 0; Param10 = 0; Param02 = 0; Param1 = 0;\n",
       {"Param02", "Param1", "Param10", "Param2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto problems = eds::check(head + "[Params]\n" + c.params);
    std::vector<std::string> order;
    // Relies on the message starting with the keyword, as in "Param1 has 1 fields"; what stands
    // before the first space is kept.
    for (const Problem& p : problems) order.push_back(p.message.substr(0, p.message.find(' ')));
    EXPECT_EQ(order, c.order) << describe(problems);
  }
}

TEST(EdsChecker, PassesAFullExample) {
  const auto problems = eds::checkFile(fs::path(PRAMO_SOURCE_DIR) / "tests/data/full_example.eds");
  EXPECT_EQ(describe(problems), "");
}

TEST(EdsChecker, ReportsAFileThatCannotBeRead) {
  // One path does not exist; the other exists but is a directory, so a test for existence alone
  // would let it through.
  for (const fs::path& path : {fs::path("/nonexistent/x.eds"), fs::temp_directory_path()}) {
    const auto problems = eds::checkFile(path);
    ASSERT_EQ(problems.size(), 1u);
    // Lines count from 1, so 0 marks a problem of the file as a whole.
    EXPECT_EQ(problems[0].line, 0);
  }
}

// A byte-order mark and lone CRs are one problem each; LF and CR LF pass.
TEST(EdsChecker, NamesAMarkAndLoneCrsOnceEach) {
  std::string lf;
  // Dropping the CRs first makes the variants below start from the same text, whatever line ends
  // the file has on disk.
  for (char ch : fixtures::readFile(fs::path(PRAMO_SOURCE_DIR) / "tests/data/full_example.eds"))
    if (ch != '\r') lf += ch;
  std::string crlf, cr;
  for (char ch : lf) {
    crlf += ch == '\n' ? "\r\n" : std::string(1, ch);
    // Each line end becomes a lone CR, yet the table expects one problem for the whole text,
    // naming the first place.
    cr += ch == '\n' ? '\r' : ch;
  }
  const struct {
    const char* label;
    std::string text;
    std::string problems;
  } cases[] = {
      {"LF", lf, ""},
      {"CR LF", crlf, ""},
      {"byte-order mark", "\xEF\xBB\xBF" + crlf,
       "1: the file begins with a UTF-8 byte-order mark; save it as plain ASCII\n"},
      {"lone CR", cr,
       "1: the file has lone CR line ends (the first ends line 1); use CR LF or LF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(describe(eds::check(c.text)), c.problems);
  }
}

#ifndef _WIN32  // fork and setrlimit
// Texts of the largest size text_file::read() takes, each repeating one shape: checking them and
// laying them out peaks below 128 MiB of resident memory, under an address-space limit of 1 GiB.
TEST(EdsChecker, MemoryStaysBoundedForAnyFileWithinTheBound) {
  // Sanitizers such as AddressSanitizer reserve far more address space than 1 GiB, so the limit
  // could not be set for such a build.
  if (fixtures::sanitized) GTEST_SKIP() << fixtures::sanitizedSkip;
  const std::string name(200, 'n');
  const struct {
    const char* label;
    // For the assembly cases, `head` stops after the comma that ends the fifth field, so each
    // repeat supplies one member pair: ",8," is a size of 8 with no reference. In the last case 8
    // characters refer to a parameter with two strings of 200, so copying those for each member
    // would take some 50 times the text.
    std::string head, repeated;
  } cases[] = {
      {"commas", "", ",\n"},
      {"members of 8 bits", "[Assembly]\nAssem1 = \"A\",,,0x0000,,", ",8,"},
      {"empty members", "[Assembly]\nAssem1 = \"A\",,,0x0000,,", ",,"},
      {"entries", "[S]\n", "A=;\n"},
      {"sections", "", "[a]\n"},
      {"escapes", "[S]\nA = \"", "\\x41"},
      {"words", "[S]\nA = ", "a "},
      {"members with long names",
       std::string(head) + "[Params]\n  Param1 = 0,,,0x0000,0xC8,4,\"" + name + "\",\"\",\"" +
           name + "\",,,0,,,,,,,,,0;\n[Assembly]\nAssem1 = \"A\",,,0x0000,,",
       ",,Param1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const long peak = fixtures::peakOf(1ul << 30, [&] {
      std::string text = c.head;
      // Reserved up front because a string that grows by reallocation holds its old and new
      // buffers at once, which would count towards the peak.
      text.reserve(text_file::maxSize);
      while (text.size() + c.repeated.size() <= text_file::maxSize) text += c.repeated;
      eds::Layout layout;
      // Problems are allowed here, since several texts simply stop without closing their last
      // entry. What matters is that the number kept stays within Problems::shown, however many
      // faults the text repeats.
      const eds::Problems problems = eds::check(text, &layout, eds::Placeholders::warn);
      // A stream without a buffer drops what is printed, so the output itself takes no memory.
      std::ostream sink(nullptr);
      eds::printLayout(sink, layout);
      eds::printCsv(sink, layout);
      return problems.size() <= eds::Problems::shown;
    });
    ASSERT_GT(peak, 0) << "the check failed or kept more problems than it shows";
    // The peak is in KiB, so 128 * 1024 stands for 128 MiB.
    EXPECT_LT(peak, 128 * 1024) << "peak RSS " << peak / 1024 << " MiB";
    std::printf("%s: peak RSS %ld MiB\n", c.label, peak / 1024);
  }
}
#endif

// The golden files begin with a stand-in first piece: with the required sections put in front,
// each is whole.
TEST(EdsChecker, PassesTheGoldenFiles) {
  const fs::path dir = fs::path(PRAMO_SOURCE_DIR) / "tests" / "golden";
  int checked = 0;
  for (const auto& file : fs::directory_iterator(dir)) {
    SCOPED_TRACE(file.path().filename().string());
    EXPECT_EQ(describe(eds::check(fixtures::readFile(file.path()))), "");
    ++checked;
  }
  // Without this, an empty directory would pass with nothing checked.
  EXPECT_GT(checked, 0);
}

// Runs against the simulator with the project's own template pieces.
class EdsCheckerRun : public ::testing::Test {
 protected:
  Outcome run() {
    // Cleared so that texts.back() after a run belongs to that run and not to an earlier one in
    // the same test.
    status.texts.clear();
    return EDSCreator(fixtures::tcp()).create_eds(device.address().c_str(), status).outcome;
  }

  // Members are destroyed in reverse order, so the directory outlives the device and the log.
  // GoogleTest builds a new fixture for each test, so device objects set in one do not reach the
  // next.
  fixtures::WorkDir dir;
  fixtures::LoopbackDevice device;
  fixtures::StatusLog status;
};

TEST_F(EdsCheckerRun, TheProjectsOwnFilesPass) {
  // Texts that are awkward inside a quoted EDS string: quotes, backslashes, separators, control
  // characters, line ends, bytes above 0x7F, an empty text and a run of 49 quotes.
  const std::string nasty[] = {
      "plain name XY",
      "\"quoted\" \\ back\\slash;,=$XY",
      std::string("ctl\x01\x7F\t\r\nXY"),
      "caf\xC3\xA9 \xFF\x80XY",
      "",
      "x",
      std::string(49, '"'),
  };
  // Deals the seven texts out in turn over instances 2 to 27: 2 gets the third text, 7 the first.
  // Each text is used at least three times.
  for (int s = 2; s <= 27; ++s) device.sim.setObject(0x44F1, s, nasty[s % std::size(nasty)]);
  for (const std::string& chosen :
       {std::string(44, '1'), std::string(44, '0'), fixtures::selection({0, 36, 37, 43}),
        fixtures::selection({35, 40, 41}), fixtures::selection({36}), fixtures::selection({37}),
        fixtures::selection({38, 39, 40}), fixtures::selection({0})}) {
    SCOPED_TRACE(chosen);
    device.sim.setObject(0x4C00, 40, chosen);
    // Stops at a failed run, since the check below needs the file that this run put in place.
    ASSERT_EQ(run(), Outcome::success) << status.texts.back();
    const auto problems = eds::checkFile(eds_paths::edsFile);
    // Asks for no fault rather than no problem, because names with bytes above 0x7F may leave
    // warnings in a good file.
    EXPECT_EQ(problems.firstFault(), nullptr) << describe(problems);
  }
}

// A run checks its own file: faulty template pieces leave no file and name the first problem.
TEST_F(EdsCheckerRun, AFaultyFileIsNotPutInPlace) {
  // Read before the loop overwrites the piece. It serves both as the sound version and as the
  // source of the spoiled ones.
  const std::string third = fixtures::readFile(eds_paths::thirdPiece);
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = third;
    // If `from` is no longer in the piece, find() gives npos and replace() throws
    // std::out_of_range, so a changed template fails the test instead of passing unspoiled text.
    return text.replace(text.find(from), from.size(), to);
  };
  // "<piece>:<line>: ", the piece's line being the one that holds `marker`.
  const auto at = [](const fs::path& piece, const std::string& text, const char* marker) {
    return piece.string() + ":" + std::to_string(fixtures::lineOf(text, marker)) + ": ";
  };
  // Ends where the first link, the multiplier's, begins; the cases append that link, three empty
  // ones and the last field, which makes the required 21. The limits 0, 10 and 5 are sound, so
  // only the link decides the outcome.
  const std::string extraParam =
      "        Param45 = 0,,,0x0000,0xC7,2,\"Extra\",\"\",\"\",0,10,5,,,,,";
  const struct {
    const char* label;
    std::string second, third;
    const char* failure;  // a part of the failure text; none for a run that succeeds
    std::string at;       // where the failure text says the fault is
  } cases[] = {
      {"second piece names an undefined parameter", "$ extra\n" + extraParam + "Param102,,,,0;\n",
       third, "Param45's multiplier link names Param102, which is not defined",
       eds_paths::secondPiece.string() + ":2: "},
      {"second piece adds a sound parameter", extraParam + "Param3,,,,0;\n", third, nullptr, ""},
      {"third piece sizes a connection by the other assembly", "",
       replaced("Param1,Param101,Assem101", "Param1,Param100,Assem101"),
       // At the generated Param100 whose default the size names, not in a piece.
       "Param100's default of 166 bytes, Connection1's O->T size, does not match Assem101",
       "line "},
      {"third piece leaves a string open", "", replaced("\"Exclusive Owner\"", "\"Exclusive"),
       "not closed by '\"'", at(eds_paths::thirdPiece, third, "\"Exclusive Owner\"")},
  };
  device.sim.setObject(0x4C00, 40, std::string(44, '1'));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Both pieces are written for each case, so nothing faulty is left over from the one before.
    fixtures::writeFile(eds_paths::secondPiece, c.second);
    fixtures::writeFile(eds_paths::thirdPiece, c.third);
    const Outcome result = run();
    // Holds for runs that succeed as well as for those that fail.
    EXPECT_EQ(fixtures::leftovers(), "");
    if (!c.failure) {
      EXPECT_EQ(result, Outcome::success) << status.texts.back();
      EXPECT_EQ(describe(eds::checkFile(eds_paths::edsFile)), "");
      continue;
    }
    EXPECT_EQ(result, Outcome::creationFailed);
    const std::string& text = status.texts.back();
    // rfind() from position 0 can match only at the start, so this demands that the text begins
    // with the prefix and the place.
    EXPECT_EQ(text.rfind(failurePrefix + c.at, 0), 0u) << text;
    EXPECT_NE(text.find(c.failure), std::string::npos) << text;
    // The second case succeeds and puts a file in place, so for the cases after it this also
    // demands that the earlier file is gone after a failed run.
    EXPECT_FALSE(fs::exists(eds_paths::edsFile));
  }
}

}  // namespace
