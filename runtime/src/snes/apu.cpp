// The audio processor's life and stepping: creation and reset, the main CPU's port queue, one audio cycle
// (1/32 of a DSP sample period), and runs of cycles that skip through event-free stretches in one
// dsp_clockMany call.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "runner/runner_internal.h"
#include "snes/apu.h"
#include "snes/dsp.h"
#include "snes/snes.h"
#include "snes/spc.h"
#include "support/audio_audit_internal.h"

extern "C" {
ApuSpcDspWriteHook g_apu_spc_dsp_write_hook;
ApuSpcDspWriteFilterHook g_apu_spc_dsp_write_filter_hook;
ApuExtraSaveLoadHook g_apu_extra_saveload_hook;
ApuSpcPortWriteTraceHook g_apu_spc_port_write_trace_hook;
uint64 g_spc_write_counts[256];
uint64 g_spc_pc_histogram[65536];
int g_spc_pc_max_seen;
uint64 g_spc_outport_value_counts[1024];
SpcWriteRec g_spc_recent_outport_writes[32];
uint32 g_spc_recent_outport_idx;
}

namespace {

Apu *s_active_apu;

// A sound CPU whose instructions keep reporting 0 cycles still lets the cycle end.
constexpr uint32 kMaxInstructionsPerCycle = 65536;
// Timers 0 and 1 tick every 128 cycles, timer 2 every 16.
constexpr uint8 kTimerReload[3] = {127, 127, 15};

bool switch_on(const char *name) {
    const char *value = getenv(name);
    return value != nullptr && value[0] != '\0';
}

void apply_port_write(Apu *apu, const ApuPortWrite &write) {
    const uint8 port = write.port & 3;
    apu->inPorts[port] = write.val;
    audio_trace_on_cpu_port_apply(port, write.val);
    if (qv_runner_audio_trace_enabled(QV_AUDIO_TRACE_MASK_APU_PORT_APPLY))
        qv_runner_emit_audio_trace(apu, QV_AUDIO_TRACE_APU_PORT_APPLY, 0, port, 0, write.val, apu->cycleClock,
                                   0, 0, nullptr);
}

// Applies the due writes in queue order; the first one not yet due holds back the later ones.
void drain_port_queue(Apu *apu) {
    while (apu->portQHead != apu->portQTail) {
        const ApuPortWrite &head = apu->portQueue[apu->portQHead % APU_PORT_QUEUE_CAPACITY];
        if (head.target_sample > apu->sampleClock) break;
        apply_port_write(apu, head);
        ++apu->portQHead;
    }
}

void run_instruction(Apu *apu) {
    Spc *spc = apu->spc;
    int cycles = 0;
    for (uint32 i = 0; i < kMaxInstructionsPerCycle; ++i) {
        if (apu->diagnosticCountersEnabled) {
            ++g_spc_pc_histogram[spc->pc];
            if (spc->pc > g_spc_pc_max_seen) g_spc_pc_max_seen = spc->pc;
        }
        cycles = spc_runOpcode(spc);
        if (cycles != 0 || spc->stopped) break;
    }
    // The count may come from the game's cycle hook: it is held to what the 8-bit countdown can carry
    // rather than cut to its low byte. The sound CPU's record keeps the count that is run, so that the
    // cycles of the instruction already run (its count less what is still owed) stay true.
    const uint8 held = (uint8)(cycles < 1 ? 1 : cycles > 255 ? 255 : cycles);
    spc->cyclesUsed = held;
    apu->cpuCyclesLeft = held;
}

void tick_timers(Apu *apu) {
    for (int t = 0; t < 3; ++t) {
        Timer &timer = apu->timer[t];
        if (timer.cycles != 0) {
            --timer.cycles;
            continue;
        }
        timer.cycles = kTimerReload[t];
        if (!timer.enabled) continue;
        if (++timer.divider != timer.target) continue;  // a target of 0 takes 256 ticks
        timer.divider = 0;
        timer.counter = (timer.counter + 1) & 15;
        if (t == 0) ++g_apu_timer0_total_ticks;
    }
}

// One audio cycle, inline for the stepping loops below.
inline void cycle_once(Apu *apu) {
    ++apu->cycleClock;
    if (apu->cpuCyclesLeft == 0) run_instruction(apu);
    --apu->cpuCyclesLeft;
    if (apu->dspSlot == 0) drain_port_queue(apu);
    dsp_clock(apu->dsp);
    if (apu->dspSlot == 31) ++apu->sampleClock;
    apu->dspSlot = (apu->dspSlot + 1) & 31;
    tick_timers(apu);
    ++apu->cycles;
}

// Whether every cycle must run on its own: whenever something reports per cycle.
bool per_cycle_reporting(const Apu *apu) {
    return apu->diagnosticCountersEnabled || audio_trace_enabled() || qv_runner_audio_trace_mask() != 0;
}

}  // namespace

extern "C" {

Apu *apu_init(void) {
    Apu *apu = static_cast<Apu *>(calloc(1, sizeof(Apu)));
    if (apu == nullptr) return nullptr;
    const char *diagnostics = getenv("QUORVELIND_SPC_DIAGNOSTICS");
    apu->diagnosticCountersEnabled =
        diagnostics != nullptr && diagnostics[0] != '\0' && diagnostics[0] != '0';
    apu->auditWritesEnabled = switch_on("QUORVELIND_APU_AUDIT_PREFIX");
    apu->spc = spc_init(apu);
    apu->dsp = dsp_init(apu->ram);
    if (apu->spc == nullptr || apu->dsp == nullptr) {
        if (s_active_apu == apu) s_active_apu = nullptr;
        spc_free(apu->spc);
        dsp_free(apu->dsp);
        free(apu);
        return nullptr;
    }
    apu->dsp->apu = apu;
    s_active_apu = apu;
    apu_clearPortQueue(apu);
    return apu;
}

void apu_free(Apu *apu) {
    if (apu == nullptr) return;
    if (s_active_apu == apu) s_active_apu = nullptr;
    spc_free(apu->spc);
    dsp_free(apu->dsp);
    free(apu);
}

void apu_reset(Apu *apu) {
    if (apu == nullptr) return;
    apu->romReadable = true;  // before the sound CPU's reset, which may read its vector from the boot program
    spc_reset(apu->spc);
    dsp_reset(apu->dsp);
    memset(apu->ramWritten, 0, sizeof apu->ramWritten);
    memset(apu->ram, 0, sizeof apu->ram);
    apu->dspAdr = 0;
    apu->cycles = 0;
    memset(apu->inPorts, 0, sizeof apu->inPorts);
    memset(apu->outPorts, 0, sizeof apu->outPorts);
    memset(apu->timer, 0, sizeof apu->timer);
    apu->sampleClock = 0;
    apu->cycleClock = 0;
    apu->timelineTargetCycles = 0;
    apu->timelineCycleRemainder = 0;
    apu->cpuCyclesLeft = 7;
    apu->dspSlot = 0;
    memset(apu->pad, 0, sizeof apu->pad);
    apu_clearPortQueue(apu);
}

void apu_clearPortQueue(Apu *apu) {
    if (apu == nullptr) return;
    memset(apu->portQueue, 0, sizeof apu->portQueue);
    apu->portQHead = 0;
    apu->portQTail = 0;
    apu->portClock = 0;
    apu->portClockNs = 0;
    memset(apu->portLastTarget, 0, sizeof apu->portLastTarget);
    memset(apu->portLastVal, 0, sizeof apu->portLastVal);
    memset(apu->portLastValid, 0, sizeof apu->portLastValid);
}

void apu_schedulePortWrite(Apu *apu, uint8 port, uint8 value, uint64 target_sample) {
    if (apu == nullptr) return;
    // A full queue never refuses a write: the oldest becomes visible at once, early, to make room.
    if (apu->portQTail - apu->portQHead >= APU_PORT_QUEUE_CAPACITY)
        apply_port_write(apu, apu->portQueue[apu->portQHead++ % APU_PORT_QUEUE_CAPACITY]);
    ApuPortWrite &entry = apu->portQueue[apu->portQTail++ % APU_PORT_QUEUE_CAPACITY];
    entry.target_sample = target_sample;
    entry.port = port & 3;
    entry.val = value;
}

void apu_cycle(Apu *apu) {
    if (apu != nullptr) cycle_once(apu);
}

void apu_runCycles(Apu *apu, uint32 count) {
    if (apu == nullptr) return;
    if (per_cycle_reporting(apu)) {
        while (count-- > 0) cycle_once(apu);
        return;
    }
    // A stretch in which no queue drain or sample boundary falls and no timer ticks only counts down: it
    // runs in one batch, which dsp_clockMany makes equal to single cycles. An instruction due at its start
    // runs first, in the stretch's first cycle, exactly where a single cycle would run it; an instruction
    // boundary inside the stretch ends it, as the stretch is no longer than the instruction.
    while (count > 0) {
        Timer *t = apu->timer;
        const uint8 slot = apu->dspSlot;
        const uint8 next_tick = std::min({t[0].cycles, t[1].cycles, t[2].cycles});
        if (slot == 0 || slot == 31 || next_tick == 0) {
            cycle_once(apu);
            --count;
            continue;
        }
        uint32 counted = 0;
        if (apu->cpuCyclesLeft == 0) {
            ++apu->cycleClock;  // the instruction sees its cycle counted, as in a single cycle
            run_instruction(apu);
            counted = 1;
        }
        const uint32 k = std::min({count, (uint32)apu->cpuCyclesLeft, 31u - slot, (uint32)next_tick});
        apu->cpuCyclesLeft = (uint8)(apu->cpuCyclesLeft - k);
        t[0].cycles = (uint8)(t[0].cycles - k);
        t[1].cycles = (uint8)(t[1].cycles - k);
        t[2].cycles = (uint8)(t[2].cycles - k);
        apu->dspSlot = (uint8)(slot + k);
        apu->cycleClock += k - counted;
        apu->cycles += k;
        count -= k;
        dsp_clockMany(apu->dsp, k);
    }
}

uint64 apu_cycle_count(const Apu *apu) {
    return apu != nullptr ? apu->cycleClock : 0;
}

uint64 snes_apu_cycle_count(void) {
    return apu_cycle_count(s_active_apu);
}

}  // extern "C"
