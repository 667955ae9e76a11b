// The EDS reader, checker and layout on arbitrary text: no crash, every problem on a line of
// the text, in line order, told in a short message of printable ASCII, and the layout
// printable both ways, no line of either holding a byte that could steer a terminal.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "checker/eds_checker.h"
#include "fuzz/lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  eds::Layout layout;
  const auto problems = eds::check(text, &layout);
  std::ostringstream table, csv;
  eds::printLayout(table, layout);
  eds::printCsv(csv, layout);
  if (!linesShowAsTheyAre(table.str(), "\n") || !linesShowAsTheyAre(csv.str(), "\r\n"))
    std::abort();
  // Lone CRs end lines as LFs do.
  int lines = 1;
  for (std::size_t i = 0; i < size; ++i)
    lines += text[i] == '\n' || (text[i] == '\r' && (i + 1 == size || text[i + 1] != '\n'));
  int previous = 1;
  for (const eds::Problem& problem : problems) {
    if (problem.line < previous || problem.line > lines || problem.message.empty()) std::abort();
    if (problem.message.size() > 400) std::abort();
    for (char ch : problem.message)
      if (ch < 0x20 || ch > 0x7E) std::abort();
    previous = problem.line;
  }
  return 0;
}
