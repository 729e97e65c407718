// Dispatch lookup against std::lower_bound over the same 20,000 entries of realistic 24-bit addresses,
// for random hits across the whole table and for a hot set of 256 targets.
#include <algorithm>
#include <random>
#include <vector>

#include "bench_ratios.h"
#include "core/dispatch_internal.h"
#include "minihost.h"

using namespace quorvelind;

namespace {

RecompReturn body(CpuState *) {
    return RECOMP_RETURN_NORMAL;
}

struct Fixture {
    std::vector<RecompDispatchEntry> table;
    std::vector<uint32> random_targets;
    std::vector<uint32> hot_targets;

    Fixture() {
        // LoROM code in banks 80-BF at 8000-FFFF, functions a few dozen bytes apart, a few width
        // variants pruned.
        std::mt19937 rng(42);
        // The addresses come out strictly increasing, since each step adds at least 8 and a bank
        // change raises the top byte; lower_bound_lookup relies on that order.
        std::vector<uint32> addresses;
        uint32 bank = 0x80;
        uint32 address = 0x8000;
        while (addresses.size() < 20000) {
            address += 8 + rng() % 90;
            if (address > 0xFFFF) {
                ++bank;
                address = 0x8000 + rng() % 64;
            }
            addresses.push_back(bank << 16 | address);
        }
        for (uint32 pc24 : addresses) {
            RecompDispatchEntry e{};
            e.pc24 = pc24;
            // Each variant is pruned one time in eight, but variant 3 is always set, and both
            // lookups ask for variant 3, so every target finds a function.
            for (RecompFunction &v : e.variant) v = rng() % 8 == 0 ? nullptr : body;
            e.variant[3] = body;
            table.push_back(e);
        }
        // 65,536 targets drawn from the whole table; the count is a power of two so that the index
        // mask below can wrap it.
        for (int i = 0; i < (1 << 16); ++i) random_targets.push_back(addresses[rng() % addresses.size()]);
        std::vector<uint32> hot;
        for (int i = 0; i < 256; ++i) hot.push_back(addresses[rng() % addresses.size()]);
        // 4,096 draws from 256 addresses, so the same few entries are looked up again and again;
        // the 256 may themselves repeat.
        for (int i = 0; i < (1 << 12); ++i) hot_targets.push_back(hot[rng() % hot.size()]);
        // The game's table is the minimal host's stand-in; the baseline searches the same entries here.
        std::copy(table.begin(), table.end(), minihost_dispatch_entries);
        // The count is set to the number of entries just copied into the host's table.
        g_dispatch_table_count = static_cast<uint32>(table.size());
    }
};

// The function-local static builds the fixture once, on first call; main calls it first so that
// construction falls outside every measurement.
Fixture &fixture() {
    static Fixture f;
    return f;
}

__attribute__((noinline)) RecompFunction lower_bound_lookup(const RecompDispatchEntry *table, uint32 count,
                                                            uint32 target, unsigned variant) {
    const RecompDispatchEntry *end = table + count;
    const RecompDispatchEntry *e =
        std::lower_bound(table, end, target,
                         [](const RecompDispatchEntry &entry, uint32 value) { return entry.pc24 < value; });
    // lower_bound yields the first entry not below the target; a miss gives null, as does a hit
    // whose asked variant was pruned.
    return e != end && e->pc24 == target ? e->variant[variant] : nullptr;
}

void run_lower_bound(benchmark::State &state, const std::vector<uint32> &targets) {
    const Fixture &f = fixture();
    // The mask wraps the index only because both target lists have power-of-two sizes (65,536 and
    // 4,096); another size would skip targets or read past the end.
    size_t mask = targets.size() - 1;
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(lower_bound_lookup(f.table.data(), f.table.size(), targets[i++ & mask], 3));
}

void run_dispatch_lookup(benchmark::State &state, const std::vector<uint32> &targets) {
    size_t mask = targets.size() - 1;
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(dispatch_lookup(targets[i++ & mask], 3).function);
}

void BM_LowerBound_RandomHits(benchmark::State &state) {
    run_lower_bound(state, fixture().random_targets);
}
void BM_DispatchLookup_RandomHits(benchmark::State &state) {
    run_dispatch_lookup(state, fixture().random_targets);
}
void BM_LowerBound_Hot256(benchmark::State &state) {
    run_lower_bound(state, fixture().hot_targets);
}
void BM_DispatchLookup_Hot256(benchmark::State &state) {
    run_dispatch_lookup(state, fixture().hot_targets);
}

BENCHMARK(BM_LowerBound_RandomHits);
BENCHMARK(BM_DispatchLookup_RandomHits);
BENCHMARK(BM_LowerBound_Hot256);
BENCHMARK(BM_DispatchLookup_Hot256);

}  // namespace

int main(int argc, char **argv) {
    // The table must be in place before the index is built on the next line.
    fixture();
    dispatch_lookup(0, 0);  // builds the index for the new table outside the measurements
    return run_benchmarks_with_ratios(argc, argv,
                                      {{"BM_DispatchLookup_RandomHits", "BM_LowerBound_RandomHits", "<= 0.5"},
                                       {"BM_DispatchLookup_Hot256", "BM_LowerBound_Hot256", "<= 0.2"}});
}
