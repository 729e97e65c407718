// Cost per transferred byte of a large DMA (64 KiB from work RAM to one B-bus register), beside a plain
// byte-copy loop through the same bus functions of the emulation core, measured in the same run.
#include <benchmark/benchmark.h>

#include "bench_alloc.h"
#include "bench_ratios.h"
#include "minihost.h"
#include "snes/dma.h"
#include "snes/snes.h"

namespace {

constexpr uint32 kSource = 0x7E0000;
constexpr uint8 kRegister = 0x18;
constexpr int64_t kBytes = 0x10000;

Snes *s_machine;

void prepare() {
    minihost_reset();
    if (s_machine == nullptr) s_machine = snes_init(g_ram);
    for (uint32 i = 0; i < kBytes; ++i) minihost_a_bus[kSource + i] = (uint8)(i * 31 + 7);
}

// Channel 0: mode 0, A bus to B bus, counting up, size 0 (65,536 bytes).
void arm_channel() {
    DmaChannel &c = s_machine->dma->channel[0];
    c.mode = 0;
    c.fixed = c.decrement = c.fromB = false;
    c.bAdr = kRegister;
    c.aBank = (uint8)(kSource >> 16);
    c.aAdr = 0;
    c.size = 0;
    dma_startDma(s_machine->dma, 0x01, false);
}

// One 64 KiB transfer per iteration; the path must not allocate.
void measure(benchmark::State &state, void (*transfer)()) {
    prepare();
    measure_without_allocation(state, kBytes, transfer);
}

void copy_loop() {
    for (uint32 i = 0; i < kBytes; ++i)
        snes_writeBBus(s_machine, kRegister, snes_read(s_machine, kSource + i));
}

void run_to_idle() {
    arm_channel();
    dma_run_to_idle(s_machine->dma);
}

// The emulation core's clocked path: four 2-cycle steps a byte, three of them only counting down.
void timed_steps() {
    arm_channel();
    while (dma_cycle(s_machine->dma)) {
    }
}

void BM_Baseline_CopyLoopThroughTheBus(benchmark::State &state) {
    measure(state, copy_loop);
}
BENCHMARK(BM_Baseline_CopyLoopThroughTheBus);

void BM_Dma_RunToIdle(benchmark::State &state) {
    measure(state, run_to_idle);
}
BENCHMARK(BM_Dma_RunToIdle);

void BM_Dma_TimedSteps(benchmark::State &state) {
    measure(state, timed_steps);
}
BENCHMARK(BM_Dma_TimedSteps);

}  // namespace

int main(int argc, char **argv) {
    return run_benchmarks_with_ratios(argc, argv,
                                      {{"BM_Dma_RunToIdle", "BM_Baseline_CopyLoopThroughTheBus", "<= 1.5"},
                                       {"BM_Dma_TimedSteps", "BM_Baseline_CopyLoopThroughTheBus",
                                        "none: four steps a byte, shown for scale"}});
}
