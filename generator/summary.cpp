#include "generator/summary.h"

#include <map>
#include <optional>
#include <system_error>

#include "checker/eds_checker.h"
#include "checker/eds_diff.h"
#include "checker/eds_reader.h"
#include "common/display.h"
#include "common/text_file.h"
#include "generator/identity.h"
#include "generator/paths.h"

namespace {

// `n` with a comma between each group of three digits: 19,101.
std::string grouped(std::uintmax_t n) {
  std::string digits = std::to_string(n);
  for (auto i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > 0; i -= 3)
    digits.insert(static_cast<std::size_t>(i), 1, ',');
  return digits;
}

std::string bytes(std::uintmax_t n) {
  return grouped(n) + (n == 1 ? " byte" : " bytes");
}

// An assembly's size in bits as whole bytes; "?" when unknown.
std::string byteCount(const std::optional<long long>& bits) {
  return bits ? grouped(static_cast<std::uintmax_t>(*bits / 8)) : "?";
}

}  // namespace

std::string fileSummary(const std::filesystem::path& file, std::uintmax_t fileBytes, int inSize,
                        int outSize) {
  return display::escaped(eds_paths::shown(file)) + ": " + bytes(fileBytes) + "; Pramo to PLC " +
         bytes(static_cast<std::uintmax_t>(inSize)) + ", PLC to Pramo " +
         bytes(static_cast<std::uintmax_t>(outSize));
}

std::string noFileSummary(const std::filesystem::path& file,
                          const std::filesystem::path& previous) {
  const std::string none = "No " + display::escaped(eds_paths::shown(file)) + " is there now";
  if (previous.empty()) return none + ".";
  return none + "; the previous one is " + display::escaped(eds_paths::shown(previous)) +
         ": rename it back to use it.";
}

namespace {

// The layout change of `diff` in the words of the engineer who maps the tags.
std::string layoutHeadline(const eds::Diff& diff) {
  if (!diff.layoutChanged()) return "";
  using What = eds::Change::What;
  std::map<What, std::size_t> members;
  for (const eds::Group& group : diff.groups)
    if (group.kind == eds::Group::assembly)
      for (const auto& [what, n] : group.tally) members[what] += n;
  std::string counts;
  for (const auto& [what, word] : {std::pair{What::moved, "moved"},
                                   {What::added, "added"},
                                   {What::removed, "removed"},
                                   {What::retyped, "retyped"}}) {
    if (members[what] == 0) continue;
    counts += counts.empty() ? eds::counted(static_cast<long long>(members[what]), "member") + " "
                             : ", " + std::to_string(members[what]) + " ";
    counts += word;
  }
  // Only a connection changed, as its RPI: the tags stay where they are.
  if (counts.empty()) return "The I/O connection changed; the PLC's connection must follow";
  return "The I/O layout changed: " + counts + "; the PLC's tags must follow";
}

}  // namespace

LayoutChange layoutChange(std::string_view text, const eds::Document& document,
                          const eds_paths::RunFiles& files) {
  const Result<std::string> previousFile = text_file::read(files.previous());
  // Most runs write the file of before again, byte for byte, which needs no parsing to compare.
  if (!previousFile || previousFile.value == text) return {};
  eds::Document previous;  // views previousFile
  eds::check(previousFile.value, nullptr, eds::Placeholders::pass, &previous);
  const eds::Diff diff = eds::compare(previous, document);
  // The assemblies that changed; the connections only where no assembly did, as theirs follow
  // the assemblies' sizes. A section's keys are the identity, not the layout.
  std::string changes;
  bool assemblyChanged = false;
  for (const eds::Group& group : diff.groups) {
    const bool changed = !group.changes.empty() || !group.before || !group.after;
    if (group.kind == eds::Group::section || !changed ||
        (group.kind == eds::Group::connection && assemblyChanged))
      continue;
    assemblyChanged = assemblyChanged || group.kind == eds::Group::assembly;
    changes += (changes.empty() ? "" : ", ") + display::escaped(group.key);
    if (!group.before || !group.after)
      changes += group.before ? " removed" : " added";
    else if (group.kind == eds::Group::assembly && group.oldBits != group.newBits)
      changes += " " + byteCount(group.oldBits) + " -> " + byteCount(group.newBits) + " bytes";
    else
      changes += group.kind == eds::Group::assembly ? " members changed" : " changed";
  }
  if (changes.empty()) return {};
  const std::string before = display::escaped(eds_paths::shown(files.previous()));
  const std::string now = display::escaped(eds_paths::shown(files.eds));
  std::string line = "the layout changed since " + before + ": " + changes +
                     "; see pramo-eds --diff " + before + " " + now;
  // A tool that imported the file of before takes this one for the same device, and a second
  // amplifier that keeps the other selection would be read by the wrong layout.
  if (diff.newIdentity.known() && diff.newIdentity == diff.oldIdentity)
    line +=
        ". The identity is the same, and an engineering tool holds one EDS file per "
        "identity: a second amplifier of this identity with another selection belongs in a "
        "generic module, with the values pramo-eds --layout " +
        now + " prints";
  return {layoutHeadline(diff), line};
}

RunReport runReport(const RunResult& result, const eds_paths::RunFiles& files) {
  RunReport report;
  if (result.outcome == Outcome::connectionFailed) report.reason = display::escaped(result.reason);
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(files.eds, error);
  if (result.outcome == Outcome::success && !error) {
    std::filesystem::path file = std::filesystem::absolute(files.eds, error);
    if (error) file = files.eds;
    report.file = fileSummary(file, bytes, result.inSize, result.outSize);
    if (result.identity) report.file += "; device " + identitySummary(*result.identity);
    report.headline = result.headline;
    report.change = result.change;
  } else if (!std::filesystem::exists(files.eds, error) && !error) {
    // Only when it is known: a file that cannot be looked at may be there.
    std::error_code unknown;
    const bool kept = std::filesystem::is_regular_file(files.previous(), unknown);
    report.file = noFileSummary(files.eds, kept ? files.previous() : std::filesystem::path());
  }
  report.warnings = result.warnings;
  return report;
}
