// Batched stepping against single cycles: two audio processors run the same random sound-CPU program with
// the same port writes, one through apu_runCycles, the other one apu_cycle at a time, and their snapshot
// records must stay byte for byte the same.
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

#include "apu_fixture.h"
#include "quorvelind/runner/audio.h"
#include "snes/snes.h"

namespace {

// A program that touches what the batches must not skip over: port reads and echoes, timer reads and
// settings, DSP writes that key voices on and off, RAM writes, and instructions of 0 to 100 cycles.
std::vector<SpcStep> random_program(std::mt19937 &rng, int length) {
    auto pick = [&](int n) { return (int)(rng() % (uint32)n); };
    static const uint8 kDspRegisters[] = {0x0C, 0x1C, 0x3D, 0x4C, 0x5C, 0x5D, 0x6C};
    std::vector<SpcStep> steps;
    // Each round of the program starts by making voice 0 sound: out of reset, master and voice volumes,
    // pitch, gain, then key on.
    for (const auto &[reg, value] : std::initializer_list<std::pair<uint8, uint8>>{
             {0x6C, 0x00}, {0x0C, 0x7F}, {0x1C, 0x60}, {0x00, 0x40}, {0x01, 0x30}, {0x03, 0x10}, {0x07, 0x7F},
             {0x4C, 0x01}}) {
        steps.push_back({2, SpcAccess::Write, 0xF2, reg});
        steps.push_back({3, SpcAccess::Write, 0xF3, value});
    }
    while ((int)steps.size() < length) {
        const int cycles = pick(50) == 0 ? 0 : pick(80) == 0 ? 100 : 1 + pick(12);
        const int kind = pick(100);
        if (kind < 35) {
            steps.push_back({cycles, SpcAccess::None, 0, 0});
        } else if (kind < 50) {
            steps.push_back({cycles, SpcAccess::Read, (uint16)(0xF4 + pick(4)), 0});
        } else if (kind < 58) {
            steps.push_back({cycles, SpcAccess::WriteA, (uint16)(0xF4 + pick(4)), 0});
        } else if (kind < 68) {
            steps.push_back({cycles, SpcAccess::Read, (uint16)(0xFD + pick(3)), 0});
        } else if (kind < 82) {
            const uint8 reg = pick(2) ? kDspRegisters[pick(7)] : (uint8)(pick(8) * 16 + pick(8));
            uint8 value = (uint8)rng();
            if (reg == 0x6C) value &= 0x3F;  // mostly out of reset and unmuted, so voices are heard
            steps.push_back({cycles, SpcAccess::Write, 0xF2, reg});
            steps.push_back({1 + pick(4), SpcAccess::Write, 0xF3, value});
        } else if (kind < 88) {
            steps.push_back({cycles, SpcAccess::Write, (uint16)(0xFA + pick(3)), (uint8)pick(12)});
        } else if (kind < 92) {
            steps.push_back({cycles, SpcAccess::Write, 0xF1, (uint8)(0x80 | pick(64))});
        } else {
            steps.push_back({cycles, SpcAccess::Write, (uint16)(0x0200 + pick(0xF000)), (uint8)rng()});
        }
    }
    return steps;
}

TEST_F(ApuTest, BatchedRunsLeaveTheSameRecordsAsSingleCyclesOverLongRuns) {
    uint64 total_cycles = 0;
    for (uint32 seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 rng(seed);
        run_program(random_program(rng, 400));
        Apu *batched = new_apu();
        Apu *single = new_apu();
        for (uint32 a = 0; a < 0x10000; ++a) batched->ram[a] = single->ram[a] = (uint8)rng();
        // Start anywhere within an instruction, a sample period and the timers' prescalers.
        for (int i = (int)(rng() % 200); i > 0; --i) {
            apu_cycle(batched);
            apu_cycle(single);
        }
        ASSERT_EQ(saved_record(batched), saved_record(single));
        for (int chunk = 0; chunk < 600; ++chunk) {
            for (int w = (int)(rng() % 4); w > 0; --w) {
                const uint8 port = (uint8)(rng() % 4), value = (uint8)rng();
                const uint64 target = batched->sampleClock + rng() % 4;
                apu_schedulePortWrite(batched, port, value, target);
                apu_schedulePortWrite(single, port, value, target);
            }
            const uint32 cycles = 1 + rng() % 3000;
            apu_runCycles(batched, cycles);
            for (uint32 i = 0; i < cycles; ++i) apu_cycle(single);
            total_cycles += cycles;
            if (chunk % 50 == 49) {
                ASSERT_EQ(saved_record(batched), saved_record(single))
                    << "seed " << seed << " chunk " << chunk;
            }
        }
        ASSERT_EQ(saved_record(batched), saved_record(single)) << "seed " << seed;
        EXPECT_GT(batched->dsp->sampleWrite, 10000u);
        bool heard = false;
        for (const int16 *frame : batched->dsp->output) heard |= frame[0] != 0 || frame[1] != 0;
        EXPECT_TRUE(heard) << "the program should make the voices sound";
        apu_free(batched);
        apu_free(single);
    }
    // The comparison means something only if the batches took over a good part of the run.
    EXPECT_GT(g_minihost.dsp_batched_cycles, total_cycles / 4);
}

TEST_F(ApuTest, ReportingSwitchesEveryCycleOnToItsOwn) {
    apu->cpuCyclesLeft = 20;
    apu_runCycles(apu, 10);
    EXPECT_EQ(g_minihost.dsp_batched_cycles, 9u);  // the slot-0 cycle, then one batch

    audio_trace_set_enabled(1);
    apu_runCycles(apu, 10);
    audio_trace_set_enabled(0);
    EXPECT_EQ(g_minihost.dsp_batched_cycles, 9u);

    Snes machine{};
    machine.apu = apu;
    QvAudioTraceSubscription sub{};
    sub.struct_size = sizeof sub;
    sub.event_mask = QV_AUDIO_TRACE_MASK_SPC_UPLOAD;  // any bit at all
    sub.callback = [](void *, QvRunnerHandle *, const QvAudioTraceEvent *) {};
    uint64 id = 0;
    ASSERT_EQ(qv_runner_subscribe_audio_trace(reinterpret_cast<QvRunnerHandle *>(&machine), &sub, &id),
              QV_RESULT_OK);
    apu_runCycles(apu, 5);
    EXPECT_EQ(g_minihost.dsp_batched_cycles, 9u);
    qv_runner_clear_audio_trace_subscriptions(&machine);
    apu_runCycles(apu, 5);
    EXPECT_GT(g_minihost.dsp_batched_cycles, 9u);
}

}  // namespace
