// Runs the registered benchmarks (nine interleaved repetitions unless the command line says otherwise) and
// prints, for each pair, the ratio of the median time of a measured path to the median of the baseline
// measured in the same run, beside its target.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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
                seconds_[run.run_name.str()].push_back(run.GetAdjustedCPUTime());
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios(const std::vector<BenchRatio> &ratios) const {
        for (const BenchRatio &ratio : ratios) {
            double measured = median(ratio.measured);
            double baseline = median(ratio.baseline);
            if (measured <= 0 || baseline <= 0) continue;
            std::printf("ratio %s / %s = %.3f (target %s)\n", ratio.measured, ratio.baseline,
                        measured / baseline, ratio.target);
        }
    }

  private:
    double median(const char *name) const {
        auto found = seconds_.find(name);
        if (found == seconds_.end() || found->second.empty()) return 0;
        std::vector<double> times = found->second;
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

    std::map<std::string, std::vector<double>> seconds_;
};

inline int run_benchmarks_with_ratios(int argc, char **argv, const std::vector<BenchRatio> &ratios) {
    std::vector<char *> args(argv, argv + argc);
    bool repetitions_given = false;
    for (int i = 1; i < argc; ++i)
        repetitions_given |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    // Repetitions of the measured path and its baseline interleave, so that both see the same machine load.
    static char default_repetitions[] = "--benchmark_repetitions=9";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!repetitions_given) {
        args.push_back(default_repetitions);
        args.push_back(interleave);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios(ratios);
    benchmark::Shutdown();
    return 0;
}
