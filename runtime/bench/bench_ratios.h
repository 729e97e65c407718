// Runs the registered benchmarks and prints, for each pair, the ratio of a measured path to the baseline
// measured in the same run, beside its target.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct BenchRatio {
    const char *measured;
    const char *baseline;
    const char *target;  // e.g. "<= 0.5"
};

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                seconds_[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratios(const std::vector<BenchRatio> &ratios) const {
        for (const BenchRatio &ratio : ratios) {
            auto measured = seconds_.find(ratio.measured);
            auto baseline = seconds_.find(ratio.baseline);
            if (measured == seconds_.end() || baseline == seconds_.end() || baseline->second <= 0) continue;
            std::printf("ratio %s / %s = %.3f (target %s)\n", ratio.measured, ratio.baseline,
                        measured->second / baseline->second, ratio.target);
        }
    }

  private:
    std::map<std::string, double> seconds_;
};

inline int run_benchmarks_with_ratios(int argc, char **argv, const std::vector<BenchRatio> &ratios) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios(ratios);
    benchmark::Shutdown();
    return 0;
}
