// The block trace point, the recent-block ring, the checkpoint and poll-wait callbacks under their guard,
// and the function-name stack.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/execution_internal.h"
#include "quorvelind/game/cpu.h"
#include "quorvelind/game/runtime.h"
#include "minihost.h"
#include "quorvelind/runner/events.h"
#include "stderr_and_child.h"

using namespace quorvelind;

namespace {

// Zeroes every register and flag so no test sees leftovers, then sets S to 0x01FF, which is the
// stack value most tests start from.
CpuState make_cpu() {
    CpuState cpu;
    memset(&cpu, 0, sizeof cpu);
    cpu.S = 0x01FF;
    return cpu;
}

class ExecutionTracking : public ::testing::Test {
  protected:
    // Every piece of tracking state here is global, so each test resets it: the minihost record,
    // the installed callbacks, the event mask, the ring's index and contents, and the name stack.
    void SetUp() override {
        minihost_reset();
        cpu_install_execution_callbacks(nullptr);
        g_qv_runner_event_mask = 0;
        g_qv_block_index = 0;
        memset(g_qv_block_ring, 0, sizeof g_qv_block_ring);
        while (g_recomp_stack_top > 0) RecompStackPop();
        // The extra pop on an already empty stack leaves the top at 0 and sets the current name to
        // "(none)", so a test never starts with a stale current name.
        RecompStackPop();
    }
    // Clears the callbacks so that a table installed by one test is never called by a later test.
    void TearDown() override { cpu_install_execution_callbacks(nullptr); }
    CpuState cpu = make_cpu();
};

// 0xAB123456 is kept as 0x123456. The aux word is X in the low 16 bits plus bit 16 from bit 0 of
// m_flag: 3 & 1 = 1 sets it, and x_flag 2 has bit 0 clear, so it adds nothing. The slot is the
// index before the increment, here 5, and the index then becomes 6.
TEST_F(ExecutionTracking, BlockStoresMaskedAddressWidthsAndStackInItsSlot) {
    cpu.X = 0xBEEF;
    cpu.m_flag = 3;  // only bit 0 of each width flag counts
    cpu.x_flag = 2;
    cpu.S = 0x01F3;
    g_qv_block_index = 5;
    cpu_trace_block(&cpu, 0xAB123456);
    EXPECT_EQ(g_qv_block_index, 6u);
    EXPECT_EQ(g_qv_block_ring[5], 0x123456u);
    EXPECT_EQ(g_qv_block_aux[5], 0xBEEFu | 1u << 16);
    EXPECT_EQ(g_qv_block_stack[5], 0x01F3);
}

// The ring holds 1024 blocks, so after 1500 traces the oldest one kept is 1500 - 1024 + 1 = 477. A
// maximum above what is held is clamped to 1024. A smaller maximum returns the newest blocks,
// still oldest first: a maximum of 2 gives 1499 and then 1500.
TEST_F(ExecutionTracking, HistoryAfter1500BlocksHoldsNewest1024OldestFirst) {
    for (uint32 block = 1; block <= 1500; ++block) cpu_trace_block(&cpu, block);
    std::vector<uint32> out(5000);
    EXPECT_EQ(qv_block_history_available(), 1024);
    ASSERT_EQ(qv_block_history(out.data(), 5000), 1024);
    EXPECT_EQ(out[0], 477u);
    EXPECT_EQ(out[1023], 1500u);
    ASSERT_EQ(qv_block_history(out.data(), 2), 2);
    EXPECT_EQ(out[0], 1499u);
    EXPECT_EQ(out[1], 1500u);
}

// A null buffer, or a maximum of zero or less, returns 0 and writes nothing, so out[0] keeps its
// 7.
TEST_F(ExecutionTracking, HistoryRefusesNullOutputAndNonPositiveMaximum) {
    cpu_trace_block(&cpu, 0x8000);
    uint32 out[4] = {7, 7, 7, 7};
    EXPECT_EQ(qv_block_history(nullptr, 4), 0);
    EXPECT_EQ(qv_block_history(out, 0), 0);
    EXPECT_EQ(qv_block_history(out, -3), 0);
    EXPECT_EQ(out[0], 7u);
    EXPECT_EQ(qv_block_history(out, 4), 1);
    EXPECT_EQ(out[0], 0x8000u);
}

// The ring records both blocks, so the index reaches 2, but only the trace made while the
// execution-block bit is set in the mask produces an event.
TEST_F(ExecutionTracking, BlockEventOnlyWhenItsBitIsWanted) {
    g_qv_runner_event_mask = ~QV_EVENT_MASK_EXECUTION_BLOCK;
    cpu_trace_block(&cpu, 0x8000);
    EXPECT_EQ(g_minihost.event_count, 0u);
    g_qv_runner_event_mask = QV_EVENT_MASK_EXECUTION_BLOCK;
    cpu_trace_block(&cpu, 0x8001);
    EXPECT_EQ(g_minihost.event_count, 1u);
    EXPECT_EQ(g_qv_block_index, 2u);
}

// In each case a frame of -1 is clamped to 0. The flag bits are m as 0x1, x as 0x2, emulation as
// 0x4 and host_return_valid as 0x8, so the last case, with all four non-zero, gives 0xF.
TEST_F(ExecutionTracking, BlockEventCarriesStateNameAndClampedFrame) {
    // The pointer is never dereferenced, only compared with the machine the event was sent for.
    Snes *machine = reinterpret_cast<Snes *>(0x1000);  // only passed through
    g_snes = machine;
    g_qv_runner_event_mask = QV_EVENT_MASK_EXECUTION_BLOCK;
    RecompStackPush("fn_808000");
    struct Case {
        int32 frame;
        uint8 m, x, emulation, hrv;
        uint64 expected_frame;
        uint32 expected_flags;
    } cases[] = {
        {-1, 0, 0, 0, 0, 0, 0x0}, {0, 1, 0, 0, 0, 0, 0x1},
        {1, 0, 2, 0, 0, 1, 0x2},  // any non-zero flag byte counts
        {7, 0, 0, 1, 0, 7, 0x4},  {0x7FFFFFFF, 1, 1, 1, 5, 0x7FFFFFFF, 0xF},
    };
    for (const Case &c : cases) {
        uint64 before = g_minihost.event_count;
        snes_frame_counter = c.frame;
        cpu.m_flag = c.m;
        cpu.x_flag = c.x;
        cpu.emulation = c.emulation;
        cpu.host_return_valid = c.hrv;
        cpu.X = 0x1234;
        cpu.S = 0x01EF;
        // The top byte is dropped, giving pc24 0x808000. The label is the name pushed before the
        // loop.
        cpu_trace_block(&cpu, 0xFF808000);
        ASSERT_EQ(g_minihost.event_count, before + 1);
        const MinihostEvent &logged = minihost_event(before);
        EXPECT_EQ(logged.machine, machine);
        EXPECT_EQ(logged.mask_bit, QV_EVENT_MASK_EXECUTION_BLOCK);
        const QvRunnerEvent &e = logged.event;
        EXPECT_EQ(e.struct_size, 0u);  // left to the runner core
        EXPECT_EQ(e.serial, 0u);
        EXPECT_EQ(e.type, (uint32)QV_EVENT_EXECUTION_BLOCK);
        EXPECT_EQ(e.frame_counter, c.expected_frame) << c.frame;
        EXPECT_EQ(e.cpu_flags, c.expected_flags) << c.frame;
        EXPECT_EQ(e.pc24, 0x808000u);
        EXPECT_EQ(e.source_pc24, 0u);
        EXPECT_EQ(e.register_x, 0x1234);
        EXPECT_EQ(e.stack_pointer, 0x01EF);
        EXPECT_STREQ(e.label, "fn_808000");
        EXPECT_EQ(e.flags, 0u);
    }
    // Reset so that later tests run with no machine.
    g_snes = nullptr;
}

// The wrap marker is process-wide and permanent, so these run in children.
TEST(ExecutionTrackingProcess, HistoryIsEmptyBeforeAnyBlock) {
    // Runs in a child process, so whatever the child changes never reaches the parent.
    auto outcome = qvtest::run_in_child([] {
        g_qv_block_index = 0;  // the parent never wraps the counter, so this is a ring with nothing traced
        uint32 out[4];
        // The child exits with 0 only when the ring reports zero available blocks and the history
        // call returns none.
        return qv_block_history_available() == 0 && qv_block_history(out, 4) == 0 ? 0 : 1;
    });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0);
}

// Starting at 0xFFFFFFFE, five traces take the index through 0xFFFFFFFF and 0 to 1, 2 and 3. Once
// the counter has wrapped, the ring still reports 1024 blocks even though the index is small, and
// the five new blocks are the last five entries.
TEST(ExecutionTrackingProcess, RingStaysFullAfterBlockCounterWraps) {
    auto outcome = qvtest::run_in_child([] {
        CpuState cpu = make_cpu();
        g_qv_block_index = 0xFFFFFFFE;
        for (uint32 block = 1; block <= 5; ++block) cpu_trace_block(&cpu, 0x10 + block);
        if (g_qv_block_index != 3) return 1;
        if (qv_block_history_available() != 1024) return 2;
        std::vector<uint32> out(1024);
        // A maximum of 5000 is clamped to the 1024 held, so the call writes no more than the
        // vector's 1024 entries.
        if (qv_block_history(out.data(), 5000) != 1024) return 3;
        for (uint32 i = 0; i < 5; ++i)
            if (out[1019 + i] != 0x11 + i) return 4;
        return 0;
    });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0);
}

// --- Checkpoint and poll-wait callbacks --------------------------------------------------------------

struct CallbackLog {
    int checkpoints = 0;
    std::vector<uint32> checkpoint_pcs;
    int poll_waits = 0;
    uint32 resume = 0, address = 0, width = 0;
    bool reenter = false;
};
// Global because the callbacks are plain function pointers with no context argument.
CallbackLog g_log;

// Pushes a name it never pops, so tests can check that the tracer restores the caller's name. With
// reenter set, it calls the tracer again from inside itself.
void checkpoint(CpuState *cpu, uint32 pc24) {
    ++g_log.checkpoints;
    g_log.checkpoint_pcs.push_back(pc24);
    RecompStackPush("checkpoint_body");
    if (g_log.reenter) cpu_trace_block(cpu, 0x00C0DE);
}

// Records its arguments and pushes a name it never pops, for the same name-restoring check.
void poll_wait(CpuState *, uint32 resume, uint32 address, uint32 width) {
    ++g_log.poll_waits;
    g_log.resume = resume;
    g_log.address = address;
    g_log.width = width;
    RecompStackPush("poll_body");
}

// Zeroes the table and then sets both callbacks, so that struct_size alone decides which callbacks
// the runtime uses.
RtlGameExecutionApi execution_table(uint32 struct_size) {
    RtlGameExecutionApi api;
    memset(&api, 0, sizeof api);
    api.struct_size = struct_size;
    api.execution_checkpoint = checkpoint;
    api.poll_wait = poll_wait;
    return api;
}

class ExecutionCallbacks : public ExecutionTracking {
  protected:
    void SetUp() override {
        ExecutionTracking::SetUp();
        g_log = CallbackLog{};
    }
};

// A 48-byte table reaches neither callback, 56 bytes reaches the checkpoint only, and 64 bytes
// reaches the checkpoint and poll_wait.
TEST_F(ExecutionCallbacks, ExecutionTableSizeDecidesWhichCallbacksAreSeen) {
    struct Case {
        uint32 struct_size;
        int checkpoints;
        int poll_waits;
    } cases[] = {{48, 0, 0}, {56, 1, 0}, {64, 1, 1}};
    for (const Case &c : cases) {
        g_log = CallbackLog{};
        RtlGameExecutionApi api = execution_table(c.struct_size);
        cpu_install_execution_callbacks(&api);
        cpu_trace_block(&cpu, 0x8000);
        cpu_poll_wait(&cpu, 0x8000, 0x7E0010, 1);
        EXPECT_EQ(g_log.checkpoints, c.checkpoints) << c.struct_size;
        EXPECT_EQ(g_log.poll_waits, c.poll_waits) << c.struct_size;
    }
}

// The nested trace from inside the checkpoint is stored in slot 0 but does not call the checkpoint
// again. The outer block lands in slot 1, after its callback has returned. Afterwards the current
// name is back to "outer" and the guard is cleared.
TEST_F(ExecutionCallbacks, CheckpointIsNotReenteredButInnerBlockIsRecorded) {
    RtlGameExecutionApi api = execution_table(64);
    cpu_install_execution_callbacks(&api);
    g_log.reenter = true;
    RecompStackPush("outer");
    cpu_trace_block(&cpu, 0xFF8000);
    ASSERT_EQ(g_log.checkpoints, 1);
    EXPECT_EQ(g_log.checkpoint_pcs[0], 0xFF8000u);
    // The inner block went into the ring first, then the outer one.
    EXPECT_EQ(g_qv_block_index, 2u);
    EXPECT_EQ(g_qv_block_ring[0], 0x00C0DEu);
    EXPECT_EQ(g_qv_block_ring[1], 0xFF8000u);
    EXPECT_STREQ(g_last_recomp_func, "outer");
    EXPECT_FALSE(cpu_execution_checkpoint_active());
}

// Re-installing the callbacks from inside one (as the audio extension switch does) keeps the guard, so
// the callback is still not re-entered; only clearing it explicitly (registration) drops it.
RtlGameExecutionApi g_reinstall_api;
// Reinstalls the table from inside its own call, records whether the guard is still active, and
// traces pc24 + 1, which must not reach this callback a second time.
void checkpoint_that_reinstalls(CpuState *cpu, uint32 pc24) {
    ++g_log.checkpoints;
    cpu_install_execution_callbacks(&g_reinstall_api);
    g_log.reenter = cpu_execution_checkpoint_active();
    cpu_trace_block(cpu, pc24 + 1);
}

// The checkpoint runs only once and sees the guard held across the reinstall. Inside the yield,
// the explicit clear takes the guard away.
TEST_F(ExecutionCallbacks, ReinstallingCallbacksKeepsTheGuardAndClearingDropsIt) {
    g_reinstall_api = execution_table(56);
    g_reinstall_api.execution_checkpoint = checkpoint_that_reinstalls;
    cpu_install_execution_callbacks(&g_reinstall_api);
    cpu_trace_block(&cpu, 0x8000);
    EXPECT_EQ(g_log.checkpoints, 1);
    EXPECT_TRUE(g_log.reenter);
    EXPECT_FALSE(cpu_execution_checkpoint_active());

    cpu_yield_execution(
        [](void *) {
            cpu_clear_execution_checkpoint_guard();
            g_log.reenter = cpu_execution_checkpoint_active();
        },
        nullptr);
    EXPECT_FALSE(g_log.reenter);
}

// The width must be 1 or 2. Banks 0x7E and 0x7F pass at any offset, and banks 0x00, 0x3F and 0x80
// pass below 0x2000. All bytes read must stay inside that range, so a 2-byte read at 0x7EFFFF or
// 0x001FFF is refused, while one at 0x7FFFFE or 0x801FFE is passed on.
TEST_F(ExecutionCallbacks, PollWaitReachesGameOnlyForPlainWorkRamReads) {
    RtlGameExecutionApi api = execution_table(64);
    cpu_install_execution_callbacks(&api);
    struct Case {
        uint32 address;
        uint32 width;
        bool called;
    } cases[] = {
        {0x7EFFFF, 2, false}, {0x001FFF, 2, false}, {0x7FFFFE, 2, true},  {0x801FFE, 2, true},
        {0x7EFFFF, 1, true},  {0x001FFF, 1, true},  {0x002000, 1, false}, {0x400000, 1, false},
        {0xC01000, 1, false}, {0x7E0000, 0, false}, {0x7E0000, 3, false}, {0x3F0100, 2, true},
    };
    for (const Case &c : cases) {
        g_log = CallbackLog{};
        cpu_poll_wait(&cpu, 0x8000, c.address, c.width);
        EXPECT_EQ(g_log.poll_waits, c.called ? 1 : 0) << std::hex << c.address << " width " << c.width;
    }
}

// The top bytes are dropped from both addresses before the check, so 0xAA7E0042 becomes the work
// RAM read 0x7E0042. The name pushed by the callback is undone, leaving "waiter" current.
TEST_F(ExecutionCallbacks, PollWaitPassesMaskedAddressesAndRestoresName) {
    RtlGameExecutionApi api = execution_table(64);
    cpu_install_execution_callbacks(&api);
    RecompStackPush("waiter");
    cpu_poll_wait(&cpu, 0xFF808123, 0xAA7E0042, 2);
    ASSERT_EQ(g_log.poll_waits, 1);
    EXPECT_EQ(g_log.resume, 0x808123u);
    EXPECT_EQ(g_log.address, 0x7E0042u);
    EXPECT_EQ(g_log.width, 2u);
    EXPECT_STREQ(g_last_recomp_func, "waiter");
    EXPECT_FALSE(cpu_execution_checkpoint_active());
    // With a null CPU the callback is not called, so the count stays at 1.
    cpu_poll_wait(nullptr, 0x8000, 0x7E0042, 2);
    EXPECT_EQ(g_log.poll_waits, 1);
}

struct YieldProbe {
    bool guard_seen = false;
    int poll_waits_inside = 0;
    int calls = 0;
};

// Records whether the guard is active and whether a poll-wait made inside the yield reaches the
// game. It also pushes a name, to check that the yield restores the caller's name.
void yield_body(void *context) {
    auto *probe = static_cast<YieldProbe *>(context);
    ++probe->calls;
    probe->guard_seen = cpu_execution_checkpoint_active();
    CpuState cpu = make_cpu();
    int before = g_log.poll_waits;
    cpu_poll_wait(&cpu, 0x8000, 0x7E0000, 1);
    probe->poll_waits_inside = g_log.poll_waits - before;
    RecompStackPush("host_side");
}

// The body runs once, with the guard held, and the poll-wait inside it is swallowed. Afterwards
// the guard is cleared and "yielder" is the current name again. A null body is not called at all.
TEST_F(ExecutionCallbacks, YieldRunsUnderGuardAndPutsGuardAndNameBack) {
    RtlGameExecutionApi api = execution_table(64);
    cpu_install_execution_callbacks(&api);
    RecompStackPush("yielder");
    YieldProbe probe;
    cpu_yield_execution(yield_body, &probe);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_TRUE(probe.guard_seen);
    EXPECT_EQ(probe.poll_waits_inside, 0);
    EXPECT_FALSE(cpu_execution_checkpoint_active());
    EXPECT_STREQ(g_last_recomp_func, "yielder");
    cpu_yield_execution(nullptr, &probe);
    EXPECT_EQ(probe.calls, 1);
}

void yield_from_checkpoint(CpuState *, uint32) {
    YieldProbe probe;
    cpu_yield_execution(yield_body, &probe);
    // Still inside the checkpoint: the yield must not have cleared its guard.
    g_log.reenter = cpu_execution_checkpoint_active();
}

TEST_F(ExecutionCallbacks, YieldInsideCheckpointKeepsCheckpointGuard) {
    RtlGameExecutionApi api = execution_table(64);
    api.execution_checkpoint = yield_from_checkpoint;
    cpu_install_execution_callbacks(&api);
    cpu_trace_block(&cpu, 0x8000);
    EXPECT_TRUE(g_log.reenter);
    EXPECT_FALSE(cpu_execution_checkpoint_active());
}

// --- Function-name stack -----------------------------------------------------------------------------

TEST_F(ExecutionTracking, PushBeyondCapacityCountsButStoresOnly64) {
    // Sixty-five separate buffers, one per name, so that no name's text is overwritten by a later
    // snprintf.
    static char names[65][8];
    uint64 pushes_before = g_recomp_push_count;
    for (int i = 0; i < 65; ++i) {
        snprintf(names[i], sizeof names[i], "f%d", i + 1);
        RecompStackPush(names[i]);
    }
    // The stack stores at most 64 names, but all 65 pushes are counted and the 65th becomes the
    // current name. One pop leaves 63 stored, and the current name is the innermost one still
    // stored, "f63".
    EXPECT_EQ(g_recomp_stack_top, 64);
    EXPECT_EQ(g_recomp_push_count - pushes_before, 65u);
    EXPECT_STREQ(g_last_recomp_func, "f65");  // current even though not stored
    RecompStackPop();
    EXPECT_EQ(g_recomp_stack_top, 63);
    EXPECT_STREQ(g_last_recomp_func, "f63");
}

// A null name is stored and shown as "(unnamed)". Popping to empty makes the current name
// "(none)", and a pop on an empty stack keeps the top at 0.
TEST_F(ExecutionTracking, PopNamesTheNewInnermostOrNone) {
    RecompStackPush(nullptr);
    EXPECT_STREQ(g_last_recomp_func, "(unnamed)");
    EXPECT_STREQ(g_recomp_stack[0], "(unnamed)");
    RecompStackPush("inner");
    RecompStackPop();
    EXPECT_STREQ(g_last_recomp_func, "(unnamed)");
    RecompStackPop();
    EXPECT_EQ(g_recomp_stack_top, 0);
    EXPECT_STREQ(g_last_recomp_func, "(none)");
    RecompStackPop();
    EXPECT_EQ(g_recomp_stack_top, 0);
    EXPECT_STREQ(g_last_recomp_func, "(none)");
}

// The dump writes to stderr with index 0 as the innermost name. An empty stack prints only the
// header, with a depth of 0.
TEST_F(ExecutionTracking, DumpListsInnermostFirst) {
    RecompStackPush("main_loop");
    RecompStackPush("update_player");
    RecompStackPush("read_pad");
    std::string err = qvtest::capture_stderr([] { RecompStackDump(); });
    EXPECT_EQ(err,
              "Recomp call stack (3 deep):\n"
              "  [0] read_pad\n"
              "  [1] update_player\n"
              "  [2] main_loop\n");
    while (g_recomp_stack_top > 0) RecompStackPop();
    EXPECT_EQ(qvtest::capture_stderr([] { RecompStackDump(); }), "Recomp call stack (0 deep):\n");
}

}  // namespace
