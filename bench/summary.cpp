#include "bench/summary.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace {

std::string milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
  return text;
}

}  // namespace

SummaryReporter::SummaryReporter(std::vector<RatioTarget> ratios, std::vector<TimeTarget> times)
    : ConsoleReporter(OO_Tabular), ratios_(std::move(ratios)), times_(std::move(times)) {}

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    const auto& id = run.run_name;
    const std::string name = id.function_name + (id.args.empty() ? "" : "/" + id.args);
    const double seconds =
        run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    if (run.error_occurred)
      errors_[name] = run.error_message;
    else if (run.run_type == Run::RT_Iteration)
      samples_[name].push_back(seconds);
    else if (run.aggregate_name == "median")  // with --benchmark_report_aggregates_only
      medians_[name] = seconds;
  }
}

std::optional<double> SummaryReporter::seconds(const std::string& name) const {
  if (errors_.count(name)) return std::nullopt;
  if (const auto median = medians_.find(name); median != medians_.end()) return median->second;
  const auto found = samples_.find(name);
  if (found == samples_.end()) return std::nullopt;
  std::vector<double> values = found->second;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string SummaryReporter::missing(const std::string& name) const {
  const auto error = errors_.find(name);
  return error != errors_.end() ? name + ": " + error->second : name + " did not run";
}

void SummaryReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::ostream& out = GetOutputStream();
  char line[256];
  std::snprintf(line, sizeof line, "\n%-52s %12s %12s %7s %12s\n", "Summary (median)", "measured",
                "floor", "ratio", "target");
  out << line;
  for (const RatioTarget& target : ratios_) {
    std::optional<double> floor = 0.0;
    std::string why;
    for (const std::string& part : target.floor) {
      const auto time = seconds(part);
      if (!time && why.empty()) why = missing(part);
      floor = floor && time ? std::optional(*floor + *time) : std::nullopt;
    }
    const auto measured = seconds(target.measured);
    if (!measured) why = missing(target.measured);
    if (!why.empty()) {
      out << target.label << ": no figure; " << why << '\n';
      continue;
    }
    const double ratio = *measured / *floor;
    std::snprintf(line, sizeof line, "%-52s %12s %12s %7.3f %5s %4.2f  %s\n", target.label.c_str(),
                  milliseconds(*measured).c_str(), milliseconds(*floor).c_str(), ratio,
                  "<=", target.maxRatio, ratio <= target.maxRatio ? "met" : "MISSED");
    out << line;
  }
  for (const TimeTarget& target : times_) {
    const auto measured = seconds(target.measured);
    if (!measured) {
      out << target.label << ": no figure; " << missing(target.measured) << '\n';
      continue;
    }
    std::snprintf(line, sizeof line, "%-52s %12s %12s %7s %2s %9s  %s\n", target.label.c_str(),
                  milliseconds(*measured).c_str(), "", "",
                  "<=", milliseconds(target.maxSeconds).c_str(),
                  *measured <= target.maxSeconds ? "met" : "MISSED");
    out << line;
  }
}
