// The benchmarks' shared ratio printer: a ratio comes only from benchmarks that ran without an error, and
// any that did not makes the program's status non-zero. Each case registers its benchmarks in a child, as
// Google Benchmark's registry belongs to the process.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "bench_ratios.h"
#include "stderr_and_child.h"

namespace {

// What the child program left: its exit status, or -1 if it did not exit normally, its standard
// output with colour codes stripped, and its standard error.
struct BenchProgram {
    int status = -1;
    std::string out;
    std::string err;
};

// Each iteration does rounds multiply-add steps, so BM_Slower does ten times BM_Quick's work per
// iteration; DoNotOptimize keeps the loop from being optimised away.
void spin(benchmark::State &state, int rounds) {
    for (auto _ : state) {
        unsigned x = 1;
        for (int i = 0; i < rounds; ++i) benchmark::DoNotOptimize(x = x * 1664525u + 1013904223u);
    }
}

// Runs a program of the benchmarks named in `registered`, out of BM_Quick, BM_Slower and BM_Refused (which
// reports an error), with `ratios`.
BenchProgram run_program(const std::vector<std::string> &registered, const std::vector<BenchRatio> &ratios) {
    // The child writes its standard output into this temporary file and the parent reads it back
    // afterwards; without the file there is nothing to check, so the test aborts.
    FILE *out = tmpfile();
    if (out == nullptr) abort();
    const qvtest::ChildOutcome child = qvtest::run_in_child([&] {
        // Points the child's descriptor 1 at the file, so whatever the benchmark library's
        // reporters print lands there.
        dup2(fileno(out), 1);
        for (const std::string &name : registered) {
            if (name == "BM_Quick")
                benchmark::RegisterBenchmark("BM_Quick", [](benchmark::State &s) { spin(s, 10); });
            if (name == "BM_Slower")
                benchmark::RegisterBenchmark("BM_Slower", [](benchmark::State &s) { spin(s, 100); });
            if (name == "BM_Refused")
                benchmark::RegisterBenchmark("BM_Refused", [](benchmark::State &s) {
                    // SkipWithError marks this benchmark's run as errored, the case where
                    // run_benchmarks_with_ratios must withhold every ratio that uses it.
                    s.SkipWithError("refused on purpose");
                    spin(s, 10);
                });
        }
        // Writable arrays because argv holds char pointers; the tiny minimum time keeps each run
        // short, and each benchmark runs three times.
        char name[] = "bench-ratio-program", min_time[] = "--benchmark_min_time=0.001",
             repetitions[] = "--benchmark_repetitions=3";
        char *argv[] = {name, min_time, repetitions, nullptr};
        const int status = run_benchmarks_with_ratios(3, argv, ratios);
        // Pushes buffered stdout into the file before the child returns, so no lines are left
        // behind in the buffer.
        fflush(stdout);
        return status;
    });
    BenchProgram program;
    program.status = child.exited ? child.status : -1;
    program.err = child.err;
    // Reads from the start, since writing left the file position at the end.
    rewind(out);
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, out)) > 0) program.out.append(buffer, got);
    fclose(out);
    // The console reporter colours its lines, whatever the output is.
    program.out = std::regex_replace(program.out, std::regex("\x1b\\[[0-9;]*m"), "");
    return program;
}

// Both benchmarks ran cleanly, so both ratios are printed, no "no figure" message reaches standard
// error and the status is 0.
TEST(BenchRatios, RatiosOfBenchmarksThatRanCleanlyArePrintedAndTheProgramSucceeds) {
    const BenchProgram p = run_program(
        {"BM_Quick", "BM_Slower"}, {{"BM_Slower", "BM_Quick", "<= 100"}, {"BM_Quick", "BM_Slower", "none"}});
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_NE(p.out.find("\nratio BM_Slower / BM_Quick = "), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("\nratio BM_Quick / BM_Slower = "), std::string::npos) << p.out;
    EXPECT_EQ(p.err.find("no figure"), std::string::npos) << p.err;
}

TEST(BenchRatios, NoRatioFromABenchmarkThatReportedAnErrorOrNeverRanAndTheProgramFails) {
    const BenchProgram p =
        run_program({"BM_Quick", "BM_Slower", "BM_Refused"}, {{"BM_Slower", "BM_Quick", "<= 100"},
                                                              {"BM_Refused", "BM_Quick", "<= 100"},
                                                              {"BM_Quick", "BM_Refused", "<= 100"},
                                                              {"BM_NeverRegistered", "BM_Quick", "<= 100"}});
    // Status 1 once a benchmark reported an error or a requested ratio had no figure.
    EXPECT_EQ(p.status, 1) << p.err;
    // What could be measured still is.
    EXPECT_NE(p.out.find("\nratio BM_Slower / BM_Quick = "), std::string::npos) << p.out;
    for (const char *withheld :
         {"ratio BM_Refused /", "ratio BM_Quick / BM_Refused", "ratio BM_NeverRegistered /"})
        EXPECT_EQ(p.out.find(withheld), std::string::npos) << withheld;
    for (const char *said : {"BM_Refused reported an error: refused on purpose",
                             "no figure for BM_Refused / BM_Quick: BM_Refused reported an error",
                             "no figure for BM_Quick / BM_Refused: BM_Refused reported an error",
                             "no figure for BM_NeverRegistered / BM_Quick: BM_NeverRegistered did not run"})
        EXPECT_NE(p.err.find(said), std::string::npos) << said << "\n" << p.err;
}

// BM_Refused is in no requested ratio, yet its error alone is still reported and still makes the
// status 1.
TEST(BenchRatios, AnErrorOutsideEveryRatioStillFailsTheProgram) {
    const BenchProgram p =
        run_program({"BM_Quick", "BM_Slower", "BM_Refused"}, {{"BM_Slower", "BM_Quick", "<= 100"}});
    EXPECT_EQ(p.status, 1) << p.err;
    EXPECT_NE(p.out.find("\nratio BM_Slower / BM_Quick = "), std::string::npos) << p.out;
    EXPECT_NE(p.err.find("BM_Refused reported an error: refused on purpose"), std::string::npos) << p.err;
}

}  // namespace
