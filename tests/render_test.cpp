// The render alone: the sizes of the assemblies, and the parameter and assembly entries it writes
// from a selection, with no device and no file.
#include "generator/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.h"
#include "generator/selection.h"
#include "generator/signal_tables.h"

namespace {

// The samples below are written with LF; the file holds CR LF.
std::string crlf(std::string_view text) {
  // A carriage return goes in before each line feed without a look at what precedes it, so a
  // sample that already held CR LF would come out as CR CR LF.
  std::string out;
  for (char ch : text) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

// What `write` appends to an empty text through a RenderWriter.
template <typename Write>
std::string written(Write write) {
  std::string out;
  {
    // The block ends the writer's life before out is returned; without it the return value would
    // be formed while the writer is still alive, and whatever its destructor did to the string
    // could be missed.
    RenderWriter writer(out);
    write(writer);
  }
  return out;
}

// --- Assembly sizing ---------------------------------------------------------------------------

struct SizingCase {
  const char* label;
  std::vector<std::int32_t> channels;
  // Bytes: the last assembly test matches the totals 166 and 44 against the member widths, which
  // are in bits, by multiplying by 8.
  int inSize, outSize;
  // Channel numbers, not positions in the list: channel 36 selected alone gives 36, not 0.
  std::optional<std::int32_t> lastIn, lastOut;  // none: the assembly has no member
};

TEST(RenderSizing, SizesAndLastMembers) {
  // The rows fit together: 36 gives 8 in and 4 out, 37 gives 4 and 8, and both give 12 and 12. In
  // the row 38 to 43 the last output is 41 although 42 and 43 follow it, because the last member
  // of a side is the last selected channel that has one there, not the end of the list.
  const SizingCase cases[] = {
      {"all 44", fixtures::allChannels(), 166, 44, 43, 41},
      {"none", {}, 0, 0, std::nullopt, std::nullopt},
      {"36 only", fixtures::channels({36}), 8, 4, 36, 36},
      {"37 only", fixtures::channels({37}), 4, 8, 37, 37},
      {"36 and 37", fixtures::channels({36, 37}), 12, 12, 37, 37},
      {"38 to 43", fixtures::channels({38, 39, 40, 41, 42, 43}), 12, 14, 43, 41},
      {"0 only", fixtures::channels({0}), 4, 0, 0, std::nullopt},
      {"35 only", fixtures::channels({35}), 2, 2, 35, 35},
      {"40 only", fixtures::channels({40}), 0, 2, std::nullopt, 40},
  };
  for (const SizingCase& c : cases) {
    SCOPED_TRACE(c.label);
    // For the row without channels data() may be null, so both functions have to settle a count of
    // zero without reading the list.
    const auto count = static_cast<std::int32_t>(c.channels.size());
    EXPECT_EQ(cal_in_out_size(Side::input, c.channels.data(), count), c.inSize);
    EXPECT_EQ(cal_in_out_size(Side::output, c.channels.data(), count), c.outSize);
    EXPECT_EQ(find_begin_end(c.channels.data(), count, Side::input), c.lastIn);
    EXPECT_EQ(find_begin_end(c.channels.data(), count, Side::output), c.lastOut);
  }
}

// --- Parameter entries -------------------------------------------------------------------------

TEST(RenderParams, HelpTextIsTheDeviceNameLessTwoCharactersMadeSafe) {
  // The help is the text as it stands in the file, escapes included. Some literals of the
  // control-byte row have to be split: a hex escape takes every hex digit after it, so \x01
  // followed directly by e would be read as one longer number.
  struct Case {
    const char* label;
    std::string device;
    std::string help;
  } cases[] = {
      {"two dropped", "Name2XY", "Name2"},
      {"empty", "", ""},
      {"one character is kept", "A", "A"},
      {"two characters vanish", "AB", ""},
      {"spaces kept", "  Gross  weight  ", "  Gross  weight"},
      {"quote and backslash", "say \"hi\" C:\\x..", "say \\\"hi\\\" C:\\\\x"},
      {"control bytes",
       std::string("a\nb\rc\td\x01"
                   "e\x7F"
                   "f\x1F"
                   "gXY"),
       "a\\nb\\rc\\td\\x01e\\x7Ff\\x1Fg"},
      {"bytes from 0x80 pass", "Gewicht \xC3\xA4\xFFXY", "Gewicht \xC3\xA4\xFF"},
      {"comma and semicolon", "a,b;cXY", "a,b;c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Selection given;
    given.names[nameOf(3)] = c.device;
    const std::string out = written([&](RenderWriter& fout) { write_params(fout, 3, given); });
    // The entry holds another quoted line, empty in the samples below, above the help. The ,,0,
    // line after the needle ties the match to the help itself, which matters for the rows that
    // expect an empty one.
    EXPECT_NE(out.find("\r\n                \"" + c.help + "\",\r\n                ,,0,\r\n"),
              std::string::npos)
        << out;
  }
}

TEST(RenderParams, SamplesOfTheThreeFamilies) {
  // Only parameter 3 gets a device name, so Param18 shows what an entry looks like without one:
  // its help stays empty.
  Selection given;
  given.names[nameOf(3)] = "Name2XY";
  const std::string text = written([&](RenderWriter& fout) {
    write_params(fout, 3, given);
    write_params(fout, 18, given);
    write_object_param(fout);
    write_size_params(fout, 166, 44);
  });
  // A raw string keeps the line break after its opening parenthesis, so the first three samples
  // also require a line end right before their entry. The fourth starts with the closing 0; of the
  // entry before it and so fixes the single blank line between two entries.
  const char* samples[] = {
      R"(
        Param3 =
                0,
                ,,
                0x0000,
                0xCA,
                4,
                "ADC Value",
                "",
                "Name2",
                ,,0,
                ,,,,
                ,,,,
                0;
)",
      R"(
        Param18 =
                0,
                ,,
                0x0000,
                0xCA,
                4,
                "Reserverd Value 1",
                "",
                "",
                ,,0,
                ,,,,
                ,,,,
                0;
)",
      R"(
        Param96 =
                0,
                ,,
                0x0000,
                0xC9,
                8,
                "Object_Read_Answer",
                "",
                "Answer of Pramo(Read) - Split in variables",
                0,,0,
                ,,,,
                ,,,,
                0;
)",
      R"(                0;

        Param100 =
                0,
                ,,
                0x0000,
                0xC7,
                2,
                "Assembly Input Size",
                "",
                "",
                0,166,166,
                ,,,,
                ,,,,
                0;

        Param101 =
                0,
                ,,
                0x0000,
                0xC7,
                2,
                "Assembly Output Size",
                "",
                "",
                0,44,44,
                ,,,,
                ,,,,
                0;
)"};
  for (const char* sample : samples)
    EXPECT_NE(text.find(crlf(sample)), std::string::npos) << sample;
  // The search above accepts a sample anywhere; this one shows that nothing follows Param101.
  // Fifty bytes cover the closing 0; line (20 with its CR LF), the ,,,, line above it (22) and the
  // end of the one before.
  EXPECT_EQ(text.substr(text.size() - 50), crlf(samples[3]).substr(crlf(samples[3]).size() - 50));
}

// --- Assembly entries --------------------------------------------------------------------------

std::string assemblySection(const std::vector<std::int32_t>& channels) {
  const auto count = static_cast<std::int32_t>(channels.size());
  // Both calls share one writer, input first, because the expected texts have Assem100 ahead of
  // Assem101.
  return written([&](RenderWriter& fout) {
    write_input_assembly(fout, channels.data(), count);
    write_output_assembly(fout, channels.data(), count);
  });
}

// The head stops after the 0x0000 line, the last one that is the same for every selection: the
// next is ,, when members follow and ,; when there are none.
constexpr const char* sectionHead = R"(
[Assembly]
        Object_Name = "Assembly Object";
        Object_Class_Code = 0x04;
        Assem100 =
                "Pramo to PLC",
                ,
                ,
                0x0000,
)";

// The selections of the golden files are not repeated here.
TEST(RenderAssembly, MemberListsFollowChannelOrder) {
  // Widths are in bits and agree with the sizing table: channel 36 is 64 in and 32 out, so 8 and 4
  // bytes. Parameter numbers do not follow channel numbers by one fixed step: channel 0 is Param3,
  // channel 40 is Param41, and 36 and 37 have a separate parameter for each side.
  struct Case {
    const char* label;
    std::vector<std::int32_t> channels;
    const char* afterHead;
  } cases[] = {
      {"36 alone", fixtures::channels({36}), R"(                ,,
                64,Param96;
        Assem101 =
                "PLC to Pramo",
                ,
                ,
                0x0000,
                ,,
                32,Param97;
)"},
      {"37 alone", fixtures::channels({37}), R"(                ,,
                32,Param98;
        Assem101 =
                "PLC to Pramo",
                ,
                ,
                0x0000,
                ,,
                64,Param99;
)"},
      {"38 and 42: one member each", fixtures::channels({38, 42}), R"(                ,,
                32,Param43;
        Assem101 =
                "PLC to Pramo",
                ,
                ,
                0x0000,
                ,,
                32,Param39;
)"},
      // An assembly without members closes its entry on the reserved-fields line.
      {"0 only: no output member", fixtures::channels({0}), R"(                ,,
                32,Param3;
        Assem101 =
                "PLC to Pramo",
                ,
                ,
                0x0000,
                ,;
)"},
      {"40 only: no input member", fixtures::channels({40}), R"(                ,;
        Assem101 =
                "PLC to Pramo",
                ,
                ,
                0x0000,
                ,,
                16,Param41;
)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(assemblySection(c.channels), crlf(std::string(sectionHead) + c.afterHead));
  }
}

TEST(RenderAssembly, AllChannelsAddUpToTheSizes) {
  const std::string text = assemblySection(fixtures::allChannels());
  const auto assem101 = text.find("Assem101");
  // Fatal, because both halves below are cut at this position and substr throws when it starts at
  // npos.
  ASSERT_NE(assem101, std::string::npos);
  // Sum the member bits of each entry and count its members and semicolons.
  auto tally = [](std::string_view part, int& members, int& semicolons) {
    int bits = 0;
    members = semicolons = 0;
    std::istringstream lines{std::string(part)};
    for (std::string line; std::getline(lines, line);) {
      const auto comma = line.find(",Param");
      if (comma == std::string::npos) continue;
      // Reads the two characters before the comma, and atoi stops at the comma: 16,Param38 gives
      // 16. A width of three digits would lose its first one.
      bits += std::atoi(line.c_str() + comma - 2);
      ++members;
      // Only member lines get this far, so a count of one means that a single member closes the
      // entry and the others end in a comma.
      semicolons += line.find(';') != std::string::npos;
    }
    return bits;
  };
  int members = 0, semicolons = 0;
  EXPECT_EQ(tally(std::string_view(text).substr(0, assem101), members, semicolons), 166 * 8);
  // Three of the 44 channels have no input member: 38, 39 and 40, which is why Param98 of channel
  // 37 is followed directly by Param42 of channel 41 below.
  EXPECT_EQ(members, 41);
  EXPECT_EQ(semicolons, 1);
  EXPECT_NE(text.find("16,Param38,\r\n                64,Param96,\r\n                32,Param98,"
                      "\r\n                32,Param42,"),
            std::string::npos);
  EXPECT_EQ(tally(std::string_view(text).substr(assem101), members, semicolons), 44 * 8);
  EXPECT_EQ(members, 11);
  EXPECT_EQ(semicolons, 1);
  EXPECT_NE(text.find("32,Param97,\r\n                64,Param99,\r\n                32,Param39,"),
            std::string::npos);
  // Channel 41 has a member on both sides, so Param42 is in both entries; here it is the last
  // output, as the sizing table says.
  const std::string last = "\r\n                32,Param42;\r\n";
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

}  // namespace

// --- The writer and where the pieces go ------------------------------------------------------

// Whatever the room it finds, the writer leaves the text before it, what it wrote and nothing
// more, and counts the LFs of what it wrote.
TEST(RenderWriter, AppendsWhatItIsGivenAndCountsItsLineFeeds) {
  // Longer than any room reserved below, so the last row has to grow the string while the writer
  // is in use.
  const std::string big(5000, 'x');
  const struct {
    const char* label;
    std::string before;
    std::size_t reserved;
    std::vector<std::string> appends;
    int lineFeeds;
  } cases[] = {
      {"nothing", "", 0, {}, 0},
      {"into no room", "", 0, {"a\r\n", "", "b"}, 1},
      {"after a text", "head\n", 0, {"\n\n", "tail"}, 2},
      {"within reserved room", "", 4096, {"line\r\n", "line\r\n"}, 2},
      {"past reserved room", "x", 8, {big, "\n", big}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string out = c.before;
    // Changes the capacity only, not the length, so the writer still starts right after the
    // earlier text.
    out.reserve(c.reserved);
    std::string expected = c.before;
    {
      RenderWriter writer(out);
      for (const std::string& text : c.appends) {
        // The caller supplies the number of line feeds along with the bytes, and lineFeeds() is
        // their sum. The one in "head\n" was there before the writer and is not counted.
        writer.append(text.data(), text.size(),
                      static_cast<int>(std::count(text.begin(), text.end(), '\n')));
        expected += text;
      }
      EXPECT_EQ(writer.lineFeeds(), c.lineFeeds);
    }
    EXPECT_EQ(out, expected);
  }
}

// Each piece begins on the line its placement names and spans its lines, whatever its line ends
// and however it ends: a problem of the file is named at its piece's own line by these.
TEST(RenderPlacement, EachPieceIsWhereItsPlacementSays) {
  const struct {
    const char* label;
    Pieces pieces;
    // The selections differ so that the amount of generated text, and with it the line a piece may
    // start on, differs between rows.
    std::vector<std::int32_t> channels;
  } cases[] = {
      {"LF pieces",
       {"$ one\n$ two\n", "$ three\n", "$ four\n$ five\n$ six\n"},
       fixtures::allChannels()},
      {"CR LF pieces", {"$ one\r\n", "$ two\r\n$ three\r\n", "$ four\r\n"}, {}},
      {"mixed, no last line end",
       {"$ a\r\n$ b\n$ c", "$ d", "\n\n$ e"},
       fixtures::channels({0, 36, 40})},
      {"empty pieces", {"", "", ""}, fixtures::channels({37})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Selection given;
    // Filling through count keeps it equal to the number of slots in use: 0, 36 and 40 go to slots
    // 0, 1 and 2 and leave it at 3.
    for (std::int32_t channel : c.channels) given.listed.channels[given.listed.count++] = channel;
    const Rendered rendered = render(given, c.pieces);
    // The file's lines, each without its line end.
    std::vector<std::string> lines = {""};
    for (const char ch : rendered.bytes) {
      if (ch == '\n')
        lines.emplace_back();
      else if (ch != '\r')
        lines.back() += ch;
    }
    // Same order as rendered.pieces, since k indexes both.
    const std::string* texts[] = {&c.pieces.first, &c.pieces.second, &c.pieces.third};
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      const Placement& at = rendered.pieces[k];
      std::vector<std::string> own = {""};
      for (const char ch : *texts[k]) {
        if (ch == '\n')
          own.emplace_back();
        else if (ch != '\r')
          own.back() += ch;
      }
      // A piece that ends in its line end spans no line after it.
      if (!texts[k]->empty() && texts[k]->back() == '\n') own.pop_back();
      // The split starts with one empty line, so an empty piece would count as one line without
      // this; it has to span none. For comparison, "$ one\n$ two\n" splits into three and loses
      // the last, leaving 2, while "\n\n$ e" keeps all 3.
      if (texts[k]->empty()) own.clear();
      ASSERT_EQ(at.lines, static_cast<int>(own.size()));
      ASSERT_GE(at.line, 1);
      ASSERT_LE(at.line - 1 + at.lines, static_cast<int>(lines.size()));
      for (int i = 0; i < at.lines; ++i) {
        // The generated text goes on after a last line without its line end.
        const std::string& line = lines[static_cast<std::size_t>(at.line - 1 + i)];
        EXPECT_EQ(line.substr(0, own[static_cast<std::size_t>(i)].size()),
                  own[static_cast<std::size_t>(i)]);
      }
    }
  }
}
