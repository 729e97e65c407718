// A freshly created and reset audio processor on the minimal host's SPC700 and S-DSP, with every hook slot
// and switch of the audio side cleared, and helpers that read its snapshot record.
#pragma once

#include <stdlib.h>

#include <vector>

#include <gtest/gtest.h>

#include "minihost.h"
#include "snapshot_stream.h"
#include "snes/apu.h"
#include "snes/dsp.h"
#include "snes/spc.h"
#include "support/audio_audit_internal.h"

inline void clear_audio_hooks() {
    g_apu_spc_dsp_write_hook = nullptr;
    g_apu_spc_dsp_write_filter_hook = nullptr;
    g_apu_extra_saveload_hook = nullptr;
    g_apu_spc_port_write_trace_hook = nullptr;
}

// Creates and resets an audio processor; the switches read at creation are those of the environment.
inline Apu *new_apu() {
    Apu *apu = apu_init();
    EXPECT_NE(apu, nullptr);
    apu_reset(apu);
    return apu;
}

class ApuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        minihost_reset();
        clear_audio_hooks();
        audio_trace_set_enabled(0);
        unsetenv("QUORVELIND_SPC_DIAGNOSTICS");
        unsetenv("QUORVELIND_APU_AUDIT_PREFIX");
        apu = new_apu();
    }
    void TearDown() override {
        apu_free(apu);
        clear_audio_hooks();
        minihost_reset();
    }

    void run_program(const std::vector<SpcStep> &steps) {
        program = steps;
        g_minihost.spc_program = program.data();
        g_minihost.spc_program_length = (uint32)program.size();
    }

    Apu *apu = nullptr;
    std::vector<SpcStep> program;
};

inline std::vector<uint8> saved_record(Apu *apu, bool portable = true) {
    SnapshotStream s = SnapshotStream::saver(portable);
    apu_saveload(apu, &s.info);
    return s.bytes;
}
