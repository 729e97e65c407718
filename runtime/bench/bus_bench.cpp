// Bus access speed: cpu_read8/16 and cpu_write8/16 on each address class, beside two baselines measured in
// the same run (an inline array load or store, and a call into another translation unit that only touches
// the array). After the runs it prints each ratio with its target.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "baseline.h"
#include "bench_ratios.h"
#include "core/bus_internal.h"
#include "minihost.h"
#include "quorvelind/game/cpu.h"
#include "quorvelind/game/runtime.h"
#include "quorvelind/runner/events.h"
#include "snes/snes.h"

namespace {

// run multiplies items by this value, and BusReporter divides each sample's time by it to give
// time per access.
constexpr int kBatch = 256;  // accesses per benchmark iteration

// Shared by every scenario; prepare re-initialises it over g_ram before each one.
CpuState s_cpu;
// 0x2000 bytes that the cartridge-RAM scenarios install as g_sram.
uint8 s_sram[0x2000];
// Rebuilt by prepare from the same seed for each scenario, then confined to that scenario's
// address class.
uint16 s_addresses[kBatch];

enum class Setup { WorkRam, WorkRamMaskOn, LowMirror, LoRomCartRam, HiRomCartRam, Register };

// Each scenario starts from a clean host; the addresses stay in the class the scenario names.
void prepare(Setup setup) {
    // Frees any snes left by the previous scenario and clears both globals, so only the
    // cartridge-RAM scenarios run with a g_snes.
    minihost_reset();
    snes_free(g_snes);
    g_snes = nullptr;
    g_snes_cpu = nullptr;
    cpu_state_init(&s_cpu, g_ram);
    // A fixed linear-congruential seed: every scenario starts from the same raw addresses, each
    // one the high 16 bits of a step.
    uint32 x = 0x12345678u;
    for (uint16 &a : s_addresses) {
        x = x * 1664525u + 1013904223u;
        a = (uint16)(x >> 16);
    }
    // Maps each address to base + a % span, which lies in [base, base + span - 1]; for example,
    // limit(0x2100, 0x80) turns 0x1234 into 0x2100 + 0x34 = 0x2134.
    auto limit = [](uint16 base, uint16 span) {
        for (uint16 &a : s_addresses) a = (uint16)(base + (a % span));
    };
    switch (setup) {
        case Setup::WorkRam:
            // A span of 0xFFFE keeps every address at or below 0xFFFD, so a + 1 never passes
            // 0xFFFF.
            limit(0, 0xFFFE);
            break;  // 16-bit accesses stay on the fast path
        case Setup::WorkRamMaskOn:
            limit(0, 0xFFFE);
            // Setting the memory-write event bit is the only difference from WorkRam, so mask_on
            // against mask_off isolates that bit's cost.
            g_qv_runner_event_mask = QV_EVENT_MASK_MEMORY_WRITE;
            break;
        case Setup::LowMirror:
            // Addresses 0x0000 to 0x1FFE, paired with bank 0x80 by bank_of.
            limit(0, 0x1FFF);
            break;
        case Setup::LoRomCartRam:
        case Setup::HiRomCartRam:
            // Below each window's last address: 16-bit accesses mostly stay on the one-load path (the
            // RAM's wrap still splits now and then).
            if (setup == Setup::LoRomCartRam)
                limit(0x0000, 0x7FFF);
            else
                limit(0x6000, 0x1FFF);
            // Only these two scenarios build a snes, set its cart type and point g_sram at the
            // 0x2000 bytes of s_sram.
            g_snes = snes_init(g_ram);
            g_snes_cpu = g_snes->cpu;
            g_snes->cart->type = setup == Setup::LoRomCartRam ? QV_CART_MAPPING_LOROM : QV_CART_MAPPING_HIROM;
            g_sram = s_sram;
            g_sram_size = sizeof(s_sram);
            break;
        case Setup::Register:
            // Addresses 0x2100 to 0x217F, in bank 0x00.
            limit(0x2100, 0x80);
            break;
    }
    // Called after every setup; main calls it once more after clearing g_sram.
    quorvelind::bus_cartridge_ram_changed();
}

// WorkRam and WorkRamMaskOn fall to the default 0x7E; the baseline bodies take the bank but never
// use it.
uint8 bank_of(Setup setup) {
    switch (setup) {
        case Setup::LowMirror:
            return 0x80;
        case Setup::LoRomCartRam:
            return 0x70;
        case Setup::HiRomCartRam:
            return 0x20;
        case Setup::Register:
            return 0x00;
        default:
            return 0x7E;
    }
}

using Body = void (*)(benchmark::State &, uint8 bank);

// prepare runs before timing starts; the allocation counter brackets the whole body, so any heap
// allocation during the loop fails the run.
void run(benchmark::State &state, Setup setup, Body body) {
    prepare(setup);
    const unsigned long long allocations = bench_heap_allocations;
    body(state, bank_of(setup));
    const unsigned long long made = bench_heap_allocations - allocations;
    state.counters["allocs"] = (double)made;
    if (made != 0) state.SkipWithError("the path allocated on the heap");
    // One item is one access, 256 per iteration, so items per second reads as accesses per second.
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void read8(benchmark::State &state, uint8 bank) {
    for (auto _ : state) {
        unsigned sum = 0;
        for (uint16 a : s_addresses) sum += cpu_read8(&s_cpu, bank, a);
        benchmark::DoNotOptimize(sum);
    }
}

// Joins the bytes at a and a + 1 low byte first, giving the pair of 8-bit reads that cpu_read16 is
// held against.
void read8_twice(benchmark::State &state, uint8 bank) {
    for (auto _ : state) {
        unsigned sum = 0;
        for (uint16 a : s_addresses)
            sum += cpu_read8(&s_cpu, bank, a) | (cpu_read8(&s_cpu, bank, (uint16)(a + 1)) << 8);
        benchmark::DoNotOptimize(sum);
    }
}

void read16(benchmark::State &state, uint8 bank) {
    for (auto _ : state) {
        unsigned sum = 0;
        for (uint16 a : s_addresses) sum += cpu_read16(&s_cpu, bank, a);
        benchmark::DoNotOptimize(sum);
    }
}

void write8(benchmark::State &state, uint8 bank) {
    for (auto _ : state) {
        uint8 v = 0;
        for (uint16 a : s_addresses) cpu_write8(&s_cpu, bank, a, v++);
        // ClobberMemory after each batch keeps the compiler from dropping the stores as dead.
        benchmark::ClobberMemory();
    }
}

void write16(benchmark::State &state, uint8 bank) {
    for (auto _ : state) {
        uint16 v = 0;
        for (uint16 a : s_addresses) cpu_write16(&s_cpu, bank, a, v++);
        benchmark::ClobberMemory();
    }
}

void inline_load8(benchmark::State &state, uint8) {
    // Reads g_ram directly, with neither a bus nor a call: the lowest floor.
    const uint8 *array = g_ram;
    for (auto _ : state) {
        unsigned sum = 0;
        for (uint16 a : s_addresses) sum += array[a];
        benchmark::DoNotOptimize(sum);
    }
}

void inline_store8(benchmark::State &state, uint8) {
    uint8 *array = g_ram;
    for (auto _ : state) {
        uint8 v = 0;
        for (uint16 a : s_addresses) array[a] = v++;
        benchmark::ClobberMemory();
    }
}

// The same loop as read8, but through baseline_load8 in another translation unit, so each access
// costs a call and an array load.
void call_load8(benchmark::State &state, uint8 bank) {
    for (auto _ : state) {
        unsigned sum = 0;
        for (uint16 a : s_addresses) sum += baseline_load8(g_ram, bank, a);
        benchmark::DoNotOptimize(sum);
    }
}

void call_load16(benchmark::State &state, uint8 bank) {
    for (auto _ : state) {
        unsigned sum = 0;
        for (uint16 a : s_addresses) sum += baseline_load16(g_ram, bank, a);
        benchmark::DoNotOptimize(sum);
    }
}

void call_store8(benchmark::State &state, uint8 bank) {
    for (auto _ : state) {
        uint8 v = 0;
        for (uint16 a : s_addresses) baseline_store8(g_ram, bank, a, v++);
        benchmark::ClobberMemory();
    }
}

void call_store16(benchmark::State &state, uint8 bank) {
    for (auto _ : state) {
        uint16 v = 0;
        for (uint16 a : s_addresses) baseline_store16(g_ram, bank, a, v++);
        benchmark::ClobberMemory();
    }
}

struct Scenario {
    const char *name;
    Setup setup;
    Body body;
};

// The names here must match those in targeted below; the final loop picks each path's call
// baseline from "16" and "write" in its name.
const Scenario kScenarios[] = {
    {"baseline/inline_load8", Setup::WorkRam, inline_load8},
    {"baseline/call_load8", Setup::WorkRam, call_load8},
    {"baseline/call_load16", Setup::WorkRam, call_load16},
    {"baseline/inline_store8", Setup::WorkRam, inline_store8},
    {"baseline/call_store8", Setup::WorkRam, call_store8},
    {"baseline/call_store16", Setup::WorkRam, call_store16},
    {"cpu_read8/wram_7E/mask_off", Setup::WorkRam, read8},
    {"cpu_read8/wram_7E/mask_on", Setup::WorkRamMaskOn, read8},
    {"cpu_read8_x2/wram_7E", Setup::WorkRam, read8_twice},
    {"cpu_read8/low_mirror", Setup::LowMirror, read8},
    {"cpu_read8/lorom_cart_ram", Setup::LoRomCartRam, read8},
    {"cpu_read8/hirom_cart_ram", Setup::HiRomCartRam, read8},
    {"cpu_read8/register", Setup::Register, read8},
    {"cpu_read16/wram_7E/mask_off", Setup::WorkRam, read16},
    {"cpu_read16/wram_7E/mask_on", Setup::WorkRamMaskOn, read16},
    {"cpu_read16/low_mirror", Setup::LowMirror, read16},
    {"cpu_read16/lorom_cart_ram", Setup::LoRomCartRam, read16},
    {"cpu_read16/hirom_cart_ram", Setup::HiRomCartRam, read16},
    {"cpu_read16/register", Setup::Register, read16},
    {"cpu_write8/wram_7E/mask_off", Setup::WorkRam, write8},
    {"cpu_write8/wram_7E/mask_on", Setup::WorkRamMaskOn, write8},
    {"cpu_write8/low_mirror", Setup::LowMirror, write8},
    {"cpu_write8/lorom_cart_ram", Setup::LoRomCartRam, write8},
    {"cpu_write8/hirom_cart_ram", Setup::HiRomCartRam, write8},
    {"cpu_write8/register", Setup::Register, write8},
    {"cpu_write16/wram_7E/mask_off", Setup::WorkRam, write16},
    {"cpu_write16/wram_7E/mask_on", Setup::WorkRamMaskOn, write16},
    {"cpu_write16/low_mirror", Setup::LowMirror, write16},
    {"cpu_write16/lorom_cart_ram", Setup::LoRomCartRam, write16},
    {"cpu_write16/hirom_cart_ram", Setup::HiRomCartRam, write16},
    {"cpu_write16/register", Setup::Register, write16},
};

// Keeps every repetition's time per access, and shows only the aggregates (and any run that reported an
// error). The repetitions of all benchmarks run randomly interleaved, so a change in the machine's load
// during the run touches a path and its baseline alike; ratios are taken between medians.
class BusReporter : public benchmark::ConsoleReporter {
  public:
    // Every benchmark's samples, each as adjusted real time divided by kBatch, i.e. nanoseconds
    // per access.
    BenchRuns runs;

    void ReportRuns(const std::vector<Run> &reported) override {
        std::vector<Run> shown;
        for (const Run &run : reported) {
            runs.add(run, run.GetAdjustedRealTime() / kBatch);
            // Only aggregates and failed runs reach the console, while every iteration run still
            // reaches runs.
            if (run.run_type == Run::RT_Aggregate || run.error_occurred) shown.push_back(run);
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    double median(const std::string &name) const {
        const std::vector<double> *samples = runs.samples(name);
        if (samples == nullptr) return 0;
        std::vector<double> v = *samples;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        // An even count averages the two middle samples: 20 repetitions give (v[9] + v[10]) / 2.
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
};

// Missed only changes the closing message; Unmeasured also makes main exit with 1.
enum class Figure { Met, Missed, Unmeasured };

// A ratio with a target is printed in the line form every benchmark here uses (`ratio PATH / BASE = R
// (target <= T)`, which scripts/run collects), followed by what it compares and both times; one without a
// target only on its own line. A ratio from a path or baseline that reported an error or did not run is
// not printed: a targeted one says why on standard error.
Figure print_ratio(const BusReporter &r, const char *label, const std::string &path, const std::string &base,
                   double target) {
    const double p = r.median(path);
    const double b = r.median(base);
    // A target of zero or below marks an informational ratio: it prints a bare multiple or n/a and
    // says nothing on standard error.
    if (target <= 0) {
        if (r.runs.why_unmeasured(path) || r.runs.why_unmeasured(base) || p <= 0 || b <= 0) {
            printf("  %-58s      n/a\n", label);
            return Figure::Unmeasured;
        }
        // For example, 3.0 ns against 2.0 ns prints 1.50x.
        printf("  %-58s %6.2fx\n", label, p / b);
        return Figure::Met;
    }
    const double ratio = bench_checked_ratio(r.runs, path, p, base, b);
    if (ratio < 0) return Figure::Unmeasured;
    // A ratio equal to the target counts as met.
    const bool met = ratio <= target;
    printf("ratio %s / %s = %.3f (target <= %.2f)\n", path.c_str(), base.c_str(), ratio, target);
    printf("  %s: %.2f ns / %.2f ns, %s\n", label, p, b, met ? "met" : "MISSED");
    return met ? Figure::Met : Figure::Missed;
}

}  // namespace

int main(int argc, char **argv) {
    for (const Scenario &s : kScenarios) {
        // The lambda captures the scenario by value, and each scenario runs 20 repetitions of at
        // least 0.025 s each.
        benchmark::RegisterBenchmark(s.name, [s](benchmark::State &state) { run(state, s.setup, s.body); })
            ->Repetitions(20)
            ->MinTime(0.025);
    }
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    // Inserted after argv[0], which Initialize takes as the program name; unlike
    // run_benchmarks_with_ratios, interleaving is added whatever the command line says.
    args.insert(args.begin() + 1, interleave);
    int count = (int)args.size();
    benchmark::Initialize(&count, args.data());
    BusReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // After all runs: frees the snes any cartridge-RAM scenario left, clears g_sram and signals
    // the bus once more.
    snes_free(g_snes);
    g_snes = nullptr;
    g_sram = nullptr;
    g_sram_size = 0;
    quorvelind::bus_cartridge_ram_changed();

    printf(
        "\nBus access ratios (medians of 20 interleaved repetitions; heap allocations: the allocs column)\n");
    struct Targeted {
        const char *label;
        const char *path;
        const char *base;
        double target;
    };
    // A target is the largest ratio that still counts as met; for example, 1.25 lets cpu_read8
    // take 2.5 ns where the out-of-line load takes 2.0 ns, and 0.6 asks cpu_read16 to take at most
    // 60% of two cpu_read8 calls.
    const Targeted targeted[] = {
        {"cpu_read8 work RAM / out-of-line load", "cpu_read8/wram_7E/mask_off", "baseline/call_load8", 1.25},
        {"cpu_read16 bank 7E / two cpu_read8", "cpu_read16/wram_7E/mask_off", "cpu_read8_x2/wram_7E", 0.6},
        {"cpu_write8 work RAM, event bit clear / out-of-line store", "cpu_write8/wram_7E/mask_off",
         "baseline/call_store8", 1.3},
        {"cpu_write16 work RAM, event bit clear / out-of-line store", "cpu_write16/wram_7E/mask_off",
         "baseline/call_store16", 1.3},
        {"cpu_read16 LoROM cartridge RAM / out-of-line load", "cpu_read16/lorom_cart_ram",
         "baseline/call_load16", 2.0},
        {"cpu_write16 LoROM cartridge RAM / out-of-line store", "cpu_write16/lorom_cart_ram",
         "baseline/call_store16", 2.0},
    };
    bool all_met = true;
    bool all_measured = true;
    for (const Targeted &t : targeted) {
        const Figure figure = print_ratio(reporter, t.label, t.path, t.base, t.target);
        // A single Missed or Unmeasured figure clears the matching flag for good.
        all_met &= figure == Figure::Met;
        all_measured &= figure != Figure::Unmeasured;
    }
    printf("Every path against both baselines:\n");
    for (const Scenario &s : kScenarios) {
        const std::string name = s.name;
        // Baseline entries are skipped; the inline baselines exist only in 8-bit form, so 16-bit
        // paths are also compared with an 8-bit inline access.
        if (name.rfind("baseline/", 0) == 0) continue;
        const bool word = name.find("16") != std::string::npos;
        const bool store = name.find("write") != std::string::npos;
        const std::string call = store ? (word ? "baseline/call_store16" : "baseline/call_store8")
                                       : (word ? "baseline/call_load16" : "baseline/call_load8");
        const std::string inl = store ? "baseline/inline_store8" : "baseline/inline_load8";
        // A target of 0 makes these lines informational; their results never change all_met or
        // all_measured.
        print_ratio(reporter, (name + " / out-of-line").c_str(), name, call, 0);
        print_ratio(reporter, (name + " / inline").c_str(), name, inl, 0);
    }
    printf("%s\n", !all_measured ? "Some bus targets were not measured."
                   : all_met     ? "All bus targets met."
                                 : "Some bus targets were MISSED.");
    benchmark::Shutdown();
    // Exits with 1 when a targeted ratio went unmeasured or any benchmark reported an error; a
    // missed target alone still exits with 0.
    return all_measured && !reporter.runs.any_error() ? 0 : 1;
}
