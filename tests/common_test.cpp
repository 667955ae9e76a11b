#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <clocale>
#include <optional>
#include <string>

#include "common/cip_types.h"
#include "common/display.h"
#include "common/number.h"
#include "common/strings.h"

namespace {

// Each way of showing a text from outside, on the bytes that tell them apart.
TEST(Display, ShowsEachTextInItsForm) {
  const struct {
    const char* form;
    std::string text;
    std::string shown;
  } cases[] = {
      // A whole text: controls escaped, UTF-8 kept, C1 controls escaped in UTF-8 too.
      {"escaped", "plain \xC3\xA4 words", "plain \xC3\xA4 words"},
      {"escaped", std::string("\x1B[2J\0\x7F\x9B", 7), "<0x1B>[2J<0x00><0x7F><0x9B>"},
      {"escaped",
       "\xC2\x9B"
       "31m \xC2\xA0",
       "<0xC2><0x9B>31m \xC2\xA0"},
      {"escaped", "cut \xE6\x85", "cut \xE6<0x85>"},
      // An excerpt: everything outside printable ASCII escaped, cut past 48 characters.
      {"excerpt", "\x1B[31mred", "<0x1B>[31mred"},
      {"excerpt", std::string("\0\xFF\x7F\n", 4), "<0x00><0xFF><0x7F><0x0A>"},
      {"excerpt", std::string(48, 'a'), std::string(48, 'a')},
      {"excerpt", std::string(49, 'a'), std::string(48, 'a') + "..."},
      {"excerpt", std::string(200'000, '\0'),
       "<0x00><0x00><0x00><0x00><0x00><0x00><0x00><0x00>..."},
      // Wire bytes: C escapes, a quote as it is, cut past 10 bytes here.
      {"wire", "[1] \"a\"\r\n", "[1] \"a\"\\r\\n"},
      {"wire", std::string("\\\t\0\xC3", 4), "\\\\\\t\\x00\\xC3"},
      {"wire", "0123456789ab", "0123456789... (12 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.form) + ": " + display::escaped(c.text.substr(0, 20)));
    const std::string form = c.form;
    EXPECT_EQ(form == "escaped"   ? display::escaped(c.text)
              : form == "excerpt" ? display::excerpt(c.text)
                                  : display::wireBytes(c.text, 10),
              c.shown);
  }
}

// The edit distance that the misspelled section and the slip for "simulator" are found by.
TEST(Strings, EditDistanceIgnoresLetterCaseAndStopsPastItsBound) {
  const struct {
    const char* a;
    const char* b;
    std::size_t most, distance;
  } cases[] = {
      {"Device", "device", 2, 0},
      {"Device Klassification", "Device Classification", 2, 1},
      {"simulater", "simulator", 2, 1},
      {"sim", "simulator", 9, 6},
      {"", "abc", 5, 3},
      {"abc", "", 5, 3},
      {"completely other", "Device", 2, 3},
      {"ab", "ba", 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(strings::editDistance(c.a, c.b, c.most), c.distance);
  }
  EXPECT_EQ(strings::lowercase("SimULATOR 1.2 \xC3\x84"), "simulator 1.2 \xC3\x84");
}

}  // namespace

// typeOf() finds a type by its code's distance from the first: each code finds its own type,
// and the codes around and far from the table none.
TEST(CipTypes, EachCodeFindsItsTypeAndNoOtherCodeOne) {
  for (const cip::Type& type : cip::types) {
    SCOPED_TRACE(type.name);
    EXPECT_EQ(cip::typeOf(type.code), &type);
  }
  for (const long long code : {0LL, -1LL, 0xC0LL, 0xDFLL, 0x1C1LL, LLONG_MIN, LLONG_MAX}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(cip::typeOf(code), nullptr);
  }
}

TEST(Number, HexHasAtLeastItsDigitsInUpperCase) {
  const struct {
    std::uint32_t value;
    int digits;
    const char* text;
  } cases[] = {
      {0, 4, "0x0000"},
      {0x127, 4, "0x0127"},
      {0xabcd, 4, "0xABCD"},
      {0x12345, 4, "0x12345"},
      {0xFFFFFFFF, 8, "0xFFFFFFFF"},
      {0x7FFFFFFF, 2, "0x7FFFFFFF"},
      {0, 0, "0x0"},
      {0x2B, 2, "0x2B"},
      {0xF, 10, "0x000000000F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hex(c.value, c.digits), c.text);
  }
}

// A fraction reads as std::from_chars reads it, which is the rule, and none where from_chars
// refuses or stops short; the same under a locale whose decimal point is a comma.
TEST(Number, FractionsReadAsFromCharsReadsThem) {
  const std::string texts[] = {
      "2.5", ".5", "5.", "1e3", "1E-2", "0.1", "3.14159265358979323846264338327950288",
      "4294967295.0000001", "1e4000", "1e-4940", "00012.50",
      // refused or stopped short
      "", ".", "e3", "1e", "1e+", "1.5x", "0x1p3", "0x10", "0X1.8", "inf", "nan", "+1", "-1", " 1",
      "1 ", "1,5", "1e5000", "1e-5000", std::string("1\0", 2)};
  const auto expected = [](const std::string& text) -> std::optional<long double> {
    if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || text[0] == '.'))
      return std::nullopt;
    long double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
  };
  // Then a locale of the machine's, one with a decimal comma where it has one.
  const char* others[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"};
  std::string locale = "C";
  for (const char* name : others)
    if (std::setlocale(LC_ALL, name)) {
      locale = name;
      break;
    }
  for (const std::string& where : {std::string("C"), locale}) {
    std::setlocale(LC_ALL, where.c_str());
    for (const std::string& text : texts) {
      SCOPED_TRACE(where + ": \"" + text + "\"");
      EXPECT_EQ(decimalFraction(text), expected(text));
    }
  }
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(decimalFraction("2.5"), 2.5L);
  EXPECT_FALSE(decimalFraction("0x1p3"));
}
