// The audio processor's bus, timers, port queue, DSP write path, instruction timing and reports, driven
// through the sound CPU's bus and the minimal host's scripted SPC700.
#include <string.h>

#include <limits>
#include <vector>

#include "apu_fixture.h"
#include "runner/runner_internal.h"
#include "snes/snes.h"

namespace {

using Access = SpcAccess;

// The boot program sits over the top of RAM while romReadable is set, so the reads below return
// its bytes; writes to those addresses still reach RAM underneath, which shows only once control
// bit 7 is cleared.
TEST_F(ApuTest, BootProgramHidesRamFromReadsUntilControlBit7IsCleared) {
    EXPECT_EQ(apu->spc->pc, 0xFFC0);  // the sound CPU took its reset vector from the boot program
    EXPECT_EQ(apu_cpuRead(apu, 0xFFFE), 0xC0);
    EXPECT_EQ(apu_cpuRead(apu, 0xFFFF), 0xFF);
    EXPECT_EQ(apu_cpuRead(apu, 0xFFC0), 0xCD);
    apu_cpuWrite(apu, 0xFFD0, 0x77);
    EXPECT_EQ(apu_cpuRead(apu, 0xFFD0), 0xF5);  // still the boot program's byte
    // Writing $00 to control clears bit 7, so romReadable drops and the same addresses now read
    // RAM: the $77 written while hidden, and at $FFFE whatever RAM held there.
    apu_cpuWrite(apu, 0xF1, 0x00);
    EXPECT_FALSE(apu->romReadable);
    EXPECT_EQ(apu_cpuRead(apu, 0xFFD0), 0x77);
    EXPECT_EQ(apu_cpuRead(apu, 0xFFFE), 0x00);
    // Setting bit 7 again brings the boot program's bytes back over RAM.
    apu_cpuWrite(apu, 0xF1, 0x80);
    EXPECT_EQ(apu_cpuRead(apu, 0xFFFF), 0xFF);
}

TEST_F(ApuTest, IoRegistersReadAndWriteTheirStateAndEveryWriteLandsInRam) {
    // The hook is a plain function pointer, so its lambda cannot capture and records into these
    // statics instead; trace_calls is reset because statics outlive a single run of the test.
    static int trace_calls;
    static uint8 traced[2];
    trace_calls = 0;
    g_apu_spc_port_write_trace_hook = [](Apu *, uint8 port, uint8 value) {
        ++trace_calls;
        traced[0] = port;
        traced[1] = value;
    };
    // $F2 selects a DSP register and $F3 reads or writes it; register $0C is the DSP's
    // masterVolumeL, so the write shows there as well as in regs.
    apu_cpuWrite(apu, 0xF2, 0x0C);
    apu_cpuWrite(apu, 0xF3, 0x55);
    EXPECT_EQ(apu_cpuRead(apu, 0xF2), 0x0C);
    EXPECT_EQ(apu_cpuRead(apu, 0xF3), 0x55);
    EXPECT_EQ(apu->dsp->masterVolumeL, 0x55);
    apu_cpuWrite(apu, 0xF2, 0x8C);  // $80 and up: reads mirror the low registers, writes do not reach the DSP
    EXPECT_EQ(apu_cpuRead(apu, 0xF3), 0x55);
    // With the address at $8C the DSP keeps $55 in register $0C, yet RAM at $F3 still takes $66,
    // because every I/O write also lands in RAM.
    apu_cpuWrite(apu, 0xF3, 0x66);
    EXPECT_EQ(apu->dsp->regs[0x0C], 0x55);
    EXPECT_EQ(apu->ram[0xF3], 0x66);

    // Output port 2 is $F4 + 2; the write reaches outPorts, calls the port-write trace hook
    // exactly once with the port number rather than the address, and lands in RAM.
    apu_cpuWrite(apu, 0xF6, 0x42);
    EXPECT_EQ(apu->outPorts[2], 0x42);
    EXPECT_EQ(trace_calls, 1);
    EXPECT_EQ(traced[0], 2);
    EXPECT_EQ(traced[1], 0x42);
    EXPECT_EQ(apu->ram[0xF6], 0x42);

    apu_cpuWrite(apu, 0xF8, 0x18);
    apu_cpuWrite(apu, 0xF9, 0x19);
    EXPECT_EQ(apu_cpuRead(apu, 0xF8), 0x18);
    EXPECT_EQ(apu_cpuRead(apu, 0xF9), 0x19);
    // $FB sets timer 1's target; reads of control, $F0 and the target registers return 0, while
    // RAM keeps the written value, as ram[$FB] shows.
    apu_cpuWrite(apu, 0xFB, 0x33);
    EXPECT_EQ(apu->timer[1].target, 0x33);
    for (uint16 address : {0xF0, 0xF1, 0xFA, 0xFB, 0xFC}) EXPECT_EQ(apu_cpuRead(apu, address), 0) << address;
    EXPECT_EQ(apu->ram[0xFB], 0x33);

    // Bit 4 of control clears input ports 0 and 1, bit 5 ports 2 and 3, and both values keep bit 7
    // set; the final $F7 read shows port 3 is now 0 to the sound CPU too.
    memcpy(apu->inPorts, "\x01\x02\x03\x04", 4);
    apu_cpuWrite(apu, 0xF1, 0x90);  // clears ports 0 and 1, keeps the boot program
    EXPECT_EQ(memcmp(apu->inPorts, "\x00\x00\x03\x04", 4), 0);
    apu_cpuWrite(apu, 0xF1, 0xA0);
    EXPECT_EQ(memcmp(apu->inPorts, "\x00\x00\x00\x00", 4), 0);
    EXPECT_EQ(apu_cpuRead(apu, 0xF7), 0);
    EXPECT_EQ(apu->ram[0xF1], 0xA0);
}

// Targets 2 and 3 go to timers 0 and 2 before they are enabled. Timer 0 ticks every 128 cycles
// starting at cycle 1, and its divider counts ticks until it reaches the target.
TEST_F(ApuTest, TimersTickEvery128Or16CyclesAndCountAtTheirTarget) {
    apu_cpuWrite(apu, 0xFA, 2);
    apu_cpuWrite(apu, 0xFC, 3);
    apu_cpuWrite(apu, 0xF1, 0x85);                 // timers 0 and 2
    for (int i = 0; i < 128; ++i) apu_cycle(apu);  // timer 0 ticks at cycles 1 and 129
    EXPECT_EQ(apu->timer[0].counter, 0);
    // Cycle 129 is timer 0's second tick: the divider reaches target 2, the counter steps to 1 and
    // the divider starts again.
    apu_cycle(apu);
    EXPECT_EQ(apu->timer[0].counter, 1);
    // This total follows counter steps, not prescaler ticks: two ticks have passed but it reads 1.
    EXPECT_EQ(g_apu_timer0_total_ticks, 1u);
    // Timer 2 ticks at cycles 1, 17, 33, ...; every third tick counts.
    auto timer2 = [](int cycles) { return ((cycles - 1) / 16 + 1) / 3 % 16; };
    // Up to cycle n timer 2 has made (n - 1) / 16 + 1 ticks; dividing by target 3 and keeping 4
    // bits gives its counter. At cycle 129 that is 9 ticks and 3 counts, at 385 it is 25 ticks and
    // 8 counts.
    EXPECT_EQ(apu->timer[2].counter, timer2(129));
    for (int i = 0; i < 128; ++i) apu_cycle(apu);  // tick at 257: divider 1
    apu_cpuWrite(apu, 0xF1, 0x85);                 // enabling an enabled timer resets nothing
    for (int i = 0; i < 128; ++i) apu_cycle(apu);  // tick at 385: divider 2, counts
    // $FD reads timer 0's counter: the ticks at 257 and 385 made the second count.
    EXPECT_EQ(apu_cpuRead(apu, 0xFD), 2);
    EXPECT_EQ(apu_cpuRead(apu, 0xFD), 0);  // reading clears it
    EXPECT_EQ(apu_cpuRead(apu, 0xFF), timer2(385));
    // $80 switches every timer off and keeps the boot program. The counter stays 0 because the
    // read cleared it, and the divider stays 0 because it restarted at the count on cycle 385.
    apu_cpuWrite(apu, 0xF1, 0x80);
    for (int i = 0; i < 300; ++i) apu_cycle(apu);  // a disabled timer keeps still
    EXPECT_EQ(apu->timer[0].counter, 0);
    EXPECT_EQ(apu->timer[0].divider, 0);
}

// Target 0 behaves as 256: timer 0 ticks at cycles 1 + k * 128 and counts only on every 256th
// tick.
TEST_F(ApuTest, TargetZeroCountsOnceEvery256Ticks) {
    apu_cpuWrite(apu, 0xF1, 0x81);
    apu_runCycles(apu, 256 * 128);  // the 256th tick falls at cycle 1 + 255 * 128
    EXPECT_EQ(apu->timer[0].counter, 1);
    // After 511 * 128 = 65,408 cycles the 512th tick, due at cycle 1 + 511 * 128 = 65,409, is
    // exactly one cycle away, so the counter has not moved yet.
    apu_runCycles(apu, 255 * 128);
    EXPECT_EQ(apu->timer[0].counter, 1);
    apu_cycle(apu);
    EXPECT_EQ(apu->timer[0].counter, 2);
    EXPECT_EQ(g_apu_timer0_total_ticks, 2u);
}

// A sample is 32 cycles and the slot is the cycle within it. Entries leave the queue in order,
// each at a slot 0 no earlier than its due sample.
TEST_F(ApuTest, QueuedPortWritesBecomeVisibleAtTheFirstSlotZeroOfTheirSample) {
    apu_runCycles(apu, 32 * 3 + 5);          // sample 3, slot 5
    apu_schedulePortWrite(apu, 4, 0xA1, 3);  // port 0; due now
    apu_schedulePortWrite(apu, 1, 0xB1, 5);
    apu_schedulePortWrite(apu, 2, 0xC1, 4);  // due earlier, but waits behind the entry before it
    // Slot 5 plus 26 cycles reaches slot 31. The write due at sample 3 waits, because sample 3's
    // slot 0 had already passed when it was queued.
    apu_runCycles(apu, 26);                  // up to slot 31 of sample 3
    EXPECT_EQ(apu->inPorts[0], 0);
    apu_cycle(apu);  // completes sample 3: slot 0 of sample 4 is next
    EXPECT_EQ(apu->inPorts[0], 0);
    apu_cycle(apu);
    EXPECT_EQ(apu->inPorts[0], 0xA1);
    EXPECT_EQ(apu->inPorts[2], 0);  // due as well, but behind the sample-5 write
    EXPECT_EQ(apu->portQTail - apu->portQHead, 2u);
    // 31 cycles finish sample 4; the next cycle is slot 0 of sample 5, where the sample-5 write
    // and the already due entry behind it both apply.
    apu_runCycles(apu, 31);
    EXPECT_EQ(apu->inPorts[1], 0);
    apu_cycle(apu);
    EXPECT_EQ(apu->inPorts[1], 0xB1);
    EXPECT_EQ(apu->inPorts[2], 0xC1);
    EXPECT_EQ(apu->portQHead, apu->portQTail);
}

// The queue holds 128 entries. portQHead and portQTail are running counts, and entries sit at
// their value modulo 128.
TEST_F(ApuTest, FullQueueAppliesItsOldestWriteAtOnce) {
    for (int i = 0; i < 128; ++i) apu_schedulePortWrite(apu, 3, (uint8)(i + 1), 1000);
    EXPECT_EQ(apu->inPorts[3], 0);
    // The 129th write forces the oldest entry (value 1) onto the port at once and queues $FF in
    // its slot, leaving the queue full.
    apu_schedulePortWrite(apu, 3, 0xFF, 1000);
    EXPECT_EQ(apu->inPorts[3], 1);
    EXPECT_EQ(apu->portQTail - apu->portQHead, 128u);
    EXPECT_EQ(apu->portQueue[(apu->portQTail - 1) % 128].val, 0xFF);
    // Clearing returns both running counts to 0 rather than just making them equal.
    apu_clearPortQueue(apu);
    EXPECT_EQ(apu->portQTail, 0u);
    EXPECT_EQ(apu->portQHead, 0u);
}

// Shared by the hooks and the trace callback below, which are captureless lambdas and so reach it
// as a global; each test run starts from a zeroed copy.
struct DspWriteLog {
    int hook_calls;
    uint8 hook_address;
    uint8 hook_value;
    int filter_calls;
    bool allow;
    std::vector<QvAudioTraceEvent> traced;
};
DspWriteLog s_dsp;

TEST_F(ApuTest, DspWritesPassTheHookTheTraceAndTheFilterInThatOrder) {
    s_dsp = DspWriteLog{};
    // The hook is called with the value the sound CPU wrote; the filter runs after the trace, may
    // change the value (here it inverts it) and decides whether the DSP takes it.
    g_apu_spc_dsp_write_hook = [](Apu *, uint8 address, uint8 value) {
        ++s_dsp.hook_calls;
        s_dsp.hook_address = address;
        s_dsp.hook_value = value;
    };
    g_apu_spc_dsp_write_filter_hook = [](Apu *, uint8, uint8 *value) {
        ++s_dsp.filter_calls;
        EXPECT_EQ(s_dsp.traced.size(), (size_t)s_dsp.filter_calls);  // the trace went first
        *value ^= 0xFF;
        return s_dsp.allow;
    };
    // The audio-trace subscription is made against a Snes that holds only this audio processor,
    // cast to the runner handle.
    Snes machine{};
    machine.apu = apu;
    QvAudioTraceSubscription sub{};
    sub.struct_size = sizeof sub;
    sub.event_mask = QV_AUDIO_TRACE_MASK_DSP_WRITE;
    sub.callback = [](void *, QvRunnerHandle *, const QvAudioTraceEvent *e) { s_dsp.traced.push_back(*e); };
    uint64 id = 0;
    ASSERT_EQ(qv_runner_subscribe_audio_trace(reinterpret_cast<QvRunnerHandle *>(&machine), &sub, &id),
              QV_RESULT_OK);
    // Set so the traced event's cycle_count can be checked against a known value.
    apu->cycleClock = 99;

    apu_cpuWrite(apu, 0xF2, 0x1C);
    s_dsp.allow = true;
    // $0F inverted by the filter gives $F0, which reaches both the DSP register and RAM.
    apu_cpuWrite(apu, 0xF3, 0x0F);
    EXPECT_EQ(s_dsp.hook_address, 0x1C);
    EXPECT_EQ(s_dsp.hook_value, 0x0F);
    EXPECT_EQ(apu->dsp->regs[0x1C], 0xF0);  // the filter's value
    EXPECT_EQ(apu->ram[0xF3], 0xF0);
    s_dsp.allow = false;
    // The veto keeps the DSP register unchanged, but RAM takes $11 ^ $FF = $EE; the trace still
    // records the unfiltered $11.
    apu_cpuWrite(apu, 0xF3, 0x11);
    EXPECT_EQ(apu->dsp->regs[0x1C], 0xF0);  // vetoed
    EXPECT_EQ(apu->ram[0xF3], 0xEE);        // RAM holds the changed value all the same
    ASSERT_EQ(s_dsp.traced.size(), 2u);
    EXPECT_EQ(s_dsp.traced[1].type, QV_AUDIO_TRACE_DSP_WRITE);
    EXPECT_EQ(s_dsp.traced[1].dsp_address, 0x1C);
    EXPECT_EQ(s_dsp.traced[1].value, 0x11);
    EXPECT_EQ(s_dsp.traced[1].cycle_count, 99u);
    EXPECT_EQ(s_dsp.hook_calls, 2);
    qv_runner_clear_audio_trace_subscriptions(&machine);
}

// Both the runner's trace and the audit recorder see the same two events: the queued port write
// applied at slot 0, and the sound CPU's read of that port.
TEST_F(ApuTest, PortAppliesAndSoundCpuPortReadsReachTheAuditAndTheRunnerTrace) {
    static std::vector<QvAudioTraceEvent> traced;
    traced.clear();
    Snes machine{};
    machine.apu = apu;
    QvAudioTraceSubscription sub{};
    sub.struct_size = sizeof sub;
    sub.event_mask = QV_AUDIO_TRACE_MASK_APU_PORT_APPLY | QV_AUDIO_TRACE_MASK_SPC_PORT_READ;
    sub.callback = [](void *, QvRunnerHandle *, const QvAudioTraceEvent *e) { traced.push_back(*e); };
    uint64 id = 0;
    ASSERT_EQ(qv_runner_subscribe_audio_trace(reinterpret_cast<QvRunnerHandle *>(&machine), &sub, &id),
              QV_RESULT_OK);
    // Empties the audit ring, so the copy below holds just the two events from this run.
    audio_trace_reset();
    // A 2-cycle instruction runs on cycles 1 and 2, so the 3-cycle read of port 1 ($F5) starts on
    // cycle 3, after the write due at sample 0 applied on cycle 1.
    run_program({{2, Access::None, 0, 0}, {3, Access::Read, 0xF5, 0}, {40, Access::None, 0, 0}});
    apu->cpuCyclesLeft = 0;  // the first instruction starts at once

    apu_schedulePortWrite(apu, 1, 0x5A, 0);
    apu_runCycles(apu, 8);
    EXPECT_EQ(apu->spc->a, 0x5A);
    ASSERT_EQ(traced.size(), 2u);
    EXPECT_EQ(traced[0].type, QV_AUDIO_TRACE_APU_PORT_APPLY);
    EXPECT_EQ(traced[0].cycle_count, 1u);
    EXPECT_EQ(traced[0].port, 1);
    EXPECT_EQ(traced[0].value, 0x5A);
    EXPECT_EQ(traced[0].apu_input_ports[1], 0x5A);
    EXPECT_EQ(traced[1].type, QV_AUDIO_TRACE_SPC_PORT_READ);
    EXPECT_EQ(traced[1].cycle_count, 3u);
    AudioTraceEvent audit[4];
    ASSERT_EQ(audio_trace_copy_events(0, 4, audit, nullptr), 2u);
    EXPECT_EQ(audit[0].type, AUDIO_TRACE_EV_CPU_PORT_APPLY);
    EXPECT_EQ(audit[1].type, AUDIO_TRACE_EV_SPC_PORT_READ);
    EXPECT_EQ(audit[1].val, 0x5A);
    qv_runner_clear_audio_trace_subscriptions(&machine);
    audio_trace_set_enabled(0);
}

// The cycle hook replaces each instruction's cycle count. The count that is run is held to 1..255,
// and the apu_cycle call spends the first of those cycles, so the countdown is left one lower:
// 1000 gives 255 and 254, -5 gives 1 and 0.
TEST_F(ApuTest, InstructionCyclesAreHeldToTheCountdownsRange) {
    static int answer;
    g_spc_opcode_cycle_hook = [](Spc *, uint16, int) { return answer; };
    struct Case {
        int answer;
        uint8 left_after_cycle;
    };
    for (const Case c : {Case{1000, 254}, Case{256, 254}, Case{255, 254}, Case{3, 2}, Case{-5, 0}}) {
        answer = c.answer;
        apu->cpuCyclesLeft = 0;
        apu_cycle(apu);
        EXPECT_EQ(apu->cpuCyclesLeft, c.left_after_cycle) << c.answer;
        EXPECT_EQ(apu->spc->cyclesUsed, c.left_after_cycle + 1) << c.answer;  // the count that is run
    }
    g_spc_opcode_cycle_hook = nullptr;
}

// A program made only of 0-cycle instructions would never use a cycle. After 65,536 such
// instructions apu_cycle counts the cycle as one anyway.
TEST_F(ApuTest, ZeroCycleInstructionsCannotStallACycle) {
    run_program({{0, Access::None, 0, 0}});
    apu->cpuCyclesLeft = 0;
    apu_cycle(apu);
    EXPECT_EQ(apu->spc->instructions, 65536u);
    EXPECT_EQ(apu->cpuCyclesLeft, 0);  // counted as one cycle
    EXPECT_EQ(apu->cycleClock, 1u);

    // The step index and instruction count are reset so the new program starts from its first
    // step. The first cycle runs the 0-cycle instruction and the stop, and the other two pass with
    // the CPU stopped, taking cycleClock from 1 to 4.
    run_program({{0, Access::None, 0, 0}, {0, Access::Stop, 0, 0}});  // a stopped sound CPU ends the search
    apu->spc->step = 0;
    apu->spc->instructions = 0;
    apu_runCycles(apu, 3);
    EXPECT_TRUE(apu->spc->stopped);
    EXPECT_EQ(apu->spc->instructions, 2u);
    EXPECT_EQ(apu->cycleClock, 4u);
}

// The variable is read when the audio processor is created, so unsetting it straight away does not
// change the outcome. Only the exact values "1" and "yes" switch the counters on.
TEST_F(ApuTest, DiagnosticsCountWhenSwitchedOnAtCreation) {
    struct Case {
        const char *value;
        bool on;
    };
    for (const Case c :
         {Case{"1", true}, Case{"yes", true}, Case{"0", false}, Case{"01", false}, Case{"", false}}) {
        setenv("QUORVELIND_SPC_DIAGNOSTICS", c.value, 1);
        Apu *a = new_apu();
        unsetenv("QUORVELIND_SPC_DIAGNOSTICS");
        EXPECT_EQ(a->diagnosticCountersEnabled, c.on) << c.value;
        apu_free(a);
    }
    setenv("QUORVELIND_SPC_DIAGNOSTICS", "1", 1);
    Apu *a = new_apu();
    unsetenv("QUORVELIND_SPC_DIAGNOSTICS");
    // The counters are process-wide globals, so the checks compare before and after values instead
    // of absolute ones. Output-port value counts are indexed by port * 256 + value, and the
    // recent-write ring by the index modulo 32.
    const uint64 histogram = g_spc_pc_histogram[0xFFC0];
    const uint64 writes = g_spc_write_counts[0xF5];
    const uint64 values = g_spc_outport_value_counts[1 * 256 + 0x77];
    const auto recent = g_spc_recent_outport_idx;
    run_program({{4, Access::Write, 0xF5, 0x77}});
    a->cpuCyclesLeft = 0;
    apu_runCycles(a, 4);
    EXPECT_EQ(g_spc_pc_histogram[0xFFC0], histogram + 1);
    EXPECT_GE(g_spc_pc_max_seen, 0xFFC0);
    EXPECT_EQ(g_spc_write_counts[0xF5], writes + 1);
    EXPECT_EQ(g_spc_outport_value_counts[1 * 256 + 0x77], values + 1);
    EXPECT_EQ(g_spc_recent_outport_idx, recent + 1);
    EXPECT_EQ(g_spc_recent_outport_writes[recent & 31].adr, 0xF5);
    EXPECT_EQ(g_minihost.dsp_batched_cycles, 0u);  // diagnostics want every cycle on its own
    apu_free(a);
}

// Starting at the maximum minus 1 puts the first write at position 30. Four increments wrap the
// unsigned index to 2, so the writes must land at 30, 31, 0 and 1 in order.
TEST_F(ApuTest, RecentOutputPortRingKeepsItsOrderWhenTheCounterWraps) {
    setenv("QUORVELIND_SPC_DIAGNOSTICS", "1", 1);
    Apu *a = new_apu();
    unsetenv("QUORVELIND_SPC_DIAGNOSTICS");
    using Index = decltype(g_spc_recent_outport_idx);
    g_spc_recent_outport_idx = std::numeric_limits<Index>::max() - 1;  // the next four writes cross the wrap
    for (uint8 value : {0x30, 0x31, 0x32, 0x33}) apu_cpuWrite(a, (uint16)(0xF4 + (value & 3)), value);
    EXPECT_EQ(g_spc_recent_outport_idx & 31, Index{2});
    const SpcWriteRec expected[] = {{0xF4, 0x30}, {0xF5, 0x31}, {0xF6, 0x32}, {0xF7, 0x33}};
    const unsigned positions[] = {30, 31, 0, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g_spc_recent_outport_writes[positions[i]].adr, expected[i].adr) << i;
        EXPECT_EQ(g_spc_recent_outport_writes[positions[i]].val, expected[i].val) << i;
    }
    apu_free(a);
}

// Without the audit prefix at creation, writes and explicit marks leave the bitmap empty. The
// bitmap holds one bit per RAM byte: byte address >> 3, bit address & 7.
TEST_F(ApuTest, AuditBitmapMarksWrittenRamWhenTheAuditIsOnAtCreation) {
    apu_cpuWrite(apu, 0x1234, 1);
    apu_markRamWritten(apu, 0x2000, 10);
    EXPECT_EQ(apu->ramWritten[0x1234 >> 3], 0);

    setenv("QUORVELIND_APU_AUDIT_PREFIX", "/tmp/unused", 1);
    Apu *a = new_apu();
    unsetenv("QUORVELIND_APU_AUDIT_PREFIX");
    ASSERT_TRUE(a->auditWritesEnabled);
    apu_cpuWrite(a, 0x1234, 1);
    // $1234 & 7 = 4, so bit 4 of byte $246 is set.
    EXPECT_EQ(a->ramWritten[0x1234 >> 3], 1 << 4);
    apu_markRamWritten(a, 0xFFFE, 4);  // wraps to $0000-$0001
    // $FFFE and $FFFF are bits 6 and 7 of byte $1FFF, giving $C0. $0000 and $0001 are bits 0 and 1
    // of byte 0, giving $03.
    EXPECT_EQ(a->ramWritten[0x1FFF], 0xC0);
    EXPECT_EQ(a->ramWritten[0], 0x03);
    // A length of 0 marks nothing.
    apu_markRamWritten(a, 0x8000, 0);
    EXPECT_EQ(a->ramWritten[0x1000], 0);
    apu_markRamWritten(a, 0x8000, 0xFFFFFFFFu);  // every byte, without going round billions of times
    for (uint8 byte : a->ramWritten) ASSERT_EQ(byte, 0xFF);
    apu_free(a);
}

// snes_apu_cycle_count reports the cycleClock of the most recently created audio processor. A
// creation that fails because the minimal host refuses the SPC or the DSP leaves that processor in
// place.
TEST_F(ApuTest, CreationFailsCleanlyWhenTheCoreCannotMakeItsParts) {
    Apu *before = new_apu();
    before->cycleClock = 7;
    EXPECT_EQ(snes_apu_cycle_count(), 7u);  // the most recent creation
    for (int which = 0; which < 2; ++which) {
        g_minihost.fail_spc_init = which == 0;
        g_minihost.fail_dsp_init = which == 1;
        EXPECT_EQ(apu_init(), nullptr);
        EXPECT_EQ(snes_apu_cycle_count(), 7u);
    }
    g_minihost.fail_spc_init = g_minihost.fail_dsp_init = false;
    apu_free(before);
    // Freeing the reported processor makes the count 0.
    EXPECT_EQ(snes_apu_cycle_count(), 0u);
    EXPECT_EQ(apu_cycle_count(nullptr), 0u);
    // Every entry point accepts a missing audio processor.
    apu_free(nullptr);
    apu_reset(nullptr);
    apu_clearPortQueue(nullptr);
    apu_schedulePortWrite(nullptr, 0, 0, 0);
    apu_cycle(nullptr);
    apu_runCycles(nullptr, 100);
    apu_cpuWrite(nullptr, 0xF4, 1);
    apu_markRamWritten(nullptr, 0, 1);
    apu_saveload(nullptr, nullptr);
    EXPECT_EQ(apu_cpuRead(nullptr, 0xF4), 0);
}

// Machine creation builds an audio processor whose DSP points back to it. A reset with true maps
// the boot program and leaves 7 cycles on the countdown.
TEST_F(ApuTest, MachineCreatedByTheCoreHasAResetAudioProcessor) {
    Snes *machine = snes_init(g_ram);
    ASSERT_NE(machine, nullptr);
    ASSERT_NE(machine->apu, nullptr);
    EXPECT_EQ(machine->apu->dsp->apu, machine->apu);
    snes_reset(machine, true);
    EXPECT_TRUE(machine->apu->romReadable);
    EXPECT_EQ(machine->apu->cpuCyclesLeft, 7);
    snes_free(machine);
}

}  // namespace
