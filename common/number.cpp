#include "common/number.h"

#ifdef _WIN32
#include <charconv>
#include <cmath>
#else
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <string>
#endif

std::optional<long double> decimalFraction(std::string_view text) {
  if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || text[0] == '.'))
    return std::nullopt;  // no sign, blank, "inf" or "nan"
  long double value = 0;
#ifdef _WIN32
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) return std::nullopt;
#else
  // from_chars would do, but for long double it sets the rounding mode around strtold, which
  // links the maths library into every program and costs each its loading. strtold_l in the C
  // locale, whatever locale the program runs in, reads what from_chars reads here but for hex,
  // which the 'x' refuses.
  if (text.size() > 1 && (text[1] == 'x' || text[1] == 'X')) return std::nullopt;
  static const locale_t plain = newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string terminated(text);
  char* end = nullptr;
  errno = 0;
  value = strtold_l(terminated.c_str(), &end, plain);
  if (errno == ERANGE || end != terminated.c_str() + terminated.size()) return std::nullopt;
#endif
  return value;
}
