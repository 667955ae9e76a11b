// The comparison of two EDS texts on arbitrary input, split at its first NUL byte (a text
// without one is compared with itself): no crash; every line of the text and brief forms shows
// as display::escaped() leaves it, so no byte of a file can steer a terminal, and neither holds
// a CR; the CSV has no line end but its CR LF; a document compared with itself is the same and
// prints nothing.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "checker/eds_checker.h"
#include "checker/eds_diff.h"
#include "fuzz/lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view before = input.substr(0, split);
  const std::string_view after = split == std::string_view::npos ? before : input.substr(split + 1);
  eds::Document documents[2];
  eds::check(before, nullptr, eds::Placeholders::pass, &documents[0]);
  eds::check(after, nullptr, eds::Placeholders::pass, &documents[1]);
  const eds::Diff diff = eds::compare(documents[0], documents[1]);
  std::ostringstream text, brief, csv;
  eds::printDiff(text, diff);
  eds::printBrief(brief, diff);
  eds::printDiffCsv(csv, diff);
  if (!linesShowAsTheyAre(text.str(), "\n") || !linesShowAsTheyAre(brief.str(), "\n") ||
      !linesShowAsTheyAre(csv.str(), "\r\n"))
    std::abort();
  if (diff.same() != text.str().empty() || diff.same() != brief.str().empty()) std::abort();
  if (before == after && !diff.same()) std::abort();
  const eds::Diff itself = eds::compare(documents[0], documents[0]);
  std::ostringstream none;
  eds::printDiff(none, itself);
  if (!itself.same() || !none.str().empty()) std::abort();
  return 0;
}
