// The accessors through which the game reaches the runner: their answers without a machine, and what they
// pass to the runner core and the PPU renderer with one.
#include <gtest/gtest.h>

#include <string>

#include "game_module_fixture.h"
#include "quorvelind/game/cpu.h"
#include "stderr_and_child.h"

namespace {

using namespace gametest;

// The exact text the runtime writes to stderr the first time a machine without a draw callback is
// asked to draw.
constexpr char kMissingDraw[] =
    "[runner] the host requested a PPU frame, but the game registered no draw_ppu_frame callback.\n"
    "[runner] Set RtlGameExecutionApi.draw_ppu_frame, or do not request video for an intentional headless "
    "run.\n";

// Registers the tables before each test. Tests change tables afterwards, and the missing-draw test
// relies on the runtime seeing that change.
class Accessors : public GameTest {
  protected:
    void SetUp() override {
        GameTest::SetUp();
        register_game(tables);
    }
    GameTables tables;
};

// With no machine, each accessor returns its empty answer (false, -1, 0, UNAVAILABLE or null),
// writes nothing to stderr and makes no call into the minihost.
TEST_F(Accessors, WithoutMachineEachAnswersItsNothingValue) {
    QvPpuFramePolicy policy{};
    std::string err = qvtest::capture_stderr([&] {
        EXPECT_STREQ(RtlGameIdentifier(), "test-game");
        tables.execution.draw_ppu_frame = nullptr;
        EXPECT_FALSE(RtlGameDrawPpuFrame());
        EXPECT_EQ(RtlGameFrameBegin(), -1);
        EXPECT_EQ(RtlGameFrameComplete(0), -1);
        EXPECT_EQ(RtlGamePpuDisplayState(), 0u);
        EXPECT_EQ(RtlGameApplyPpuFramePolicy(&policy), QV_RESULT_UNAVAILABLE);
        EXPECT_EQ(RtlGameRunner(), nullptr);
        RtlGameEmitInterrupt(QV_INTERRUPT_NMI, 0, 0x008000, 0xFFEA, 225, "nmi");
        SnesEnterNativeMode();
    });
    EXPECT_EQ(err, "");  // the missing-draw report belongs to a machine
    EXPECT_EQ(g_minihost.game_timing_calls, 0);
    EXPECT_EQ(g_minihost.frame_policy_calls, 0);
    EXPECT_EQ(g_minihost.event_count, 0u);
}

// Drawing with a machine calls the game's draw callback once and sets diagnosticDrawRequested on
// that machine.
TEST_F(Accessors, DrawCallsTheGameAndMarksTheMachine) {
    Snes *machine = SnesInit(nullptr, 0);
    ASSERT_NE(machine, nullptr);
    EXPECT_FALSE(machine->diagnosticDrawRequested);
    EXPECT_TRUE(RtlGameDrawPpuFrame());
    EXPECT_EQ(seen().draw_calls, 1);
    EXPECT_TRUE(machine->diagnosticDrawRequested);
}

// The second call on the same machine prints nothing, but a fresh SnesInit machine gets the report
// again.
TEST_F(Accessors, MissingDrawIsReportedOncePerMachineAndAnswersFalseEveryTime) {
    tables.execution.draw_ppu_frame = nullptr;
    ASSERT_NE(SnesInit(nullptr, 0), nullptr);
    std::string err = qvtest::capture_stderr([] {
        EXPECT_FALSE(RtlGameDrawPpuFrame());
        EXPECT_FALSE(RtlGameDrawPpuFrame());
    });
    EXPECT_EQ(err, kMissingDraw);
    ASSERT_NE(SnesInit(nullptr, 0), nullptr);
    err = qvtest::capture_stderr([] { EXPECT_FALSE(RtlGameDrawPpuFrame()); });
    EXPECT_EQ(err, kMissingDraw);
}

// Begin always answers 0. Complete passes its flags through and returns the runner's answer, 7
// here. Complete(2) returns -1 without reaching the runner, so the call count stays at 2.
TEST_F(Accessors, FrameSlicesGoToTheRunnersGameTiming) {
    ASSERT_NE(SnesInit(nullptr, 0), nullptr);
    g_minihost.game_timing_answer = 7;
    EXPECT_EQ(RtlGameFrameBegin(), 0);  // the runner's answer is not passed on
    EXPECT_EQ(g_minihost.last_game_timing_operation, (uint32)QV_GAME_TIMING_BEGIN_FRAME_SLICE);
    EXPECT_EQ(g_minihost.last_game_timing_flags, 0u);
    EXPECT_EQ(RtlGameFrameComplete(1), 7);
    EXPECT_EQ(g_minihost.last_game_timing_operation, (uint32)QV_GAME_TIMING_COMPLETE_FRAME_SLICE);
    EXPECT_EQ(g_minihost.last_game_timing_flags, 1u);
    EXPECT_EQ(RtlGameFrameComplete(2), -1);
    EXPECT_EQ(g_minihost.game_timing_calls, 2);
}

// The game writes the display registers through the bus; the runtime reads them back from the PPU record.
TEST_F(Accessors, DisplayStatePacksTheDisplayRegisters) {
    // 0x2100 gives byte 0 (0x0F), and 0x2105, written through bank 0x80, gives byte 1 (0x09). The
    // 16-bit write puts 0x13 at 0x212C as byte 2 and 0x04 at 0x212D as byte 3, which makes
    // 0x0413090F.
    ASSERT_NE(SnesInit(nullptr, 0), nullptr);
    CpuState cpu;
    cpu_state_init(&cpu, g_ram);
    cpu_write8(&cpu, 0x00, 0x2100, 0x0F);
    cpu_write8(&cpu, 0x80, 0x2105, 0x09);
    cpu_write16(&cpu, 0x00, 0x212C, 0x0413);
    EXPECT_EQ(RtlGamePpuDisplayState(), 0x0413090Fu);
    g_snes->ppu = nullptr;  // a machine without its PPU answers 0 as well
    EXPECT_EQ(RtlGamePpuDisplayState(), 0u);
    // Restores the PPU so that teardown and later tests see a whole machine.
    g_snes->ppu = g_ppu;
}

// The policy pointer and the answer pass through unchanged. EventEnabled is true when any bit of
// its argument is set in the mask.
TEST_F(Accessors, FramePolicyRunnerAndEventsPassThroughUnchanged) {
    Snes *machine = SnesInit(nullptr, 0);
    ASSERT_NE(machine, nullptr);
    QvPpuFramePolicy policy{};
    g_minihost.frame_policy_answer = QV_RESULT_STALE_VIEW;
    EXPECT_EQ(RtlGameApplyPpuFramePolicy(&policy), QV_RESULT_STALE_VIEW);
    EXPECT_EQ(g_minihost.last_frame_policy, &policy);
    EXPECT_EQ(RtlGameRunner(), qv_runner_handle(machine));

    g_qv_runner_event_mask = QV_EVENT_MASK_INTERRUPT;
    EXPECT_TRUE(RtlGameEventEnabled(QV_EVENT_MASK_INTERRUPT | QV_EVENT_MASK_ERROR));
    EXPECT_FALSE(RtlGameEventEnabled(QV_EVENT_MASK_ERROR));
    g_qv_runner_event_mask = 0;
    // No mask test on the emitter: the runner core decides.
    RtlGameEmitInterrupt(QV_INTERRUPT_NMI, 5, 0x80A123, 0xFFEA, 225, "nmi");
    ASSERT_EQ(g_minihost.event_count, 1u);
    const MinihostEvent &e = minihost_event(0);
    EXPECT_EQ(e.machine, machine);
    EXPECT_EQ(e.event.type, (uint32)QV_EVENT_INTERRUPT);
    EXPECT_EQ(e.event.interrupt_kind, (uint32)QV_INTERRUPT_NMI);
    EXPECT_EQ(e.event.flags, 5u);
    EXPECT_EQ(e.event.pc24, 0x80A123u);
    EXPECT_EQ(e.event.interrupt_vector, 0xFFEA);
    EXPECT_EQ(e.event.interrupt_scanline, 225);
    EXPECT_STREQ(e.event.label, "nmi");
}

// SnesRomPtr gives the same pointer as RomPtr. Entering native mode must leave the accumulator at
// 0x5555, while expect_native_mode checks the other registers.
TEST_F(Accessors, RomPointerIsTheEmulationCoresAndNativeModeSetsTheRegisterBlock) {
    EXPECT_EQ(SnesRomPtr(0x80FFFC), RomPtr(0x80FFFC));
    ASSERT_NE(SnesInit(nullptr, 0), nullptr);
    Cpu *cpu = g_snes_cpu;
    cpu->e = true;
    cpu->sp = 0x0123;
    cpu->dp = 0x4400;
    cpu->i = false;
    cpu->d = true;
    cpu->xf = cpu->mf = true;
    cpu->a = 0x5555;
    SnesEnterNativeMode();
    expect_native_mode(cpu);
    EXPECT_EQ(cpu->a, 0x5555);
}

}  // namespace
