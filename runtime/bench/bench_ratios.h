// Runs the registered benchmarks (nine interleaved repetitions unless the command line says otherwise) and
// prints, for each pair, the ratio of the median time of a measured path to the median of the baseline
// measured in the same run, beside its target.
//
// A figure comes only from benchmarks that ran and whose runs reported no error (SkipWithError): for any
// other the program says why on standard error, prints every figure it could measure, and ends with
// status 1, so that a failure never passes for a figure that meets its target.
#pragma once

#include <benchmark/benchmark.h>
#include <errno.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

struct BenchRatio {
    const char *measured;
    const char *baseline;
    const char *target;  // e.g. "<= 0.5"
};

// One line on standard error, after whatever the program has printed so far.
__attribute__((format(printf, 1, 2))) inline void bench_say(const char *format, ...) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: ", program_invocation_short_name);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
}

// Every benchmark's samples from the runs a reporter is handed, and the benchmarks that cannot give a
// figure. Keyed by the benchmark's function name, which repetitions or a minimum time set in code leave
// unchanged (no benchmark here takes arguments).
class BenchRuns {
  public:
    // Keeps `sample` of an iteration run, or the error it reported (said once per benchmark, when it comes).
    void add(const benchmark::BenchmarkReporter::Run &run, double sample) {
        if (run.run_type != benchmark::BenchmarkReporter::Run::RT_Iteration) return;
        const std::string &name = run.run_name.function_name;
        if (!run.error_occurred) {
            samples_[name].push_back(sample);
        } else if (errors_.insert(name).second) {
            bench_say("%s reported an error: %s", name.c_str(), run.error_message.c_str());
        }
    }

    // The samples of a benchmark that ran with no error; null otherwise.
    const std::vector<double> *samples(const std::string &name) const {
        if (errors_.count(name) != 0) return nullptr;
        auto found = samples_.find(name);
        return found == samples_.end() || found->second.empty() ? nullptr : &found->second;
    }

    // Why `name` gives no figure ("reported an error", "did not run"); null when it does.
    const char *why_unmeasured(const std::string &name) const {
        if (errors_.count(name) != 0) return "reported an error";
        return samples(name) == nullptr ? "did not run" : nullptr;
    }

    bool any_error() const { return !errors_.empty(); }

  private:
    std::map<std::string, std::vector<double>> samples_;
    std::set<std::string> errors_;
};

// The ratio of two medians, when it is a finite positive number; otherwise says on standard error why the
// figure `measured / baseline` is not printed and answers a negative number.
inline double bench_checked_ratio(const BenchRuns &runs, const std::string &measured, double measured_median,
                                  const std::string &baseline, double baseline_median) {
    for (const std::string *name : {&measured, &baseline}) {
        if (const char *why = runs.why_unmeasured(*name)) {
            bench_say("no figure for %s / %s: %s %s", measured.c_str(), baseline.c_str(), name->c_str(), why);
            return -1;
        }
    }
    const double ratio = measured_median / baseline_median;
    if (!std::isfinite(ratio) || ratio <= 0) {
        bench_say("no figure for %s / %s: the medians (%g and %g) give no ratio", measured.c_str(),
                  baseline.c_str(), measured_median, baseline_median);
        return -1;
    }
    return ratio;
}

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) runs_.add(run, run.GetAdjustedCPUTime());
        ConsoleReporter::ReportRuns(runs);
    }

    // False when some ratio could not be printed or some benchmark reported an error.
    bool print_ratios(const std::vector<BenchRatio> &ratios) const {
        bool all_measured = !runs_.any_error();
        for (const BenchRatio &ratio : ratios) {
            const double value = bench_checked_ratio(runs_, ratio.measured, median(ratio.measured),
                                                     ratio.baseline, median(ratio.baseline));
            if (value < 0) {
                all_measured = false;
                continue;
            }
            std::printf("ratio %s / %s = %.3f (target %s)\n", ratio.measured, ratio.baseline, value,
                        ratio.target);
        }
        return all_measured;
    }

  private:
    double median(const char *name) const {
        const std::vector<double> *found = runs_.samples(name);
        if (found == nullptr) return 0;
        std::vector<double> times = *found;
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

    BenchRuns runs_;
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
    const bool all_measured = reporter.print_ratios(ratios);
    benchmark::Shutdown();
    return all_measured ? 0 : 1;
}
