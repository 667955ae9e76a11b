#include "checker/eds_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using eds::Document;
using eds::Entry;
using eds::Field;
using eds::Problem;

// A text read, kept with the document that views it.
struct Read {
  std::unique_ptr<const std::string> text;
  Document document;
  eds::Problems problems;
};

Read readText(std::string_view text) {
  Read result;
  result.text = std::make_unique<const std::string>(text);
  result.document = eds::read(*result.text, result.problems);
  return result;
}

std::vector<std::string> texts(const Entry& entry) {
  std::vector<std::string> out;
  for (const Field& field : entry.fields) out.emplace_back(field.text);
  return out;
}

TEST(EdsReader, ReadsSectionsEntriesAndFields) {
  const Read r = readText(
      "$ a comment line\r\n"
      "[File]\r\n"
      "  DescText = \"Text\";  $ comment after an entry\r\n"
      "[ Device Classification ]  $ comment after a header\n"
      "  Class1 = EtherNetIP;\n"
      "\n"
      "[Params]\n"
      "  Param1 =\n"
      "    0,          $ reserved\n"
      "    ,,\n"
      "    12-20-2026, 12:00:00 ,1.0,\n"
      "    \"$ and ; and , inside\";\n"
      "  TSpec1 = TxRx, 256,500;\n");
  EXPECT_TRUE(r.problems.empty());
  const auto& sections = r.document.sections;
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].name, "File");
  EXPECT_EQ(sections[0].line, 2);
  EXPECT_EQ(sections[1].name, "Device Classification");
  EXPECT_EQ(sections[2].line, 7);
  ASSERT_EQ(sections[2].entries.size(), 2u);
  const Entry& param = sections[2].entries[0];
  EXPECT_EQ(param.keyword, "Param1");
  EXPECT_EQ(param.line, 8);
  EXPECT_EQ(texts(param), (std::vector<std::string>{"0", "", "", "12-20-2026", "12:00:00", "1.0",
                                                    "$ and ; and , inside"}));
  EXPECT_EQ(param.fields[0].line, 9);
  EXPECT_EQ(param.fields[1].line, 10);  // an empty field is on the line of its delimiter
  EXPECT_EQ(param.fields[6].line, 12);
  EXPECT_TRUE(param.fields[6].quoted);
  EXPECT_FALSE(param.fields[0].quoted);
  EXPECT_EQ(texts(sections[2].entries[1]), (std::vector<std::string>{"TxRx", "256", "500"}));
}

TEST(EdsReader, ResolvesEscapesAndJoinsAdjacentStrings) {
  const struct {
    const char* source;
    std::string value;
  } cases[] = {
      {R"("a\\b\"c")", "a\\b\"c"},
      {R"("\n\r\t")", "\n\r\t"},
      {R"("\x41\x7a\xFF\x00")", std::string("Az\xFF\0", 4)},
      {R"("one " "two")", "one two"},
      {"\"one \"\r\n   \"two\"", "one two"},
      {"\"first\" $ comment between\n \"second\"", "firstsecond"},
      {R"("")", ""},
      {"\"caf\xC3\xA9 \x01\"", "caf\xC3\xA9 \x01"},  // bytes pass as they are
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const Read r = readText(std::string("[S]\nK = ") + c.source + ";\n");
    EXPECT_TRUE(r.problems.empty());
    ASSERT_EQ(r.document.sections.size(), 1u);
    ASSERT_EQ(r.document.sections[0].entries.size(), 1u);
    const Entry& entry = r.document.sections[0].entries[0];
    ASSERT_EQ(entry.fields.size(), 1u);
    EXPECT_TRUE(entry.fields[0].quoted);
    EXPECT_EQ(entry.fields[0].text, c.value);
  }
}

TEST(EdsReader, CountsOneFieldMoreThanCommas) {
  const struct {
    const char* value;
    std::vector<std::string> fields;
  } cases[] = {
      {"", {""}},
      {",", {"", ""}},
      {",,\n", {"", "", ""}},
      {"a b", {"a b"}},  // words single-spaced
      {"  a \t  b  ,c", {"a b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Read r = readText(std::string("[S]\nK = ") + c.value + ";");
    EXPECT_TRUE(r.problems.empty());
    ASSERT_EQ(r.document.sections.at(0).entries.size(), 1u);
    EXPECT_EQ(texts(r.document.sections[0].entries[0]), c.fields);
  }
}

// Strings and words are scanned many bytes at a time: each length around and past those
// steps reads the same, with what ends a string at any place in it and with the text ending
// inside it.
TEST(EdsReader, ReadsStringsAndWordsOfEveryLength) {
  for (std::size_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    const std::string a(n, 'a'), blanks(n, ' ');
    const struct {
      std::string text;
      std::string value;
      std::vector<std::string> problems;  // the start of each message
    } cases[] = {
        {"[S]\nK = \"" + a + "\";\n", a, {}},
        {"[S]\nK = \"" + a + "\\tb\";\n", a + "\tb", {}},
        {"[S]\nK = \"" + a + "\\\"\";", a + "\"", {}},
        {"[S]\nK = \"" + a + "\n;\n", a, {"2: a string is not closed"}},
        {"[S]\nK = \"" + a + "\r\n;\n", a, {"2: a string is not closed"}},
        {"[S]\nK = \"" + a, a, {"2: a string is not closed", "2: the entry K is not closed"}},
        {"[S]\nK = x" + a + ";\n", "x" + a, {}},
        {"[S]\nK = x" + a + " , y;\n", "x" + a, {}},
        {"[S]\nK = x" + a + "\"b\";\n", "x" + a + "b", {"2: a field mixes"}},
        {"[S]\nK = x" + a, "x" + a, {"2: the entry K is not closed"}},
        {"[S]\nK" + a + " = 1;\n", "1", {}},
        {"[S]\n" + blanks + "K =" + blanks + "1" + blanks + ";" + blanks, "1", {}},
        {"[S]\n" + blanks + "K = 1," + blanks + "$ c" + blanks + "\n" + blanks + "2;\n", "1", {}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      const Read r = readText(c.text);
      std::vector<std::string> problems;
      for (const Problem& p : r.problems)
        problems.push_back(std::to_string(p.line) + ": " + p.message);
      ASSERT_EQ(problems.size(), c.problems.size()) << (problems.empty() ? "" : problems[0]);
      for (std::size_t i = 0; i < problems.size(); ++i)
        EXPECT_EQ(problems[i].rfind(c.problems[i], 0), 0u) << problems[i];
      ASSERT_EQ(r.document.sections.size(), 1u);
      ASSERT_EQ(r.document.sections[0].entries.size(), 1u);
      EXPECT_EQ(r.document.sections[0].entries[0].fields.at(0).text, c.value);
    }
  }
}

// Each fault once, on its line, and the reading goes on past it.
TEST(EdsReader, ReportsEachSyntaxFaultOnItsLine) {
  const struct {
    const char* label;
    const char* text;
    int line;
    const char* message;  // a part of it
  } cases[] = {
      {"unclosed string", "[S]\nA = \"open;\n;\n", 2, "not closed by '\"'"},
      {"string ends in a backslash", "[S]\nA = \"a\\\n;\n", 2, "not closed by '\"'"},
      {"illegal escape", "[S]\nA = \"a\\qb\";\n", 2, "\\q"},
      {"escape of a control byte", "[S]\nA = \"a\\\x01\";\n", 2, "\\<0x01>"},
      {"\\x with one digit", "[S]\nA = \"\\x4\";\n", 2, "two hex digits"},
      {"\\x with none", "[S]\nA = \"\\xg0\";\n", 2, "two hex digits"},
      {"entry not closed before the next", "[S]\nA = 1\nB = 2;\n", 2, "A is not closed"},
      {"entry not closed before a section", "[S]\nA = 1,\n  2\n[T]\n", 3,
       "A is not closed by ';' (it starts on line 2)"},
      {"entry not closed at the end", "[S]\nA = 1", 2, "A is not closed"},
      {"repeated section", "[S]\nA = 1;\n[T]\n[S]\n", 4, "[S] repeats the one on line 1"},
      {"repeated entry", "[S]\nA = 1;\nA = 2;\n", 3, "A repeats the one on line 2"},
      {"repeated entry among some alike in size and ends",
       "[S]\nKey_AAAAAAAA1BBBBBBBB = 1;\nKey_AAAAAAAA2BBBBBBBB = 2;\nKey_AAAAAAAA1BBBBBBBB = 3;\n"
       "Key_AAAAAAAA3BBBBBBBB = 4;\nab = 5;\nba = 6;\n",
       4, "Key_AAAAAAAA1BBBBBBBB repeats the one on line 2"},
      {"entry before any section", "A = 1;\n[S]\n", 1, "before any section"},
      {"word outside an entry", "[S]\nstray\nA = 1;\n", 2, "'stray' stands outside"},
      {"semicolon outside an entry", "[S]\nA = 1;;\n", 2, "';' stands outside"},
      {"bad keyword", "[S]\nA.B = 1;\n", 2, "'A.B' is no keyword"},
      {"second '=' in an entry", "[S]\nA = = 1;\n", 2, "'=' inside the entry A"},
      {"string next to a word", "[S]\nA = \"x\" y;\n", 2, "mixes a quoted string"},
      {"header not closed", "[S\nA = 1;\n", 1, "[S is not closed by ']'"},
      {"text after a header", "[S] x\nA = 1;\n", 1, "text after the section name"},
      {"header without a name", "[ ]\nA = 1;\n", 1, "without a name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Read r = readText(c.text);
    ASSERT_EQ(r.problems.size(), 1u) << r.problems[0].message;
    EXPECT_EQ(r.problems[0].line, c.line);
    EXPECT_NE(r.problems[0].message.find(c.message), std::string::npos) << r.problems[0].message;
  }
}

TEST(EdsReader, KeepsWhatFollowsAFault) {
  const Read r = readText("[S]\nA = \"open\nB = 1\nC = 3;\n[T]\nD = \"x\\q\", 4;\n");
  ASSERT_EQ(r.problems.size(), 4u);  // A and B not closed, the open string, the escape
  const auto& s = r.document.sections;
  ASSERT_EQ(s.size(), 2u);
  ASSERT_EQ(s[0].entries.size(), 3u);
  EXPECT_EQ(texts(s[0].entries[0]), std::vector<std::string>{"open"});
  EXPECT_EQ(texts(s[0].entries[1]), std::vector<std::string>{"1"});
  EXPECT_EQ(s[0].entries[2].line, 4);
  EXPECT_EQ(texts(s[1].entries.at(0)), (std::vector<std::string>{"xq", "4"}));
}

// A field of strings with escapes and words, the lexer looking ahead past each word.
TEST(EdsReader, JoinsAFieldOfEscapedStringsAndWords) {
  const Read r = readText("[S]\nA = \"x\\n\" y z \"w\\n\" v \"u\\t\";\n");
  ASSERT_EQ(r.problems.size(), 1u);  // the field mixes
  EXPECT_EQ(texts(r.document.sections.at(0).entries.at(0)),
            std::vector<std::string>{"x\nyzw\nvu\t"});
}

TEST(EdsReader, ABracketStartsASectionOnlyAtTheStartOfALine) {
  const Read r = readText("[S]\nA = [x], y[1];\n  [T]\n");
  EXPECT_TRUE(r.problems.empty());
  ASSERT_EQ(r.document.sections.size(), 2u);
  EXPECT_EQ(texts(r.document.sections[0].entries.at(0)), (std::vector<std::string>{"[x]", "y[1]"}));
}

// A byte-order mark and lone CRs are one problem each; the text is read as if the mark were
// absent and each lone CR a line end.
TEST(EdsReader, TakesLfCrLfAndALoneCrAsLineEnds) {
  const struct {
    const char* label;
    std::string text;
    std::vector<std::string> problems;
  } cases[] = {
      {"LF", "[S]\nA = 1;\nB = 2;\nC = \"x\";\n", {}},
      {"CR LF", "[S]\r\nA = 1;\r\nB = 2;\r\nC = \"x\";\r\n", {}},
      {"lone CR",
       "[S]\nA = 1;\rB = 2;\rC = \"x\";\r",
       {"2: the file has lone CR line ends (the first ends line 2); use CR LF or LF"}},
      {"byte-order mark",
       "\xEF\xBB\xBF[S]\r\nA = 1;\nB = 2;\nC = \"x\";\n",
       {"1: the file begins with a UTF-8 byte-order mark; save it as plain ASCII"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Read r = readText(c.text);
    std::vector<std::string> problems;
    for (const Problem& p : r.problems)
      problems.push_back(std::to_string(p.line) + ": " + p.message);
    EXPECT_EQ(problems, c.problems);
    ASSERT_EQ(r.document.sections.size(), 1u);
    EXPECT_EQ(r.document.sections[0].name, "S");
    const auto& entries = r.document.sections[0].entries;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].line, 3);
    EXPECT_EQ(entries[2].line, 4);
    EXPECT_EQ(entries[2].fields.at(0).text, "x");
  }
}

TEST(EdsReader, ALoneCrInsideAStringEndsItsLine) {
  const Read r = readText("[S]\nA = \"x\ry\";\n");
  std::string messages;
  for (const Problem& p : r.problems) messages += std::to_string(p.line) + ": " + p.message + "\n";
  EXPECT_NE(messages.find("2: the file has lone CR"), std::string::npos) << messages;
  EXPECT_NE(messages.find("2: a string is not closed by '\"'"), std::string::npos) << messages;
}

// A message quotes the text it names escaped and short (display::excerpt), so that neither a
// control byte nor a huge text reaches it.
TEST(EdsReader, QuotesTheTextEscapedAndShort) {
  const Read r = readText("[S]\n" + std::string(100'000, '\x01') + "\n[\x1B[2J\n");
  ASSERT_EQ(r.problems.size(), 2u);
  for (const Problem& p : r.problems) {
    EXPECT_LT(p.message.size(), 120u) << p.message;
    EXPECT_EQ(p.message.find('\x1B'), std::string::npos) << p.message;
    EXPECT_EQ(p.message.find('\x01'), std::string::npos) << p.message;
  }
}

// What escape() gives reads back as the text it was given, on one line.
TEST(EdsReader, EscapedTextsReadBackAsThemselves) {
  const std::string texts[] = {
      "plain",
      "\"quoted\" \\ back\\slash;,=$",
      std::string("ctl\x01\x7F\t\r\n", 8),
      "caf\xC3\xA9 \xFF\x80",
      "",
      std::string(1, '\0'),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::string escaped = eds::escape(text);
    EXPECT_EQ(escaped.find_first_of("\r\n"), std::string::npos) << escaped;
    const Read r = readText("[S]\nA = \"" + escaped + "\";\n");
    EXPECT_TRUE(r.problems.empty());
    EXPECT_EQ(r.document.sections.at(0).entries.at(0).fields.at(0).text, text);
  }
  EXPECT_EQ(eds::escape("a\"b\\c\n\x1F"), "a\\\"b\\\\c\\n\\x1F");
}

}  // namespace
