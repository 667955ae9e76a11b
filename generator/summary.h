#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "checker/eds_reader.h"
#include "generator/paths.h"
#include "generator/run_result.h"

// What a run leaves in Output, in one line for the user.

// After a success: the file's path as given, its size and the two assemblies' sizes, as
// "/home/me/Output/Pramo.eds: 19,101 bytes; Pramo to PLC 42 bytes, PLC to Pramo 24 bytes".
std::string fileSummary(const std::filesystem::path& file, std::uintmax_t fileBytes, int inSize,
                        int outSize);

// After a run that left no file there: "No Output/Pramo.eds is there now."; with `previous`,
// where the file of before is kept: "... now; the previous one is Output/Pramo.eds.previous:
// rename it back to use it."
std::string noFileSummary(const std::filesystem::path& file,
                          const std::filesystem::path& previous = {});

// After a success: how the layout (assemblies and connections, as --diff compares them) of the
// new file, whose bytes are `text` and which eds::read gave as `document`, differs from that of
// Output/Pramo.eds.previous. Both empty when there is no previous file, it cannot be read, or the
// layout is the same.
struct LayoutChange {
  // In the words of the engineer who maps the tags: "The I/O layout changed: 8 members moved, 1
  // added, 2 removed; the PLC's tags must follow", or "The I/O connection changed; the PLC's
  // connection must follow" where no assembly did.
  std::string headline;
  // In one line that names the --diff to see it all: "the layout changed since
  // Output/Pramo.eds.previous: Assem100 42 -> 36 bytes; see pramo-eds --diff
  // Output/Pramo.eds.previous Output/Pramo.eds".
  std::string line;
};
// `files` name the new file and the previous one, Output/Pramo.eds and its .previous unless told.
LayoutChange layoutChange(std::string_view text, const eds::Document& document,
                          const eds_paths::RunFiles& files = {});

// What is said of a run beside its status text, which the window's tooltip and the command line
// show alike.
struct RunReport {
  // After "Connection failed!" the reason, as display::escaped() shows it; else empty.
  std::string reason;
  // After a success the fileSummary of Output/Pramo.eds with its full path; else noFileSummary,
  // with Output/Pramo.eds.previous where it is there, when no Output/Pramo.eds is known to be
  // there (a failure text names an old one that could not be moved aside), or empty.
  std::string file;
  // After a success the run's layoutChange, its headline and its line, or empty.
  std::string headline, change;
  std::vector<std::string> warnings;
};

// The report of a run that handed back `result`, of the files `files`.
RunReport runReport(const RunResult& result, const eds_paths::RunFiles& files = {});
