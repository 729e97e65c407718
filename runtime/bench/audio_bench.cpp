// The audio processor's cost per audio cycle, stepped one cycle at a time and in batches, beside the
// S-DSP stand-in's own cost per cycle; and the APU audit recorder's cost per event, off and on, beside an
// empty out-of-line call. Prints the ratios after the runs.
#include <benchmark/benchmark.h>

#include <vector>

#include "audio_baseline.h"
#include "bench_ratios.h"
#include "minihost.h"
#include "snes/apu.h"
#include "snes/dsp.h"
#include "support/audio_audit_internal.h"

namespace {

constexpr uint32 kCycles = 4096;  // audio cycles per benchmark iteration (128 samples)
constexpr int kEvents = 256;      // audit events per benchmark iteration

// A sound driver's everyday work: instructions of 2 to 8 cycles touching RAM, now and then a port read
// or a DSP write, with one timer running.
const std::vector<SpcStep> kProgram = [] {
    std::vector<SpcStep> p = {{2, SpcAccess::Write, 0xF1, 0x81}, {2, SpcAccess::Write, 0xFA, 0x40},
                              {2, SpcAccess::Write, 0xF2, 0x0C}, {3, SpcAccess::Write, 0xF3, 0x7F},
                              {2, SpcAccess::Write, 0xF2, 0x4C}, {3, SpcAccess::Write, 0xF3, 0x01}};
    for (int i = 0; i < 64; ++i) {
        const int cycles = 2 + (i * 5) % 7;
        if (i % 16 == 3)
            p.push_back({cycles, SpcAccess::Read, 0xF4, 0});
        else if (i % 16 == 9)
            p.push_back({cycles, SpcAccess::Read, 0xFD, 0});
        else if (i % 2 == 0)
            p.push_back({cycles, SpcAccess::Read, (uint16)(0x0300 + i), 0});
        else
            p.push_back({cycles, SpcAccess::Write, (uint16)(0x0400 + i), (uint8)i});
    }
    return p;
}();

Apu *prepare_apu() {
    minihost_reset();
    audio_trace_set_enabled(0);
    g_minihost.spc_program = kProgram.data();
    g_minihost.spc_program_length = (uint32)kProgram.size();
    Apu *apu = apu_init();
    apu_reset(apu);
    apu_runCycles(apu, 100000);  // past the set-up steps
    return apu;
}

void BM_DspClockOnly(benchmark::State &state) {
    Apu *apu = prepare_apu();
    for (auto _ : state)
        for (uint32 i = 0; i < kCycles; ++i) dsp_clock(apu->dsp);
    state.SetItemsProcessed(state.iterations() * kCycles);
    apu_free(apu);
}

void BM_ApuCycleByCycle(benchmark::State &state) {
    Apu *apu = prepare_apu();
    for (auto _ : state)
        for (uint32 i = 0; i < kCycles; ++i) apu_cycle(apu);
    state.SetItemsProcessed(state.iterations() * kCycles);
    apu_free(apu);
}

void BM_ApuRunCycles(benchmark::State &state) {
    Apu *apu = prepare_apu();
    for (auto _ : state) apu_runCycles(apu, kCycles);
    state.SetItemsProcessed(state.iterations() * kCycles);
    apu_free(apu);
}

void BM_BaselineEventCall(benchmark::State &state) {
    for (auto _ : state)
        for (int i = 0; i < kEvents; ++i) baseline_audio_event((uint8)i, (uint8)(i >> 1));
    state.SetItemsProcessed(state.iterations() * kEvents);
}

// The recorder switches itself off when it has no room for its events; a run that should record but
// cannot is no figure of the recorder's cost.
bool recorder_ready(benchmark::State &state) {
    audio_trace_reset();
    if (audio_trace_enabled() == 1) return true;
    state.SkipWithError("the audit recorder has no room for its events");
    return false;
}

void run_dsp_writes(benchmark::State &state, bool on) {
    if (!recorder_ready(state)) return;
    audio_trace_set_enabled(on ? 1 : 0);
    for (auto _ : state)
        for (int i = 0; i < kEvents; ++i) audio_trace_on_reg_write((uint8)i, (uint8)(i >> 1));
    state.SetItemsProcessed(state.iterations() * kEvents);
    audio_trace_set_enabled(0);
}

void BM_AuditOffDspWrite(benchmark::State &state) {
    run_dsp_writes(state, false);
}

void BM_AuditOnDspWrite(benchmark::State &state) {
    run_dsp_writes(state, true);
}

// One port handshake: the main CPU's write, its apply (which searches the port's origin ring) and the
// sound CPU's read.
void BM_AuditOnPortHandshake(benchmark::State &state) {
    if (!recorder_ready(state)) return;
    constexpr int kRounds = kEvents / 4;
    for (auto _ : state)
        for (int i = 0; i < kRounds; ++i) {
            audio_trace_on_cpu_port_write_at((uint8)i, (uint8)i, 0x808000, "Driver");
            audio_trace_on_cpu_port_apply((uint8)i, (uint8)i);
            audio_trace_on_spc_port_read((uint8)i, (uint8)i);
        }
    state.SetItemsProcessed(state.iterations() * kRounds * 3);
    audio_trace_set_enabled(0);
}

BENCHMARK(BM_DspClockOnly)->Name("baseline/dsp_clock");
BENCHMARK(BM_ApuCycleByCycle)->Name("apu/cycle_by_cycle");
BENCHMARK(BM_ApuRunCycles)->Name("apu/run_cycles");
BENCHMARK(BM_BaselineEventCall)->Name("baseline/empty_call");
BENCHMARK(BM_AuditOffDspWrite)->Name("audit/off/dsp_write");
BENCHMARK(BM_AuditOnDspWrite)->Name("audit/on/dsp_write");
BENCHMARK(BM_AuditOnPortHandshake)->Name("audit/on/port_handshake");

}  // namespace

int main(int argc, char **argv) {
    return run_benchmarks_with_ratios(
        argc, argv,
        {{"apu/run_cycles", "apu/cycle_by_cycle", "<= 0.667 (batches at least 1.5x faster)"},
         {"apu/cycle_by_cycle", "baseline/dsp_clock", "report: audio processor per cycle over the S-DSP's"},
         {"apu/run_cycles", "baseline/dsp_clock", "report"},
         {"audit/off/dsp_write", "baseline/empty_call", "<= 2 (only the state query)"},
         {"audit/on/dsp_write", "baseline/empty_call", "report: per event"},
         {"audit/on/port_handshake", "baseline/empty_call", "report: per event"}});
}
