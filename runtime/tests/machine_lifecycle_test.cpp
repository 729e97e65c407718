// Machine start-up and shut-down: the order of their calls into the outside components (recorded by the
// minimal host, with the game's callbacks noted in the same log), what each path publishes, and how every
// failure leaves no machine and no stale image behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "allocation_wrappers.h"
#include "game_module_fixture.h"
#include "quorvelind/runner/audio.h"
#include "snes/dma.h"
#include "stderr_and_child.h"
#include "support/audio_audit_internal.h"

namespace {

using namespace gametest;
using Steps = std::vector<std::string>;

const Steps kBind = {
    "set_obj_raster_provider",      "set_obj_resolve_provider", "set_obj_parts_raster_provider",
    "set_scanout_provider",         "get_runner_api",           "set_cpu_state_provider",
    "set_execution_state_provider", "runner_changed(handle)"};
const Steps kUnbind = {"runner_changed(null)",           "clear_cpu_state_provider",
                       "clear_execution_state_provider", "clear_obj_raster_provider",
                       "clear_obj_resolve_provider",     "clear_obj_parts_raster_provider",
                       "clear_scanout_provider"};
const Steps kEnd = {"clear_event_subscriptions", "snes_free"};

Steps join(std::initializer_list<Steps> parts) {
    Steps all;
    for (const Steps &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class Lifecycle : public GameTest {
  protected:
    void SetUp() override {
        GameTest::SetUp();
        register_game(tables);
    }
    Snes *start_with_rom() {
        rom = good_rom();
        return SnesInit(rom.data(), (int)rom.size());
    }
    GameTables tables;
    std::vector<uint8> rom;
};

TEST_F(Lifecycle, StartWithRomLoadsInitialisesThenResetsIntoNativeMode) {
    seen().during_initialize = [] {
        // The ROM is loaded and published, the parts are published, the cartridge RAM not yet.
        ASSERT_NE(g_snes, nullptr);
        EXPECT_EQ(g_rom, g_snes->cart->rom);
        EXPECT_EQ(g_snes_cpu, g_snes->cpu);
        EXPECT_EQ(g_dma, g_snes->dma);
        EXPECT_EQ(g_ppu, g_snes->ppu);
        EXPECT_EQ(g_sram, nullptr);
    };
    Snes *machine = start_with_rom();
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(steps(), join({kEnd, {"snes_init"}, kBind, {"initialize", "snes_reset", "ppu_reset"}}));

    const RtlGameInitializeContext &c = seen().initialize;
    EXPECT_EQ(c.struct_size, 32u);
    EXPECT_EQ(c.flags, 1u);
    EXPECT_EQ(c.runner, qv_runner_handle(machine));
    EXPECT_EQ(c.rom_data, machine->cart->rom);
    EXPECT_EQ(c.rom_byte_size, 0x8000u);
    EXPECT_EQ(g_snes, machine);
    EXPECT_EQ(g_rom, machine->cart->rom);
    EXPECT_EQ(g_sram, machine->cart->ram);
    EXPECT_EQ(g_sram_size, 2048);
    EXPECT_EQ(g_minihost.cpu_state_provider, query_cpu_state);
    EXPECT_EQ(g_minihost.cpu_state_user_data, &tables.user_data);
    EXPECT_EQ(g_minihost.cpu_component_handle, &tables.cpu_component);
    EXPECT_EQ(g_minihost.execution_state_user_data, &tables.user_data);

    // The reset put the register block into emulation mode; the native-mode step came after it.
    expect_native_mode(g_snes_cpu);
}

TEST_F(Lifecycle, StartWithoutRomGivesZeroedCartridgeRamAndResetsOnlyPpuAndDma) {
    seen().during_initialize = [] {
        // Registers programmed here are undone by the DMA reset that follows.
        dma_write(g_dma, 0x4300, 0x01);
        memset(g_snes->cart->ram, 0x5A, 16);
    };
    Snes *machine = SnesInit(nullptr, 0);
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(steps(), join({kEnd, {"snes_init"}, kBind, {"initialize", "ppu_reset"}}));
    EXPECT_EQ(seen().initialize.flags, 0u);
    EXPECT_EQ(seen().initialize.rom_data, nullptr);
    EXPECT_EQ(seen().initialize.rom_byte_size, 0u);
    EXPECT_EQ(dma_read(g_dma, 0x4300), 0xFF);
    EXPECT_EQ(g_rom, nullptr);
    EXPECT_EQ(g_sram, machine->cart->ram);
    EXPECT_EQ(g_sram_size, 2048);
    EXPECT_EQ(machine->cart->ramSize, 2048u);
    // No machine reset and no native-mode step on this path: the register block is as created.
    EXPECT_EQ(g_snes_cpu->sp, 0);
    SnesShutdown();
    seen().during_initialize = nullptr;
    Snes *again = SnesInit(nullptr, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::vector<uint8>(g_sram, g_sram + 2048), std::vector<uint8>(2048, 0));
}

// The core hands over a machine with the runtime's draw flags set and a cartridge RAM of its own (the
// minimal host leaves both): start-up clears the flags and frees that RAM, with a ROM (whose RAM replaces
// it) as without one (2,048 zero bytes replace it).
TEST_F(Lifecycle, StartClearsTheDrawFlagsAndFreesTheCartridgeRamTheCoreLeft) {
    Snes *as_created = snes_init(g_ram);
    ASSERT_NE(as_created, nullptr);
    EXPECT_TRUE(as_created->diagnosticDrawRequested);
    EXPECT_TRUE(as_created->diagnosticMissingDrawReported);
    EXPECT_EQ(as_created->cart->ramSize, kCoreCartRamBytes);
    snes_free(as_created);

    for (bool with_rom : {true, false}) {
        SCOPED_TRACE(with_rom ? "with a ROM" : "without a ROM");
        SnesShutdown();
        seen().when_runner_announced = [] {
            ASSERT_EQ(g_snes->cart->ram, g_minihost.snes_init_cart_ram);
            qvtest::watch_free_of(g_snes->cart->ram);
        };
        Snes *machine = with_rom ? start_with_rom() : SnesInit(nullptr, 0);
        ASSERT_NE(machine, nullptr);
        EXPECT_TRUE(qvtest::watched_buffer_freed());
        EXPECT_EQ(machine->cart->ramSize, 2048u);
        EXPECT_EQ(std::vector<uint8>(g_sram, g_sram + 2048), std::vector<uint8>(2048, 0));
        EXPECT_FALSE(machine->diagnosticDrawRequested);
        EXPECT_FALSE(machine->diagnosticMissingDrawReported);
        qvtest::watch_free_of(nullptr);
    }
}

TEST_F(Lifecycle, ShutdownUnbindsInOrderThenClearsEverything) {
    ASSERT_NE(start_with_rom(), nullptr);
    CpuReturnScope scope{};
    g_cpu_return_scope = &scope;
    g_cpu_owned_unwind_scope = &scope;
    RecompStackPush("inside");
    g_minihost.step_count = 0;
    SnesShutdown();
    EXPECT_EQ(steps(), join({kUnbind, kEnd}));
    EXPECT_EQ(g_snes, nullptr);
    EXPECT_EQ(g_snes_cpu, nullptr);
    EXPECT_EQ(g_dma, nullptr);
    EXPECT_EQ(g_ppu, nullptr);
    EXPECT_EQ(g_rom, nullptr);
    EXPECT_EQ(g_sram, nullptr);
    EXPECT_EQ(g_sram_size, 0);
    EXPECT_EQ(g_recomp_stack_top, 0);
    EXPECT_EQ(g_cpu_return_scope, nullptr);
    EXPECT_EQ(g_cpu_owned_unwind_scope, nullptr);
    EXPECT_EQ(g_minihost.cpu_state_provider, nullptr);
    EXPECT_EQ(g_minihost.scanout_provider, nullptr);
    EXPECT_STREQ(RtlGameIdentifier(), "test-game");
}

TEST_F(Lifecycle, ShutdownWithoutMachineStillClearsSubscriptionsAndCallBoundaryState) {
    RecompStackPush("left over");
    SnesShutdown();
    EXPECT_EQ(steps(), kEnd);
    EXPECT_TRUE(seen().runners.empty());
    EXPECT_EQ(g_recomp_stack_top, 0);
}

TEST_F(Lifecycle, ShutdownEndsEveryEventAndAudioTraceSubscriptionOfTheMachine) {
    Snes *machine = SnesInit(nullptr, 0);
    ASSERT_NE(machine, nullptr);
    const SnesRunnerApi *api = qv_runner_get_api(2);
    QvEventSubscription events{};
    events.struct_size = sizeof events;
    events.event_mask = QV_EVENT_MASK_INTERRUPT;
    events.callback = [](void *, QvRunnerHandle *, const QvRunnerEvent *) {};
    uint64 id = 0;
    ASSERT_EQ(api->subscribe_events(qv_runner_handle(machine), &events, &id), QV_RESULT_OK);
    QvAudioTraceSubscription audio{};
    audio.struct_size = sizeof audio;
    audio.callback = [](void *, QvRunnerHandle *, const QvAudioTraceEvent *) {};
    audio.event_mask = 0x7F;
    ASSERT_EQ(qv_runner_subscribe_audio_trace(qv_runner_handle(machine), &audio, &id), QV_RESULT_OK);
    ASSERT_NE(g_qv_runner_event_mask, 0u);
    ASSERT_NE(g_qv_runner_audio_trace_mask, 0u);
    SnesShutdown();
    EXPECT_EQ(g_qv_runner_event_mask, 0u);
    EXPECT_EQ(g_qv_runner_audio_trace_mask, 0u);
}

TEST_F(Lifecycle, StartingAgainEndsTheEarlierMachineFirst) {
    ASSERT_NE(start_with_rom(), nullptr);
    g_minihost.step_count = 0;
    ASSERT_NE(SnesInit(nullptr, 0), nullptr);
    const Steps all = steps();
    const Steps first(all.begin(), all.begin() + (long)(kUnbind.size() + kEnd.size() + 1));
    EXPECT_EQ(first, join({kUnbind, kEnd, {"snes_init"}}));
    EXPECT_EQ(g_rom, nullptr);  // the first machine's image went with it
}

// Bad arguments and a missing module change nothing, not even a running machine.
TEST_F(Lifecycle, RefusedArgumentsLeaveTheRunningMachineAlone) {
    Snes *machine = start_with_rom();
    ASSERT_NE(machine, nullptr);
    const uint8 byte = 0;
    struct Case {
        const char *name;
        const uint8 *data;
        int size;
    };
    for (const Case c : {Case{"negative size", &byte, -1}, Case{"size without data", nullptr, 16}}) {
        g_minihost.step_count = 0;
        EXPECT_EQ(SnesInit(c.data, c.size), nullptr) << c.name;
        EXPECT_TRUE(steps().empty()) << c.name;
        EXPECT_EQ(g_snes, machine) << c.name;
        EXPECT_EQ(g_rom, machine->cart->rom) << c.name;
    }
    // A module counts as registered while its execution table is published; registration cannot be
    // undone, so the test takes the table away itself.
    const RtlGameExecutionApi *execution = g_rtl_game_execution;
    g_rtl_game_execution = nullptr;
    g_minihost.step_count = 0;
    EXPECT_EQ(SnesInit(nullptr, 0), nullptr);
    EXPECT_TRUE(steps().empty());
    EXPECT_EQ(g_snes, machine);
    g_rtl_game_execution = execution;
}

TEST_F(Lifecycle, MachineCreationFailureLeavesNoMachineAndCallsNoGame) {
    g_minihost.fail_snes_init = true;
    EXPECT_EQ(SnesInit(nullptr, 0), nullptr);
    EXPECT_EQ(steps(), join({kEnd, {"snes_init"}}));
    EXPECT_EQ(g_snes, nullptr);
    EXPECT_TRUE(seen().runners.empty());
}

enum class Start { GoodRom, BadRom, NoRom };

struct LateFailure {
    const char *name;
    Start start;
    void (*arrange)();
    const char *err;
};

class LateFailures : public Lifecycle, public ::testing::WithParamInterface<LateFailure> {};

// Every failure once the machine exists shuts it down again: the game hears of the runner twice, and a
// machine that ran a ROM before leaves no image published.
TEST_P(LateFailures, ShutDownTheNewMachineAndReportNoMachine) {
    ASSERT_NE(start_with_rom(), nullptr);
    seen() = Seen{};
    GetParam().arrange();
    const std::vector<uint8> bad(100, 0xAB);
    g_minihost.step_count = 0;
    Snes *machine = reinterpret_cast<Snes *>(1);
    const std::string err = qvtest::capture_stderr([&] {
        switch (GetParam().start) {
            case Start::GoodRom:
                machine = SnesInit(rom.data(), (int)rom.size());
                break;
            case Start::BadRom:
                machine = SnesInit(bad.data(), (int)bad.size());
                break;
            case Start::NoRom:
                machine = SnesInit(nullptr, 0);
                break;
        }
    });
    EXPECT_EQ(machine, nullptr);
    EXPECT_EQ(err, GetParam().err);
    // The earlier machine's end, then the new machine's announcement and end.
    ASSERT_EQ(seen().runners.size(), 3u);
    EXPECT_EQ(seen().runners[0], nullptr);
    EXPECT_NE(seen().runners[1], nullptr);
    EXPECT_EQ(seen().runners[2], nullptr);
    const Steps all = steps();
    const Steps last(all.end() - (long)(kUnbind.size() + kEnd.size()), all.end());
    EXPECT_EQ(last, join({kUnbind, kEnd}));
    EXPECT_EQ(g_snes, nullptr);
    EXPECT_EQ(g_rom, nullptr);
    EXPECT_EQ(g_sram, nullptr);
    EXPECT_EQ(g_sram_size, 0);
}

const LateFailure kLateFailures[] = {
    {"RomRefused", Start::BadRom, [] {}, "Failed to load ROM: ROM is smaller than 32 KiB\n"},
    {"InitializeRefusesRom", Start::GoodRom, [] { seen().initialize_answer = false; }, ""},
    {"InitializeRefusesRomless", Start::NoRom, [] { seen().initialize_answer = false; }, ""},
    // The next 2,048-byte allocation after the runner is announced is the cartridge RAM's.
    {"RomlessRamUnavailable", Start::NoRom,
     [] { seen().when_runner_announced = [] { qvtest::fail_next_calloc_of(2048); }; }, ""},
};

INSTANTIATE_TEST_SUITE_P(AfterTheMachineExists, LateFailures, ::testing::ValuesIn(kLateFailures),
                         [](const ::testing::TestParamInfo<LateFailure> &info) { return info.param.name; });

// QUORVELIND_APU_AUDIT_PREFIX is read at every start and every shut-down. The audit recorder's state is
// process-wide, so these run in a child.
TEST(LifecycleAuditPrefix, ReadAtEveryStartAndShutdown) {
    auto outcome = qvtest::run_in_child([] {
        minihost_reset();
        g_minihost.log_apu_lock_steps = true;
        static GameTables tables;
        if (RtlRegisterGame(&tables.module) != QV_RESULT_OK) return 2;
        audio_trace_set_enabled(0);

        // Without the prefix: no audit reset at the start.
        g_minihost.step_count = 0;
        if (SnesInit(nullptr, 0) == nullptr) return 3;
        if (steps() != join({kEnd, {"snes_init"}, kBind, {"initialize", "ppu_reset"}})) return 4;
        if (audio_trace_enabled() != 0) return 5;

        // Set before the shut-down: the capture comes first, under the prefix.
        setenv("QUORVELIND_APU_AUDIT_PREFIX", "/tmp/qv-audit/run", 1);
        g_minihost.step_count = 0;
        SnesShutdown();
        if (steps() != join({{"capture_apu_audit"}, kUnbind, kEnd})) return 6;
        if (std::string(g_minihost.last_capture_prefix) != "/tmp/qv-audit/run") return 7;

        // Set at the start: the recorder is reset (under the APU lock) right after the machine exists.
        g_minihost.step_count = 0;
        if (SnesInit(nullptr, 0) == nullptr) return 8;
        if (steps() != join({kEnd, {"snes_init", "apu_lock"}, kBind, {"initialize", "ppu_reset"}})) return 9;
        if (audio_trace_enabled() != 1) return 10;

        // A failed capture is reported and the shut-down goes on.
        g_minihost.capture_apu_audit_answer = 0;
        SnesShutdown();
        if (g_snes != nullptr) return 11;

        // An empty prefix counts as unset.
        setenv("QUORVELIND_APU_AUDIT_PREFIX", "", 1);
        if (SnesInit(nullptr, 0) == nullptr) return 12;
        const int captures = g_minihost.capture_apu_audit_calls;
        SnesShutdown();
        return g_minihost.capture_apu_audit_calls == captures ? 0 : 13;
    });
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "[apu-audit] failed to write capture prefix /tmp/qv-audit/run\n");
}

}  // namespace
