// The EDS reader, checker and layout on arbitrary text: no crash, every problem on a line of
// the text, in line order, told in a short message of printable ASCII, and the layout
// printable both ways, no line of either holding a byte that could steer a terminal; its PLC
// types in printable ASCII, the IEC ones overlaying the data as the packed rule places them.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "checker/eds_checker.h"
#include "checker/plc_types.h"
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
  // The PLC types: text of printable ASCII whatever the file holds, names of the tools' rules,
  // and IEC members that overlay the data bit for bit, each where the packed rule puts it.
  for (const plc::Tool tool : {plc::Tool::iec, plc::Tool::logix}) {
    const plc::Declarations declarations = plc::declare(layout, tool);
    std::ostringstream types;
    plc::print(types, declarations);
    for (const char ch : types.str())
      if ((ch < 0x20 || ch > 0x7E) && ch != '\n') std::abort();
    for (const plc::Type& type : declarations.types) {
      long long at = 0;
      for (const plc::Field& field : type.fields) {
        if (field.name.empty() || field.name.size() > plc::maxName) std::abort();
        if (tool != plc::Tool::iec) continue;
        if (field.type != "BIT") at = (at + 7) / 8 * 8;
        if (field.offset != at || field.place != at) std::abort();
        at += field.bits;
      }
    }
  }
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
