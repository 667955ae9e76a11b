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

SummaryReporter::SummaryReporter(std::vector<RatioTarget> ratios, std::vector<TimeTarget> times,
                                 std::optional<double> bound)
    : ConsoleReporter(OO_Tabular),
      ratios_(std::move(ratios)),
      times_(std::move(times)),
      bound_(bound) {}

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    const auto& id = run.run_name;
    const std::string name = id.function_name + (id.args.empty() ? "" : "/" + id.args);
    if (run.error_occurred) {
      errors_[name] = run.error_message;
      continue;
    }
    std::map<std::string, double> figures = {
        {"seconds", run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit)}};
    for (const auto& [counter, value] : run.counters) figures[counter] = value;
    for (const auto& [figure, value] : figures) {
      if (run.run_type == Run::RT_Iteration)
        samples_[name][figure].push_back(value);
      else if (run.aggregate_name == "median")  // with --benchmark_report_aggregates_only
        medians_[name][figure] = value;
    }
  }
}

std::optional<double> SummaryReporter::median(const std::string& benchmark,
                                              const std::string& figure) const {
  if (errors_.count(benchmark)) return std::nullopt;
  if (const auto found = medians_.find(benchmark); found != medians_.end())
    if (const auto value = found->second.find(figure); value != found->second.end())
      return value->second;
  const auto found = samples_.find(benchmark);
  if (found == samples_.end() || !found->second.count(figure)) return std::nullopt;
  std::vector<double> values = found->second.at(figure);
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string SummaryReporter::missing(const std::string& benchmark) const {
  const auto error = errors_.find(benchmark);
  return error != errors_.end() ? benchmark + ": " + error->second : benchmark + " did not run";
}

const char* SummaryReporter::verdict(double value, double target) {
  if (value <= target) return "met";
  if (!bound_ || value <= *bound_ * target) return "MISSED";
  failed_ = true;
  return "FAILED";
}

void SummaryReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::ostream& out = GetOutputStream();
  char line[256];
  std::snprintf(line, sizeof line, "\n%-48s %12s %12s %7s %12s\n", "Summary (median)", "time",
                "floor", "ratio", "target");
  out << line;
  for (const RatioTarget& target : ratios_) {
    const auto time = median(target.benchmark, "seconds");
    const auto floor = median(target.benchmark, "floor_ms");
    const auto ratio = median(target.benchmark, "ratio");
    if (!time || !floor || !ratio) {
      out << target.label << ": no figure; " << missing(target.benchmark) << '\n';
      continue;
    }
    std::snprintf(line, sizeof line, "%-48s %12s %12s %7.3f %5s %4.2f  %s\n", target.label.c_str(),
                  milliseconds(*time).c_str(), milliseconds(*floor * 1e-3).c_str(), *ratio,
                  "<=", target.maxRatio, verdict(*ratio, target.maxRatio));
    out << line;
  }
  for (const TimeTarget& target : times_) {
    const auto time = median(target.benchmark, "seconds");
    if (!time) {
      out << target.label << ": no figure; " << missing(target.benchmark) << '\n';
      continue;
    }
    std::snprintf(line, sizeof line, "%-48s %12s %12s %7s %2s %9s  %s\n", target.label.c_str(),
                  milliseconds(*time).c_str(), "", "",
                  "<=", milliseconds(target.maxSeconds).c_str(), verdict(*time, target.maxSeconds));
    out << line;
  }
}
