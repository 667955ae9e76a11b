#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

// The console's benchmark rows, then a table of the figures that have a target: each whole run
// against its floor, and each time to report a dead device against its limit. A figure is the
// median over repetitions; a benchmark is named by its function and arguments, as in
// "BM_Run/delay_ms:0". A figure above its target is MISSED; one above `bound` times its target,
// where a bound is given, FAILED, which failed() then tells.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // The row's time is at most `maxRatio` times its floor: its counters floor_ms and ratio.
  struct RatioTarget {
    std::string label;
    std::string benchmark;
    double maxRatio;
  };
  // The row's time is at most `maxSeconds`.
  struct TimeTarget {
    std::string label;
    std::string benchmark;
    double maxSeconds;
  };

  SummaryReporter(std::vector<RatioTarget> ratios, std::vector<TimeTarget> times,
                  std::optional<double> bound);

  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;
  bool failed() const { return failed_; }

 private:
  // The median of `figure` ("seconds" for the row's time, or a counter) of `benchmark`;
  // nothing when it failed or did not run.
  std::optional<double> median(const std::string& benchmark, const std::string& figure) const;
  // Why `benchmark` has no figures.
  std::string missing(const std::string& benchmark) const;
  // "met", "MISSED" or "FAILED", as `value` stands to `target`; a FAILED one fails the summary.
  const char* verdict(double value, double target);

  std::vector<RatioTarget> ratios_;
  std::vector<TimeTarget> times_;
  std::optional<double> bound_;
  bool failed_ = false;
  // Per benchmark and figure: the value of each repetition, or the library's median of them.
  std::map<std::string, std::map<std::string, std::vector<double>>> samples_;
  std::map<std::string, std::map<std::string, double>> medians_;
  std::map<std::string, std::string> errors_;
};
