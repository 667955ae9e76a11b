#include "generator/summary.h"

#include <system_error>

#include "common/display.h"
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

}  // namespace

std::string fileSummary(const std::filesystem::path& file, std::uintmax_t fileBytes, int inSize,
                        int outSize) {
  return display::escaped(eds_paths::shown(file)) + ": " + bytes(fileBytes) + "; Pramo to PLC " +
         bytes(static_cast<std::uintmax_t>(inSize)) + ", PLC to Pramo " +
         bytes(static_cast<std::uintmax_t>(outSize));
}

std::string noFileSummary(const std::filesystem::path& file) {
  return "No " + display::escaped(eds_paths::shown(file)) + " is there now.";
}

RunReport runReport(const RunResult& result) {
  RunReport report;
  if (result.outcome == Outcome::connectionFailed) report.reason = display::escaped(result.reason);
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(eds_paths::edsFile, error);
  if (result.outcome == Outcome::success && !error) {
    std::filesystem::path file = std::filesystem::absolute(eds_paths::edsFile, error);
    if (error) file = eds_paths::edsFile;
    report.file = fileSummary(file, bytes, result.inSize, result.outSize);
    if (result.identity) report.file += "; device " + identitySummary(*result.identity);
  } else if (!std::filesystem::exists(eds_paths::edsFile, error) && !error) {
    // Only when it is known: a file that cannot be looked at may be there.
    report.file = noFileSummary(eds_paths::edsFile);
  }
  report.warnings = result.warnings;
  return report;
}
