// Copies of the recent-block ring, the X-transition ring, the windowed stack trace, the stack provenance
// arrays, the raw VRAM line and the left-out trace recorder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/diag_internal.h"
#include "core/execution_internal.h"
#include "quorvelind/game/generated_support.h"
#include "quorvelind/game/trace.h"
#include "quorvelind/runner/events.h"
#include "snes/snes.h"
#include "stderr_and_child.h"
#include "runtime_peeks.h"

using namespace quorvelind;

namespace {

using qvtest::capture_stderr;
using qvtest::run_in_child;

// Zero-fills the whole CpuState, so every register, flag and field the traces copy starts at a
// known zero.
CpuState make_cpu() {
    CpuState cpu;
    memset(&cpu, 0, sizeof cpu);
    return cpu;
}

// Each test starts with no execution callbacks, no event mask bits, block index 0 and empty
// diagnostic rings. Blocks traced by one test therefore never show up in the history another test
// reads.
class DiagTraces : public ::testing::Test {
  protected:
    void SetUp() override {
        cpu_install_execution_callbacks(nullptr);
        g_qv_runner_event_mask = 0;
        g_qv_block_index = 0;
        // Without this reset, the history could still hold blocks traced by an earlier test, and
        // the exact counts below would fail.
        qv_diagnostic_reset();
    }
    CpuState cpu = make_cpu();
    // Block b is traced with X = b, S = 0x0100 + b, m = bit 0 of b and x = bit 1 of b. Its aux
    // word is therefore X | m<<16 | x<<17. For example, block 0x8001 gives 0x8001 | 1<<16.
    void trace_blocks(uint32 first, uint32 count) {
        for (uint32 block = first; block < first + count; ++block) {
            cpu.X = (uint16)block;
            cpu.S = (uint16)(0x0100 + block);
            cpu.m_flag = block & 1;
            cpu.x_flag = (block >> 1) & 1;
            cpu_trace_block(&cpu, block);
        }
    }
};

// The block ring holds 1024 entries, so a 2000-entry request gets only 1024 back. The oldest entry
// kept is block 5000 - 1024 + 1 = 3977, and the copy is oldest first.
TEST_F(DiagTraces, HistoryWithAuxAfter5000BlocksCopiesNewest1024) {
    trace_blocks(1, 5000);
    std::vector<uint32> pc(2000), aux(2000);
    std::vector<uint16> stack(2000);
    ASSERT_EQ(qv_block_history_with_aux(pc.data(), aux.data(), 2000), 1024);
    EXPECT_EQ(pc[0], 3977u);
    EXPECT_EQ(pc[1023], 5000u);
    // 3977 is odd, so m = 1. 3977 >> 1 = 1988 is even, so x = 0.
    EXPECT_EQ(aux[0], (3977u & 0xFFFF) | (3977u & 1) << 16 | ((3977u >> 1) & 1) << 17);
    // A null aux buffer is allowed here: pc and stack are still filled and the count is unchanged.
    ASSERT_EQ(qv_block_history_with_stack(pc.data(), nullptr, stack.data(), 2000), 1024);
    EXPECT_EQ(stack[0], (uint16)(0x0100 + 3977));
    EXPECT_EQ(stack[1023], (uint16)(0x0100 + 5000));
}

TEST_F(DiagTraces, HistoryCopiesOnlyWhatWasTracedOldestFirst) {
    trace_blocks(0x8000, 3);
    uint32 pc[10] = {}, aux[10] = {};
    uint16 stack[10] = {};
    ASSERT_EQ(qv_block_history_with_stack(pc, aux, stack, 10), 3);
    EXPECT_EQ(pc[0], 0x8000u);
    EXPECT_EQ(pc[2], 0x8002u);
    EXPECT_EQ(aux[1], 0x8001u | 1u << 16);
    EXPECT_EQ(stack[2], 0x8102);
    // Slots past the returned count keep their zero, so only traced blocks are written.
    EXPECT_EQ(pc[3], 0u);
    // A null pc buffer and a zero maximum both copy nothing. A maximum smaller than the ring keeps
    // the newest entries (0x8001, 0x8002), still oldest first.
    EXPECT_EQ(qv_block_history_with_aux(nullptr, aux, 10), 0);
    EXPECT_EQ(qv_block_history_with_stack(pc, aux, stack, 0), 0);
    EXPECT_EQ(qv_block_history_with_aux(pc, nullptr, 2), 2);
    EXPECT_EQ(pc[1], 0x8002u);
}

TEST_F(DiagTraces, XTransitionDumpNeedsPositiveMaximumAndNamesReason) {
    // The source 0xFF808000 is printed as 808000, so only its low 24 bits appear. The third and
    // fourth arguments come out as X=1 and M=0, and the last one as gf=7.
    qv_x_transition_trace_record(0xFF808000, 0x808010, 5, 0, 7);
    // A zero maximum prints nothing at all, not even the reason line.
    EXPECT_EQ(capture_stderr([] { qv_x_transition_trace_dump("why", 0); }), "");
    // A null reason is printed as "trace".
    EXPECT_EQ(capture_stderr([] { qv_x_transition_trace_dump(nullptr, 5); }),
              "[xtrace] trace\n[xtrace] gf=7 X=1 M=0 808000 -> 808010\n");
    qv_diagnostic_reset();
    EXPECT_EQ(qv_x_transition_trace_count(), 0u);
    // An empty ring still prints the reason line and nothing after it.
    EXPECT_EQ(capture_stderr([] { qv_x_transition_trace_dump("empty", 3); }), "[xtrace] empty\n");
}

// 600 records into a 512-entry ring keep records 89 to 600. Record 89 prints as 000059 -> 00005A,
// and the dump has 1 reason line plus 512 record lines, 513 in all.
TEST_F(DiagTraces, XTransitionRingKeepsNewest512) {
    for (uint32 i = 1; i <= 600; ++i) qv_x_transition_trace_record(i, i + 1, i & 1, 1, i);
    EXPECT_EQ(qv_x_transition_trace_count(), 512u);
    std::string err = capture_stderr([] { qv_x_transition_trace_dump("r", 1000); });
    std::string first = "[xtrace] gf=89 X=1 M=1 000059 -> 00005A\n";
    std::string last = "[xtrace] gf=600 X=0 M=1 000258 -> 000259\n";
    EXPECT_EQ(err.rfind("[xtrace] r\n" + first, 0), 0u);
    EXPECT_EQ(err.substr(err.size() - last.size()), last);
    EXPECT_EQ((size_t)std::count(err.begin(), err.end(), '\n'), 513u);
    // A maximum of 2 prints the newest two records, oldest first, after the reason line.
    err = capture_stderr([] { qv_x_transition_trace_dump("r", 2); });
    EXPECT_EQ(err, "[xtrace] r\n[xtrace] gf=599 X=1 M=1 000257 -> 000258\n" + last);
}

// The switch is read from the environment at each call. Only its presence matters: an empty value
// already turns it on.
TEST(DiagTraceSwitches, XTraceSwitchIsReadAtEveryCall) {
    auto outcome = run_in_child([] {
        int before = qv_x_transition_trace_enabled();
        setenv("QUORVELIND_X_TRACE", "", 1);
        int during = qv_x_transition_trace_enabled();
        unsetenv("QUORVELIND_X_TRACE");
        int after = qv_x_transition_trace_enabled();
        return before == 0 && during == 1 && after == 0 ? 0 : 1;
    });
    EXPECT_EQ(outcome.status, 0);
}

// The stack trace reads its switch and window at first use and again after a reset.
TEST(DiagTraceSwitches, StackTraceWindowFromHexBoundsWithDefaults) {
    // The run happens in a child process, so the environment changes and the switch state read at
    // first use do not reach other tests. The low bound "3B100" is read as hex with no prefix. The
    // third argument prints as M and the fourth as X.
    auto outcome = run_in_child([] {
        qv_diagnostic_reset();
        setenv("QUORVELIND_STACK_TRACE", "", 1);
        setenv("QUORVELIND_STACK_TRACE_LOW", "3B100", 1);
        qv_stack_trace_block(0x3B0FF, 0x1FF, 1, 1);  // below
        qv_stack_trace_block(0x3B100, 0x1FF, 3, 0);
        qv_stack_trace_block(0xFF03B260, 0x1FE, 0, 1);  // not masked before the window test: outside
        qv_stack_trace_block(0x3B260, 0x1FE, 0, 1);
        qv_stack_trace_block(0x3B261, 0x1FE, 0, 1);  // above the default high bound
        return 0;
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err,
              "[strace] BLOCK $03B100 S=01FF M=1 X=0\n"
              "[strace] BLOCK $03B260 S=01FE M=0 X=1\n");
}

TEST(DiagTraceSwitches, StackTraceSwitchReReadOnlyAfterReset) {
    auto outcome = run_in_child([] {
        qv_diagnostic_reset();
        // "0x10" with a prefix is read as hex 0x10. "20zz" gives a high bound of 0x20, which is
        // inclusive, as the line for block 0x20 shows.
        setenv("QUORVELIND_STACK_TRACE_LOW", "0x10", 1);
        setenv("QUORVELIND_STACK_TRACE_HIGH", "20zz", 1);  // digits up to the first non-digit
        qv_stack_trace_block(0x10, 0, 0, 0);               // off: first use reads an absent switch
        setenv("QUORVELIND_STACK_TRACE", "", 1);
        qv_stack_trace_block(0x11, 0, 0, 0);  // still off: the switch was kept
        qv_diagnostic_reset();
        qv_stack_trace_block(0x20, 0, 0, 0);  // re-read: on
        unsetenv("QUORVELIND_STACK_TRACE");
        qv_stack_trace_block(0x12, 0, 0, 0);  // kept on
        qv_stack_trace_block(0x21, 0, 0, 0);  // outside the window
        return 0;
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err,
              "[strace] BLOCK $000020 S=0000 M=0 X=0\n"
              "[strace] BLOCK $000012 S=0000 M=0 X=0\n");
}

// With no window variables set, the default window admits 0x3B200 but not 0x3B1FF. An operation is
// traced only while the newest block traced through cpu_trace_block lies in that window. Its pc=
// field is that block.
TEST(DiagTraceSwitches, StackOperationsFollowNewestBlockAndStopAt400Lines) {
    auto outcome = run_in_child([] {
        qv_diagnostic_reset();
        cpu_install_execution_callbacks(nullptr);
        g_qv_block_index = 0;
        setenv("QUORVELIND_STACK_TRACE", "", 1);
        // Nothing is active until a block has been traced, even with the switch present.
        if (qv_stack_trace_active() != 0) return 1;  // no block traced yet
        CpuState cpu = make_cpu();
        cpu_trace_block(&cpu, 0x3B1FF);
        qv_stack_trace_operation("push", 0x1FF, 0x12, 0x1FE);  // newest block outside the window
        cpu_trace_block(&cpu, 0x3B200);
        if (qv_stack_trace_active() != 1) return 2;
        // A null operation name prints as "op", padded to the same width as "push" and "pull".
        qv_stack_trace_operation(nullptr, 0x1FE, 0x34, 0x1FD);
        qv_stack_trace_operation("pull", 0x1FE, 0x34, 0x1FE);
        for (int i = 0; i < 397; ++i) qv_stack_trace_block(0x3B200, 0x1FE, 0, 0);
        qv_stack_trace_operation("push", 0x1FF, 0x56, 0x1FE);  // the 400th line
        // Once the limit is reached, tracing reports inactive and both entry points stay silent.
        if (qv_stack_trace_active() != 0) return 3;
        qv_stack_trace_operation("push", 0x1FF, 0x56, 0x1FE);  // nothing
        qv_stack_trace_block(0x3B200, 0x1FE, 0, 0);            // nothing
        return 0;
    });
    ASSERT_EQ(outcome.status, 0);
    std::string expected_head =
        "[strace] op    $01FE=$34 S=01FD pc=$03B200\n"
        "[strace] pull  $01FE=$34 S=01FE pc=$03B200\n";
    std::string expected_tail =
        "[strace] push  $01FF=$56 S=01FE pc=$03B200\n"
        "[strace] trace limit reached (400 records)\n";
    EXPECT_EQ(outcome.err.rfind(expected_head, 0), 0u);
    ASSERT_GE(outcome.err.size(), expected_tail.size());
    EXPECT_EQ(outcome.err.substr(outcome.err.size() - expected_tail.size()), expected_tail);
    EXPECT_EQ((size_t)std::count(outcome.err.begin(), outcome.err.end(), '\n'), 401u);
}

// This counts the calls made to counting_allocate.
int g_allocations;
// This is the zero-based index of the call that returns null. The value -1 matches no call.
int g_fail_allocation = -1;

// The counter is incremented on every call, including the failing one. So with g_fail_allocation =
// 1, call 0 succeeds, call 1 fails, and calls 2 and 3 succeed.
void *counting_allocate(size_t count, size_t size) {
    if (g_allocations++ == g_fail_allocation) return nullptr;
    return calloc(count, size);
}

TEST(DiagTraceSwitches, ProvenanceArraysExistTogetherOrNotAtAll) {
    auto outcome = run_in_child([] {
        if (qv_stack_provenance_enabled() != 0) return 1;  // switch absent: nothing allocated
        if (g_stack_pusher != nullptr) return 2;
        setenv("QUORVELIND_STACK_PROVENANCE", "", 1);
        qv_stack_provenance_set_allocator(counting_allocate);
        // The first enable attempt uses calls 0 and 1, and call 1 fails. Both pointers stay null
        // afterwards, so one array is never left without the other.
        g_fail_allocation = 1;  // the second array cannot be obtained
        if (qv_stack_provenance_enabled() != 0) return 3;
        if (g_stack_pusher != nullptr || g_stack_pusher_frame != nullptr) return 4;
        if (qv_stack_provenance_enabled() != 1) return 5;  // retried in full at the next call
        if (g_stack_pusher == nullptr || g_stack_pusher_frame == nullptr) return 6;
        // The arrays come zero-filled from calloc, and index 0xFFFF is in range for the pusher
        // array.
        if (g_stack_pusher[0xFFFF] != 0 || g_stack_pusher_frame[0] != 0) return 7;
        uint32 *kept = g_stack_pusher;
        // The arrays are kept: an enabled check made while they exist allocates nothing more, so
        // the count stays at 4 (the two failed-attempt calls plus the two successful ones).
        if (qv_stack_provenance_enabled() != 1 || g_stack_pusher != kept || g_allocations != 4) return 8;
        unsetenv("QUORVELIND_STACK_PROVENANCE");
        // Removing the switch turns provenance off but keeps the arrays, and a diagnostic reset
        // does not free them either.
        if (qv_stack_provenance_enabled() != 0 || g_stack_pusher != kept) return 9;
        qv_diagnostic_reset();
        if (g_stack_pusher != kept) return 10;
        return 0;
    });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
}

// Only the call made while the variable is present prints. The negative frame counter is printed
// signed, and port 0x118 prints as 18.
TEST(DiagTraceSwitches, RawVramLineOnlyWhileSwitchPresent) {
    auto outcome = run_in_child([] {
        snes_frame_counter = -3;
        qv_vram_trace_raw(0x1234, 0x56, 0x118);
        setenv("QUORVELIND_VRAM_RAW", "", 1);
        qv_vram_trace_raw(0x1234, 0x56, 0x118);
        unsetenv("QUORVELIND_VRAM_RAW");
        qv_vram_trace_raw(0x1234, 0x56, 0x118);
        return 0;
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "[vramraw] frame=-3 port=18 address=1234 value=56\n");
}

// With the recorder left out, every query answers 0 or off. Both open calls fail and every emitter
// prints nothing, even with null names or paths. The status string is the same before and after
// all these calls.
TEST(TraceRecorder, LeftOutRecorderAnswersOffAndDoesNothing) {
    EXPECT_EQ(qv_trace_active(), 0);
    EXPECT_EQ(qv_trace_channel_enabled(1), 0);
    EXPECT_EQ(qv_trace_channel_enabled(-1), 0);
    EXPECT_STREQ(qv_trace_status(), "recorder=excluded deep_instrumentation=excluded mode=off");
    EXPECT_EQ(qv_trace_open_file("/tmp/trace.bin", -1, 0, 100), 0);
    EXPECT_EQ(qv_trace_open_file(nullptr, 0, 0, 0), 0);
    std::string err = capture_stderr([] {
        qv_trace_func(0x808000, "f", 1, 1, 0, 0);
        qv_trace_call(0x808000, nullptr, 1, 1, 0, 0);
        qv_trace_vram(0x1000, 0x2000, nullptr);
        qv_trace_vmadd(0x1000, "x");
        qv_trace_reg(0x2100, 0x80);
        qv_trace_dma(0, 0x18, 0x7E, 0x1000, 0x800, 0);
        qv_trace_dispmiss(1, 2);
        qv_trace_garbage(0x808000, "g", 0, 0);
        qv_trace_wram(0, 1, 2, 2);
        qv_trace_hwread(0x4210, 0);
        qv_trace_ppumem("vram", 0, 0);
        qv_trace_frame("begin");
        qv_trace_flush(nullptr);
        qv_trace_close();
        qv_trace_bind_runner(nullptr, 1);
    });
    EXPECT_EQ(err, "");
    EXPECT_STREQ(qv_trace_status(), "recorder=excluded deep_instrumentation=excluded mode=off");
}

}  // namespace
