// A game module as a test game supplies it: every table filled and valid, with callbacks that note their
// calls in the minimal host's ordered call log, and a fixture that starts each test with no machine, a
// clean minimal host and nothing of an earlier test's module installed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "core/execution_internal.h"
#include "minihost.h"
#include "quorvelind/game_audio.h"
#include "quorvelind/game_runtime.h"
#include "rom_images.h"
#include "snes/apu.h"
#include "snes/snes.h"

namespace gametest {

// What the callbacks saw.
struct Seen {
    int initialize_calls = 0;
    RtlGameInitializeContext initialize{};
    bool initialize_answer = true;
    std::vector<QvRunnerHandle *> runners;  // every runner_changed, in order
    int run_frame_calls = 0;
    int draw_calls = 0;
    int checkpoint_calls = 0;
    int poll_wait_calls = 0;
    int rdnmi_calls = 0;
    // Called from inside initialize, and from runner_changed with a handle, for tests that look at the
    // machine at that moment or arrange what comes next.
    void (*during_initialize)() = nullptr;
    void (*when_runner_announced)() = nullptr;
};

inline Seen &seen() {
    static Seen s;
    return s;
}

inline bool initialize_game(const RtlGameInitializeContext *context) {
    minihost_step("initialize");
    Seen &s = seen();
    ++s.initialize_calls;
    s.initialize = *context;
    if (s.during_initialize != nullptr) s.during_initialize();
    return s.initialize_answer;
}

inline void runner_changed(QvRunnerHandle *runner) {
    minihost_step(runner != nullptr ? "runner_changed(handle)" : "runner_changed(null)");
    seen().runners.push_back(runner);
    if (runner != nullptr && seen().when_runner_announced != nullptr) seen().when_runner_announced();
}

inline void run_frame() {
    ++seen().run_frame_calls;
}

inline void draw_ppu_frame() {
    ++seen().draw_calls;
}

inline int read_rdnmi(const RtlRdnmiReadContext *) {
    ++seen().rdnmi_calls;
    return 0x42;
}

inline void execution_checkpoint(CpuState *, uint32) {
    ++seen().checkpoint_calls;
}

inline void poll_wait(CpuState *, uint32, uint32, uint32) {
    ++seen().poll_wait_calls;
}

inline QvResult query_cpu_state(void *, QvCpuStateSnapshot *) {
    return QV_RESULT_OK;
}

inline QvResult query_execution_state(void *, QvExecutionSnapshot *) {
    return QV_RESULT_OK;
}

// One module with all five tables, valid as built; a test breaks what it needs. Not copyable: the module
// points into the object.
struct GameTables {
    int user_data = 0;
    int cpu_component = 0;
    RtlGameIdentity identity{sizeof(RtlGameIdentity), 0, "test-game", "Test Game", "test"};
    RtlGameLifecycleApi lifecycle{sizeof(RtlGameLifecycleApi), 0, initialize_game, runner_changed};
    RtlGameExecutionApi execution{
        sizeof(RtlGameExecutionApi), 0,        run_frame, draw_ppu_frame, read_rdnmi, nullptr, nullptr,
        execution_checkpoint,        poll_wait};
    RtlGameStateProviderApi providers{sizeof(RtlGameStateProviderApi),
                                      0,
                                      &user_data,
                                      &cpu_component,
                                      query_cpu_state,
                                      query_execution_state};
    RtlGameAudioApi audio{};
    RtlGameModule module{2,     sizeof(RtlGameModule), 0x1F, &identity, &lifecycle, &execution, &providers,
                         &audio};

    GameTables() {
        audio.struct_size = sizeof audio;
        audio.capabilities = 0x8;
        audio.mix_output = [](int16 *, int) {};
    }
    GameTables(const GameTables &) = delete;
    GameTables &operator=(const GameTables &) = delete;

    // Only identity and execution.
    void minimal() {
        module.capabilities = 0x3;
        module.lifecycle = nullptr;
        module.state_providers = nullptr;
        module.audio = nullptr;
    }
};

// A small LoROM file that ROM analysis accepts: 32 KiB with 2 KiB of cartridge RAM.
inline std::vector<uint8> good_rom() {
    RomHeader header;
    header.rom_exponent = 0x05;
    header.ram_exponent = 0x01;
    return rom_file(0x8000, 0x7FC0, header);
}

// The register block after the native-mode step; the accumulator and the other registers are left alone.
inline void expect_native_mode(const Cpu *cpu) {
    EXPECT_FALSE(cpu->e);
    EXPECT_EQ(cpu->sp, 0x01FF);
    EXPECT_EQ(cpu->dp, 0);
    EXPECT_TRUE(cpu->i);
    EXPECT_FALSE(cpu->d);
    EXPECT_FALSE(cpu->xf);
    EXPECT_FALSE(cpu->mf);
}

// The ordered call log since the last reset, one name per call.
inline std::vector<std::string> steps() {
    std::vector<std::string> names;
    for (uint64 i = 0; i < g_minihost.step_count; ++i) names.push_back(minihost_step_at(i));
    return names;
}

class GameTest : public ::testing::Test {
  protected:
    static constexpr uint32 kCoreCartRamBytes = 0x2000;

    void SetUp() override { clean(); }
    void TearDown() override { clean(); }

    // A test's tables die with it, but a registration lasts until the next one: between tests a module of
    // process lifetime stays registered, so that nothing reaches a finished test's tables.
    static void clean() {
        SnesShutdown();
        static GameTables *resting = [] {
            GameTables *t = new GameTables;
            t->identity.game_id = "resting";
            t->minimal();
            return t;
        }();
        RtlRegisterGame(&resting->module);
        RtlAudioExtensionConfigure(false);
        unsetenv("QUORVELIND_APU_AUDIT_PREFIX");
        minihost_reset();
        // Every machine comes with a cartridge RAM of the core's own, which start-up must free or replace.
        g_minihost.snes_init_cart_ram_bytes = kCoreCartRamBytes;
        seen() = Seen{};
        g_apu_spc_dsp_write_hook = nullptr;
        g_apu_spc_dsp_write_filter_hook = nullptr;
        g_apu_extra_saveload_hook = nullptr;
        quorvelind::cpu_install_execution_callbacks(nullptr);
    }

    // Registers the tables and forgets what registration logged, so that a test sees only its own calls.
    void register_game(GameTables &tables) {
        ASSERT_EQ(RtlRegisterGame(&tables.module), QV_RESULT_OK);
        g_minihost.step_count = 0;
    }
};

}  // namespace gametest
