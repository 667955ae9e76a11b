// The EDS reader, checker and layout on arbitrary text: no crash, every problem on a line of
// the text, in line order, and the layout printable both ways.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "checker/eds_checker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  eds::Layout layout;
  const auto problems = eds::check(text, &layout);
  std::ostringstream sink;
  eds::printLayout(sink, layout);
  eds::printCsv(sink, layout);
  const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  int previous = 1;
  for (const eds::Problem& problem : problems) {
    if (problem.line < previous || problem.line > lines || problem.message.empty()) std::abort();
    previous = problem.line;
  }
  return 0;
}
