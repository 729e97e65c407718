// A machine from the minimal host's emulation core, with the runtime's audio processor on the stand-in
// SPC700 and S-DSP, for the runner services that reach into it; and the two places from which those
// services must refuse or wait: inside the audio side's work on this thread, and behind the APU lock held
// by the audio side's own thread.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "minihost.h"
#include "quorvelind/game/apu_sync.h"
#include "quorvelind/runner/audio.h"
#include "snes/snes.h"

class AudioMachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        minihost_reset();
        unsetenv("QUORVELIND_SPC_DIAGNOSTICS");
        unsetenv("QUORVELIND_APU_AUDIT_PREFIX");
        machine = snes_init(g_ram);
        ASSERT_NE(machine, nullptr);
        snes_reset(machine, true);
    }
    void TearDown() override {
        qv_runner_clear_audio_trace_subscriptions(machine);
        snes_free(machine);
        minihost_reset();
    }
    QvRunnerHandle *handle() const { return qv_runner_handle(machine); }

    Snes *machine = nullptr;
};

enum class AudioSideWork { TraceCallback, Production };

inline const char *audio_side_work_name(AudioSideWork work) {
    return work == AudioSideWork::TraceCallback ? "inside an audio trace callback"
                                                : "inside audio production";
}

// Runs `body` on this thread from inside an audio trace callback of the machine, or between the audio
// side's production brackets.
inline void run_inside(AudioSideWork work, Snes *machine, const std::function<void()> &body) {
    if (work == AudioSideWork::Production) {
        qv_runner_audio_production_begin();
        body();
        qv_runner_audio_production_end();
        return;
    }
    QvAudioTraceSubscription s{};
    s.struct_size = sizeof s;
    s.event_mask = QV_AUDIO_TRACE_MASK_DSP_WRITE;
    s.user_data = const_cast<std::function<void()> *>(&body);
    s.callback = [](void *user, QvRunnerHandle *, const QvAudioTraceEvent *) {
        (*static_cast<const std::function<void()> *>(user))();
    };
    uint64 id = 0;
    ASSERT_EQ(qv_runner_subscribe_audio_trace(qv_runner_handle(machine), &s, &id), QV_RESULT_OK);
    qv_runner_emit_audio_trace(machine->apu, QV_AUDIO_TRACE_DSP_WRITE, 0, 0, 0x4C, 1, 0, 0, 0, nullptr);
    EXPECT_EQ(qv_runner_unsubscribe_audio_trace(qv_runner_handle(machine), id), QV_RESULT_OK);
}

// The audio side takes the APU lock on a thread of its own, then `call` starts on another. True when the
// call was still waiting a while later and finished once the lock was released.
inline bool waits_for_the_audio_side(const std::function<void()> &call) {
    std::atomic<bool> locked{false}, release{false}, done{false};
    std::thread audio_side([&] {
        RtlApuLock();
        locked = true;
        while (!release) std::this_thread::yield();
        RtlApuUnlock();
    });
    while (!locked) std::this_thread::yield();
    std::thread caller([&] {
        call();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool waited = !done;
    release = true;
    audio_side.join();
    caller.join();
    return waited && done;
}
