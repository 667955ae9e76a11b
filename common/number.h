#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A number as EDS and object files write one: decimal, or hex after "0x" (or "0X"); none for any
// other text, signs and blanks included, or one above `max`.
inline std::optional<std::uint32_t> decimalOrHex(std::string_view text, std::uint32_t max) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || error != std::errc() || stop != end || value > max) return std::nullopt;
  return value;
}

// The number that `text` writes where it is its one way of writing it: decimal digits alone, no
// leading zero, at most 9 of them; -1 for any other text.
inline long long canonicalDecimal(std::string_view text) {
  if (text.empty() || text.size() > 9 || (text[0] == '0' && text.size() > 1)) return -1;
  long long number = 0;
  for (const char ch : text) {
    const unsigned digit = static_cast<unsigned char>(ch) - unsigned{'0'};
    if (digit > 9) return -1;
    number = number * 10 + digit;
  }
  return number;
}

// A decimal number with a fraction or an exponent, as std::from_chars reads one: "2.5", ".5",
// "1e3"; none for any other text, signs, blanks, hex, "inf" and "nan" included, or one beyond
// what a long double holds. The same in every locale.
std::optional<long double> decimalFraction(std::string_view text);

// How many hex digits hex() writes of `value` for `digits`: at least `digits`, at least those
// `value` needs.
inline int hexDigits(std::uint32_t value, int digits) {
  int needed = 1;
  while (needed < 8 && (value >> (4 * needed)) != 0) ++needed;
  return std::max(digits, needed);
}

// Writes hex()'s text at `at`, room for 2 + hexDigits(value, digits) characters; returns its end.
inline char* writeHex(char* at, std::uint32_t value, int digits) {
  *at++ = '0';
  *at++ = 'x';
  for (int digit = hexDigits(value, digits) - 1; digit >= 0; --digit)
    *at++ = digit >= 8 ? '0' : "0123456789ABCDEF"[(value >> (4 * digit)) & 0xF];
  return at;
}

// "0x" and at least `digits` upper-case hex digits of `value`, as messages and the files write a
// number: "0x0127".
inline std::string hex(std::uint32_t value, int digits) {
  std::string text(static_cast<std::size_t>(2 + hexDigits(value, digits)), '0');
  writeHex(text.data(), value, digits);
  return text;
}
