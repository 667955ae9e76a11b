#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "generator/eds_creator.h"

// What a run leaves in Output, in one line for the user.

// After a success: the file's path as given, its size and the two assemblies' sizes, as
// "/home/me/Output/Pramo.eds: 19,101 bytes; Pramo to PLC 42 bytes, PLC to Pramo 24 bytes".
std::string fileSummary(const std::filesystem::path& file, std::uintmax_t fileBytes, int inSize,
                        int outSize);

// After a run that left no file there: "No Output/Pramo.eds is there now."
std::string noFileSummary(const std::filesystem::path& file);

// What is said of a run beside its status text, which the window's tooltip and the command line
// show alike.
struct RunReport {
  // After "Connection failed!" the reason, as display::escaped() shows it; else empty.
  std::string reason;
  // After a success the fileSummary of Output/Pramo.eds with its full path; else noFileSummary
  // when no Output/Pramo.eds is known to be there (a failure text names an old one that could not
  // be removed), or empty.
  std::string file;
  std::vector<std::string> warnings;
};

// The report of a run that handed back `result`.
RunReport runReport(const RunResult& result);
