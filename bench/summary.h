#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

// The console's benchmark rows, then a table of the figures that have a target: each whole run
// against its floor, and each time to report a dead device against its limit. A figure is the
// median over repetitions of a benchmark's time per iteration; a benchmark is named by its
// function and arguments, as in "BM_Run/delay_ms:0".
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // `measured` costs at most `maxRatio` times the sum of the `floor` benchmarks.
  struct RatioTarget {
    std::string label;
    std::string measured;
    std::vector<std::string> floor;
    double maxRatio;
  };
  // `measured` takes at most `maxSeconds`.
  struct TimeTarget {
    std::string label;
    std::string measured;
    double maxSeconds;
  };

  SummaryReporter(std::vector<RatioTarget> ratios, std::vector<TimeTarget> times);

  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  // Seconds per iteration of the benchmark `name`; nothing when it failed or did not run.
  std::optional<double> seconds(const std::string& name) const;
  // Why `name` has no figure.
  std::string missing(const std::string& name) const;

  std::vector<RatioTarget> ratios_;
  std::vector<TimeTarget> times_;
  std::map<std::string, std::vector<double>> samples_;
  std::map<std::string, double> medians_;
  std::map<std::string, std::string> errors_;
};
