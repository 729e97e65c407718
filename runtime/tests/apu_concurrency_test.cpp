// The audio side on a thread of its own against the machine's thread, as a game runs them: the audio thread
// steps the audio processor under the APU lock inside audio production; the machine's thread writes ports
// under the lock, switches the audit recorder and changes the trace subscriptions (under the lock, as the
// runner core keeps them apart from emission), and a third thread keeps reading the published mask as
// emitters do. Built a second time with ThreadSanitizer (QV_TSAN), which reports any unguarded access.
#include <atomic>
#include <thread>

#include "apu_fixture.h"
#include "quorvelind/game/apu_sync.h"
#include "runner/runner_internal.h"
#include "snes/snes.h"

namespace {

struct AudioSide {
    std::atomic<bool> stop{false};
    std::atomic<uint64> rounds{0};
    bool forbidden_inside = true;  // audio thread only
    uint64 callbacks = 0;          // audio thread only, read after the join
    bool forbidden_in_callback = true;
};

void on_event(void *user, QvRunnerHandle *, const QvAudioTraceEvent *) {
    AudioSide *side = static_cast<AudioSide *>(user);
    ++side->callbacks;
    side->forbidden_in_callback &= qv_runner_audio_query_forbidden();
}

TEST_F(ApuTest, AudioThreadRunsAgainstPortWritesAndTraceChangesOfTheMachineThread) {
    run_program({{3, SpcAccess::Read, 0xF4, 0},
                 {2, SpcAccess::WriteA, 0xF4, 0},
                 {4, SpcAccess::Read, 0xF5, 0},
                 {2, SpcAccess::Write, 0xF2, 0x2C},
                 {3, SpcAccess::WriteA, 0xF3, 0},
                 {6, SpcAccess::Read, 0xFD, 0}});
    apu_cpuWrite(apu, 0xF1, 0x81);
    audio_trace_reset();
    Snes machine{};
    machine.apu = apu;
    QvRunnerHandle *handle = reinterpret_cast<QvRunnerHandle *>(&machine);
    AudioSide side;

    std::thread audio([&] {
        while (!side.stop.load()) {
            RtlApuLock();
            qv_runner_audio_production_begin();
            side.forbidden_inside &= qv_runner_audio_query_forbidden();
            apu_runCycles(apu, 1024);
            qv_runner_audio_production_end();
            RtlApuUnlock();
            side.rounds.fetch_add(1);
        }
    });
    std::atomic<bool> reader_stop{false};
    std::atomic<QvAudioTraceMask> seen{0};
    std::thread reader([&] {
        while (!reader_stop.load()) {
            const QvAudioTraceMask mask = qv_runner_audio_trace_mask();
            if ((seen.load(std::memory_order_relaxed) | mask) != seen.load(std::memory_order_relaxed))
                seen.fetch_or(mask);
        }
    });

    uint8 last[4] = {};
    uint64 subscription = 0;
    for (int i = 1; i <= 3000; ++i) {
        const uint8 port = (uint8)(i % 4), value = (uint8)(i * 37);
        RtlApuLock();
        audio_trace_on_cpu_port_write_at(port, value, 0x808000, "PortWriter");
        apu_schedulePortWrite(apu, port, value, apu->sampleClock);
        RtlApuUnlock();
        last[port] = value;
        if (i % 64 == 0) {
            RtlApuLock();
            if (subscription == 0) {
                QvAudioTraceSubscription sub{};
                sub.struct_size = sizeof sub;
                sub.callback = on_event;
                sub.user_data = &side;
                sub.event_mask = QV_AUDIO_TRACE_MASK_APU_PORT_APPLY | QV_AUDIO_TRACE_MASK_DSP_WRITE;
                EXPECT_EQ(qv_runner_subscribe_audio_trace(handle, &sub, &subscription), QV_RESULT_OK);
            } else {
                EXPECT_EQ(qv_runner_unsubscribe_audio_trace(handle, subscription), QV_RESULT_OK);
                subscription = 0;
            }
            RtlApuUnlock();
        }
        if (i % 16 == 0) audio_trace_set_enabled((i / 16) % 2);  // per-cycle and batched runs take turns
        if (i % 128 == 0) {
            AudioTraceStats stats{};
            audio_trace_get_stats(&stats);
            EXPECT_FALSE(qv_runner_audio_query_forbidden());  // the audio thread's depths are its own
        }
        // Now and then, while subscribed, let the audio thread keep up, so that the writes meet a running
        // sound CPU and the callbacks and the reader meet a published mask however the threads are scheduled.
        if (i % 256 == 224) {
            const uint64 target = side.rounds.load() + 2;
            while (side.rounds.load() < target || seen.load() == 0) std::this_thread::yield();
        }
    }
    RtlApuLock();
    if (subscription != 0) qv_runner_unsubscribe_audio_trace(handle, subscription);
    RtlApuUnlock();
    const uint64 target = side.rounds.load() + 2;  // every queued write is due by then
    while (side.rounds.load() < target) std::this_thread::yield();
    side.stop = true;
    audio.join();
    reader_stop = true;
    reader.join();

    EXPECT_TRUE(side.forbidden_inside);
    EXPECT_TRUE(side.forbidden_in_callback);
    EXPECT_GT(side.callbacks, 0u);
    EXPECT_NE(seen.load(), 0u);
    EXPECT_EQ(qv_runner_audio_trace_mask(), 0u);
    EXPECT_EQ(apu->portQHead, apu->portQTail);
    EXPECT_EQ(memcmp(apu->inPorts, last, 4), 0);
    AudioTraceStats stats{};
    audio_trace_get_stats(&stats);
    EXPECT_GT(stats.cpu_port_applies, 0u);
    EXPECT_EQ(g_minihost.apu_lock_depth, 0);
    audio_trace_set_enabled(0);
}

}  // namespace
