// A console reporter that also prints, after the last benchmark, the
// ratio of each benchmark's time to a baseline's, both from the same run. Used
// by benchmarks with their own main():
//
//   RatioReporter reporter({{"Ours", "Baseline"}, ...});
//   benchmark::RunSpecifiedBenchmarks(&reporter);
//   reporter.PrintRatios();
#ifndef BENCH_RATIOREPORTER_H
#define BENCH_RATIOREPORTER_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Pairs of {measured, baseline} benchmark names.
  using Pairs = std::vector<std::pair<std::string, std::string>>;

  explicit RatioReporter(Pairs pairs)
      : ConsoleReporter(OO_Tabular), pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
        // CPU time is steadier on a shared machine; benchmarks that run
        // threads of their own ask for real time.
        // Of several repetitions the fastest counts: it is the one the
        // rest of the machine disturbed least.
        const bool real = run.run_name.time_type == "real_time";
        const double time =
            real ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
        auto found = times_.find(run.run_name.function_name);
        if (found == times_.end()) {
          times_.emplace(run.run_name.function_name, time);
        } else if (time < found->second) {
          found->second = time;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf(
        "\nRatios (same run; fastest repetition; CPU time, or real time where "
        "so timed):\n");
    for (const auto& pair : pairs_) {
      auto measured = times_.find(pair.first);
      auto baseline = times_.find(pair.second);
      if (measured == times_.end() || baseline == times_.end() ||
          baseline->second <= 0) {
        continue;
      }
      std::printf("  %-36s / %-36s %6.2f\n", pair.first.c_str(),
                  pair.second.c_str(), measured->second / baseline->second);
    }
  }

 private:
  Pairs pairs_;
  std::map<std::string, double> times_;
};

// The main() of a benchmark that reports ratios.
inline int RunWithRatios(int argc, char** argv, RatioReporter::Pairs pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

#endif  // BENCH_RATIOREPORTER_H
