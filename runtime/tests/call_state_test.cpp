// Return scopes, the tail-call registers and inherited return context, the HLE tail request, the finish
// of an owned unwind and the per-frame watchdog.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/execution_internal.h"
#include "quorvelind/game/cpu.h"
#include "quorvelind/game/runtime.h"
#include "runtime_peeks.h"

using namespace quorvelind;

namespace {

CpuState make_cpu(uint16 s) {
    CpuState cpu;
    memset(&cpu, 0, sizeof cpu);
    cpu.S = s;
    return cpu;
}

// Each test starts with no execution callbacks and a cleared execution context, and TearDown
// clears it again, so globals set by one test do not leak into the next.
class CallState : public ::testing::Test {
  protected:
    void SetUp() override {
        cpu_install_execution_callbacks(nullptr);
        clear_execution_context();
        RecompStackPop();
    }
    void TearDown() override { clear_execution_context(); }
    // Sets the function-name stack depth that tail requests and the per-level entry arrays are
    // checked against; after three pushes, index 2 of g_cpu_entry_s holds the innermost level's
    // entry.
    void push_levels(int n) {
        for (int i = 0; i < n; ++i) RecompStackPush("level");
    }
    // Shared CPU whose other fields are all zero; tests move cpu.S directly before each call.
    CpuState cpu = make_cpu(0x01FD);
};

// A scope with frame_bytes 0 is treated as a root scope: cpu_finish_owned_unwind rejects it, and
// its limit wins only for a call at reset_activation_depth on the same CPU.
CpuReturnScope root_scope(CpuState *cpu, uint16 limit, int activation_depth) {
    CpuReturnScope root;
    memset(&root, 0, sizeof root);
    root.cpu = cpu;
    root.caller_stack_limit = limit;
    root.frame_bytes = 0;
    root.reset_activation_depth = activation_depth;
    return root;
}

// Each case checks that the limit becomes max(given, S + frame_bytes) unless the sum passes 16
// bits: 0x01F0+2=0x01F2 beats 0x0100, 0x01FD is already higher, 0xFFFE+2=0x10000 overflows so
// 0x0100 is kept, 0xFFFD+2=0xFFFF fits.
TEST_F(CallState, ScopeBeginRecordsCallAndRaisesLimitToReturnBytes) {
    struct Case {
        const char *what;
        uint16 s;
        uint16 given_limit;
        uint8 frame_bytes;
        uint16 expected_limit;
    } cases[] = {
        {"limit above return bytes is kept", 0x01F0, 0x01FD, 2, 0x01FD},
        {"limit raised to entry + 2 for a JSR", 0x01F0, 0x0100, 2, 0x01F2},
        {"limit raised to entry + 3 for a JSL", 0x01F0, 0x0100, 3, 0x01F3},
        {"no raise past 16 bits", 0xFFFE, 0x0100, 2, 0x0100},
        {"raise up to exactly 0xFFFF", 0xFFFD, 0x0100, 2, 0xFFFF},
    };
    for (const Case &c : cases) {
        clear_execution_context();
        CpuState local = make_cpu(c.s);
        CpuReturnScope scope;
        // Filling with 0xA5 makes any field that begin leaves unwritten show up as garbage, so the
        // checks below prove begin sets every one of them.
        memset(&scope, 0xA5, sizeof scope);
        cpu_return_scope_begin(&scope, &local, 0x808123, c.given_limit, c.frame_bytes);
        EXPECT_EQ(scope.caller_stack_limit, c.expected_limit) << c.what;
        EXPECT_EQ(scope.entry_stack, c.s) << c.what;
        EXPECT_EQ(scope.previous, nullptr) << c.what;
        EXPECT_EQ(scope.cpu, &local) << c.what;
        EXPECT_EQ(scope.continuation, 0x808123u) << c.what;
        EXPECT_EQ(scope.frame_bytes, c.frame_bytes) << c.what;
        EXPECT_EQ(scope.adjusted_return, 0) << c.what;
        EXPECT_EQ(scope.reset_activation_depth, 0) << c.what;
        // Begin also makes the new scope the innermost one; previous is null only because the
        // context was just cleared.
        EXPECT_EQ(g_cpu_return_scope, &scope) << c.what;
    }
}

// One level is pushed and the root scope is for this CPU at activation depth 1, so the call takes
// the root's 0x01FF instead of S+2=0x01F2.
TEST_F(CallState, CallAtRootActivationTakesRootLimit) {
    push_levels(1);
    CpuReturnScope root = root_scope(&cpu, 0x01FF, 1);
    g_cpu_return_scope = &root;
    CpuReturnScope scope;
    cpu.S = 0x01F0;
    cpu_return_scope_begin(&scope, &cpu, 0x8123, 0x0100, 2);
    EXPECT_EQ(scope.previous, &root);
    EXPECT_EQ(scope.caller_stack_limit, 0x01FF);
}

// A mismatch in either depth or CPU falls back to the normal rule: 0x01E0+2=0x01E2.
TEST_F(CallState, RootLimitIgnoredForOtherDepthOrOtherCpu) {
    CpuState other = make_cpu(0x01F0);
    struct Case {
        const char *what;
        CpuState *root_cpu;
        int root_depth;
    } cases[] = {{"deeper activation", &cpu, 2}, {"another CPU", &other, 1}};
    for (const Case &c : cases) {
        clear_execution_context();
        push_levels(1);
        CpuReturnScope root = root_scope(c.root_cpu, 0x01FF, c.root_depth);
        g_cpu_return_scope = &root;
        CpuReturnScope scope;
        cpu.S = 0x01E0;
        cpu_return_scope_begin(&scope, &cpu, 0x8123, 0x0100, 2);
        EXPECT_EQ(scope.caller_stack_limit, 0x01E2) << c.what;
    }
}

// Ending an outer scope does not unlink it while an inner one is live, but it does give up unwind
// ownership; ending the innermost scope restores its previous link.
TEST_F(CallState, ScopeEndUnlinksOnlyInnermostAndDropsItsOwnedUnwind) {
    CpuReturnScope outer, inner;
    cpu_return_scope_begin(&outer, &cpu, 0x8000, 0x01FF, 2);
    cpu_return_scope_begin(&inner, &cpu, 0x8100, 0x01FF, 2);
    g_cpu_owned_unwind_scope = &outer;
    cpu_return_scope_end(&outer);  // not innermost: stays linked, but it no longer owns anything
    EXPECT_EQ(g_cpu_return_scope, &inner);
    EXPECT_EQ(inner.previous, &outer);
    EXPECT_EQ(g_cpu_owned_unwind_scope, nullptr);
    g_cpu_owned_unwind_scope = &inner;
    cpu_return_scope_end(&inner);
    EXPECT_EQ(g_cpu_return_scope, &outer);
    EXPECT_EQ(g_cpu_owned_unwind_scope, nullptr);
}

// With nothing inherited, take returns 0 and leaves both outputs alone; after one inherit it
// returns 1 exactly once, and null output pointers are accepted while still consuming the context.
TEST_F(CallState, ReturnContextIsTakenOnceAndUntouchedWhenAbsent) {
    uint16 entry = 0x1234;
    uint8 hrv = 0x56;
    EXPECT_EQ(cpu_take_tailcall_return_context(&entry, &hrv), 0);
    EXPECT_EQ(entry, 0x1234);
    EXPECT_EQ(hrv, 0x56);
    cpu_tailcall_inherit_return_context(0x01F9, 1);
    EXPECT_EQ(cpu_take_tailcall_return_context(&entry, &hrv), 1);
    EXPECT_EQ(entry, 0x01F9);
    EXPECT_EQ(hrv, 1);
    EXPECT_EQ(cpu_take_tailcall_return_context(&entry, &hrv), 0);
    cpu_tailcall_inherit_return_context(0x01F7, 0);
    EXPECT_EQ(cpu_take_tailcall_return_context(nullptr, nullptr), 1);
    EXPECT_FALSE(cpu_tailcall_context_peek(nullptr, nullptr));
}

// A plain tail request keeps only 24 bits (0xFF018000 becomes 0x018000) and cancels the pending
// HLE request, while the context that request inherited is kept.
TEST_F(CallState, TailcallRequestMasksAddressesAndCancelsHleRequest) {
    push_levels(2);
    g_cpu_entry_s[1] = 0x01F0;
    ASSERT_EQ(cpu_hle_tailcall_request(0x8000, 0x9000), 1);
    cpu_tailcall_request(0xFF018000, 0x01EE, 0xAB028000);
    EXPECT_EQ(g_tailcall_pc24, 0x018000u);
    EXPECT_EQ(g_tailcall_miss_s, 0x01EE);
    EXPECT_EQ(g_tailcall_src24, 0x028000u);
    EXPECT_EQ(cpu_hle_tail_request_depth(), 0);
    EXPECT_TRUE(cpu_tailcall_context_peek(nullptr, nullptr));  // the context itself stays
    EXPECT_EQ(qv_take_hle_tail_request(2), 0);
}

// With no levels pushed there is no level to inherit from, so the HLE request returns 0 and leaves
// the earlier registers untouched.
TEST_F(CallState, HleTailRequestAtDepthZeroChangesNothing) {
    cpu_tailcall_request(0x1111, 0x2222, 0x3333);
    EXPECT_EQ(cpu_hle_tailcall_request(0x8000, 0x9000), 0);
    EXPECT_EQ(g_tailcall_pc24, 0x1111u);
    EXPECT_EQ(g_tailcall_miss_s, 0x2222);
    EXPECT_EQ(g_tailcall_src24, 0x3333u);
    EXPECT_FALSE(cpu_tailcall_context_peek(nullptr, nullptr));
    EXPECT_EQ(cpu_hle_tail_request_depth(), 0);
}

// At depth 3 the request inherits index 2 (0x01F0, hrv 1), not index 1, and uses that entry as the
// miss stack; only a take at exactly depth 3 succeeds, and only once.
TEST_F(CallState, HleTailRequestInheritsItsLevelAndIsTakenOnceAtThatDepth) {
    push_levels(3);
    g_cpu_entry_s[1] = 0x01F4;
    g_cpu_entry_hrv[1] = 0;
    g_cpu_entry_s[2] = 0x01F0;
    g_cpu_entry_hrv[2] = 1;
    ASSERT_EQ(cpu_hle_tailcall_request(0xFF808000, 0xFF809000), 1);
    uint16 entry = 0;
    uint8 hrv = 0;
    ASSERT_TRUE(cpu_tailcall_context_peek(&entry, &hrv));
    EXPECT_EQ(entry, 0x01F0);
    EXPECT_EQ(hrv, 1);
    EXPECT_EQ(g_tailcall_pc24, 0x808000u);
    EXPECT_EQ(g_tailcall_miss_s, 0x01F0);
    EXPECT_EQ(g_tailcall_src24, 0x809000u);
    EXPECT_EQ(qv_take_hle_tail_request(2), 0);
    EXPECT_EQ(qv_take_hle_tail_request(3), 1);
    EXPECT_EQ(qv_take_hle_tail_request(3), 0);
    EXPECT_TRUE(cpu_tailcall_context_peek(nullptr, nullptr));  // taking the request keeps the context
}

// Consuming the inherited return context also drops the HLE request that depended on it.
TEST_F(CallState, HleTailRequestNeedsContextStillSet) {
    push_levels(1);
    ASSERT_EQ(cpu_hle_tailcall_request(0x8000, 0x9000), 1);
    ASSERT_EQ(cpu_take_tailcall_return_context(nullptr, nullptr), 1);  // also drops the request
    EXPECT_EQ(cpu_hle_tail_request_depth(), 0);
    EXPECT_EQ(qv_take_hle_tail_request(1), 0);
}

// Acceptance needs all of: a non-null scope, that scope owning the unwind, being innermost,
// belonging to the asking CPU and having non-zero frame_bytes; each case breaks exactly one of
// these.
TEST_F(CallState, FinishOwnedUnwindOnlyForInnermostOwningCallScopeOfThisCpu) {
    CpuState other = make_cpu(0x01F0);
    enum Variant { kAccept, kNull, kNotOwner, kNotInnermost, kOtherCpu, kRootScope };
    struct Case {
        const char *what;
        Variant variant;
    } cases[] = {
        {"innermost owner", kAccept},         {"null scope", kNull},      {"does not own it", kNotOwner},
        {"not the innermost", kNotInnermost}, {"another CPU", kOtherCpu}, {"root scope", kRootScope},
    };
    for (const Case &c : cases) {
        clear_execution_context();
        CpuReturnScope outer, scope;
        cpu_return_scope_begin(&outer, &cpu, 0x8000, 0x01FF, 2);
        cpu_return_scope_begin(&scope, &cpu, 0x8100, 0x01FF, 2);
        CpuReturnScope *asked = &scope;
        CpuState *asking_cpu = &cpu;
        g_cpu_owned_unwind_scope = &scope;
        switch (c.variant) {
            case kAccept:
                break;
            case kNull:
                asked = nullptr;
                break;
            case kNotOwner:
                g_cpu_owned_unwind_scope = &outer;
                break;
            case kNotInnermost:
                asked = &outer;
                g_cpu_owned_unwind_scope = &outer;
                break;
            case kOtherCpu:
                asking_cpu = &other;
                break;
            // Zero frame_bytes turns the innermost scope into the same kind of root scope that
            // root_scope builds.
            case kRootScope:
                scope.frame_bytes = 0;
                break;
        }
        // Recorded so the rejected cases can show that ownership is left exactly as it was.
        CpuReturnScope *owner_before = g_cpu_owned_unwind_scope;
        int answer = cpu_finish_owned_unwind(asked, asking_cpu);
        // On acceptance the scope is marked with adjusted_return and ownership is released.
        if (c.variant == kAccept) {
            EXPECT_EQ(answer, 1) << c.what;
            EXPECT_EQ(scope.adjusted_return, 1) << c.what;
            EXPECT_EQ(g_cpu_owned_unwind_scope, nullptr) << c.what;
        } else {
            EXPECT_EQ(answer, 0) << c.what;
            EXPECT_EQ(g_cpu_owned_unwind_scope, owner_before) << c.what;
            EXPECT_EQ(scope.adjusted_return, 0) << c.what;
            EXPECT_EQ(outer.adjusted_return, 0) << c.what;
        }
    }
}

// Everything the call-boundary reset clears, and what it must keep, set to recognisable values.
struct DirtyState {
    // Value-initialised so both objects start zeroed and only their addresses matter.
    CpuReturnScope scope{};
    PairedTailDriver driver{};
};

// Levels and entry values are set before the HLE request so it inherits 0x01E0 as its miss stack.
// ASSERT_EQ here only returns from this helper, not from the calling test.
void make_dirty(DirtyState &dirty, CpuState *cpu) {
    for (int i = 0; i < 3; ++i) RecompStackPush("level");
    g_cpu_entry_s[2] = 0x01E0;
    g_cpu_entry_hrv[2] = 1;
    ASSERT_EQ(cpu_hle_tailcall_request(0x8888, 0x9999), 1);
    cpu_return_scope_begin(&dirty.scope, cpu, 0x8000, 0x01FF, 2);
    g_cpu_owned_unwind_scope = &dirty.scope;
    g_qv_paired_tail_driver = &dirty.driver;
    g_qv_paired_tail_owner = &dirty.driver;
    g_watchdog_tripped = 1;
}

// Outside a yield, frame start resets the tripped flag, name stack, tail context, HLE request,
// scope chain and paired-tail pointers. It keeps g_fail, the counters, the last name, the tail
// registers and the entry arrays.
TEST_F(CallState, FrameStartClearsCallBoundaryStateButKeepsTailRegistersAndLevels) {
    DirtyState dirty;
    make_dirty(dirty, &cpu);
    g_fail = true;
    uint64 loop_headers = g_watchdog_loop_headers;
    uint64 pushes = g_recomp_push_count;
    const char *name = g_last_recomp_func;
    WatchdogFrameStart();
    EXPECT_TRUE(g_fail);
    EXPECT_EQ(g_watchdog_loop_headers, loop_headers);
    EXPECT_EQ(g_recomp_push_count, pushes);
    EXPECT_EQ(g_last_recomp_func, name);
    // Reset here so a true g_fail does not carry into later tests.
    g_fail = false;
    EXPECT_EQ(g_watchdog_tripped, 0);
    EXPECT_EQ(g_recomp_stack_top, 0);
    EXPECT_FALSE(cpu_tailcall_context_peek(nullptr, nullptr));
    EXPECT_EQ(cpu_hle_tail_request_depth(), 0);
    EXPECT_EQ(g_cpu_return_scope, nullptr);
    EXPECT_EQ(g_cpu_owned_unwind_scope, nullptr);
    EXPECT_EQ(g_qv_paired_tail_driver, nullptr);
    EXPECT_EQ(g_qv_paired_tail_owner, nullptr);
    EXPECT_EQ(g_tailcall_pc24, 0x8888u);
    EXPECT_EQ(g_tailcall_miss_s, 0x01E0);
    EXPECT_EQ(g_tailcall_src24, 0x9999u);
    EXPECT_EQ(g_cpu_entry_s[2], 0x01E0);
    EXPECT_EQ(g_cpu_entry_hrv[2], 1);
}

struct FrameStartInside {
    DirtyState *dirty;
    CpuState *cpu;
};

// Runs inside cpu_yield_execution and receives the FrameStartInside through the void pointer.
void frame_start_inside_yield(void *context) {
    auto *inside = static_cast<FrameStartInside *>(context);
    make_dirty(*inside->dirty, inside->cpu);
    WatchdogFrameStart();
}

// Inside a yield, frame start clears only the tripped flag; the three levels, tail context, HLE
// request at depth 3, scopes and driver pointers all survive after the yield returns.
TEST_F(CallState, FrameStartInsideYieldClearsOnlyTrippedFlag) {
    DirtyState dirty;
    FrameStartInside inside{&dirty, &cpu};
    cpu_yield_execution(frame_start_inside_yield, &inside);
    EXPECT_EQ(g_watchdog_tripped, 0);
    EXPECT_EQ(g_recomp_stack_top, 3);
    EXPECT_TRUE(cpu_tailcall_context_peek(nullptr, nullptr));
    EXPECT_EQ(cpu_hle_tail_request_depth(), 3);
    EXPECT_EQ(g_cpu_return_scope, &dirty.scope);
    EXPECT_EQ(g_cpu_owned_unwind_scope, &dirty.scope);
    EXPECT_EQ(g_qv_paired_tail_driver, &dirty.driver);
    EXPECT_EQ(g_qv_paired_tail_owner, &dirty.driver);
}

// WatchdogCheck only increments the loop-header counter, so 1000 calls give a delta of 1000, and
// neither it nor WatchdogFrameEnd trips the watchdog here.
TEST_F(CallState, LoopHeaderCheckOnlyCounts) {
    uint64 before = g_watchdog_loop_headers;
    g_watchdog_tripped = 0;
    for (int i = 0; i < 1000; ++i) WatchdogCheck();
    WatchdogFrameEnd();
    EXPECT_EQ(g_watchdog_loop_headers - before, 1000u);
    EXPECT_EQ(g_watchdog_tripped, 0);
}

// --- Who pops the function-name stack on an early exit ----------------------------------------------
//
// A tiny program written the way generated code is told to in the runtime header: push at entry, the
// return boundary pops on RTS, and a function that returns early because its call boundary answered a
// code pops its own name first. The calls go through the real call boundaries.

std::vector<std::string> g_names_at_exit;

// Code that function_c hands back to its call boundary, set per test case.
RecompReturn g_innermost_result;

// Pops its own level as its return boundary would, so the name recorded is its caller's, "B".
RecompReturn function_c(CpuState *) {
    RecompStackPush("C");
    // The return boundary pops on every path, whatever it answers.
    RecompStackPop();
    g_names_at_exit.push_back(g_last_recomp_func);
    return g_innermost_result;
}

// qv_call_leave returns a negative value to continue after the call, or else the code this
// function must return at once. Only on that early exit does this helper pop the caller's level.
RecompReturn call_and_maybe_exit(CpuState *cpu, RecompReturn (*callee)(CpuState *)) {
    CpuReturnScope scope;
    const uint16 call_stack = qv_call_enter(cpu, &scope, 0x8002, 0x8003, cpu->S, 1, 1, "caller", 0x008000);
    int answer = qv_call_leave(cpu, &scope, callee(cpu), call_stack);
    if (answer >= 0) {
        RecompStackPop();  // early exit: this function removes its own level
        g_names_at_exit.push_back(g_last_recomp_func);
        return (RecompReturn)answer;
    }
    // This sentinel differs from every real code, so callers can tell "continue" apart from an
    // early exit.
    return RECOMP_RETURN_NORMAL + 0x100;  // marks "continued after the call"
}

// On an early exit, B returns the code as is, because call_and_maybe_exit has already popped B's
// level; popping again would remove A's.
RecompReturn function_b(CpuState *cpu) {
    RecompStackPush("B");
    RecompReturn r = call_and_maybe_exit(cpu, function_c);
    if (r != RECOMP_RETURN_NORMAL + 0x100) return r;
    RecompStackPop();  // stands for B's own RTS through the return boundary
    g_names_at_exit.push_back(g_last_recomp_func);
    return RECOMP_RETURN_NORMAL;
}

// Outermost program function; its result is what the test sees at root.
RecompReturn function_a(CpuState *cpu) {
    RecompStackPush("A");
    RecompReturn r = call_and_maybe_exit(cpu, function_b);
    if (r != RECOMP_RETURN_NORMAL + 0x100) return r;
    RecompStackPop();
    g_names_at_exit.push_back(g_last_recomp_func);
    return RECOMP_RETURN_NORMAL;
}

// Whatever code C returns, each level is popped once, so the recorded names are always B, A, root.
// Codes may change on the way up: SKIP_1 and SKIP_2 reach root as NORMAL, while SKIP_3 arrives as
// SKIP_1.
TEST_F(CallState, EarlyExitsPopEachFrameOwnLevelExactlyOnce) {
    struct Case {
        RecompReturn innermost;
        RecompReturn at_root;
        std::vector<std::string> names;  // the current name after each level left
    } cases[] = {
        {RECOMP_RETURN_NORMAL, RECOMP_RETURN_NORMAL, {"B", "A", "root"}},
        {RECOMP_RETURN_SKIP_1, RECOMP_RETURN_NORMAL, {"B", "A", "root"}},
        {RECOMP_RETURN_SKIP_2, RECOMP_RETURN_NORMAL, {"B", "A", "root"}},
        {RECOMP_RETURN_SKIP_3, RECOMP_RETURN_SKIP_1, {"B", "A", "root"}},
        {RECOMP_RETURN_TAILCALL, RECOMP_RETURN_TAILCALL, {"B", "A", "root"}},
        {RECOMP_RETURN_OWNED_UNWIND, RECOMP_RETURN_OWNED_UNWIND, {"B", "A", "root"}},
    };
    // Static buffer given to the CPU as its RAM so the call boundaries have memory behind S.
    static uint8 ram[0x20000];
    cpu.ram = ram;
    cpu.m_flag = cpu.x_flag = 1;
    for (const Case &c : cases) {
        // Each case starts clean with one "root" level, so a balanced run ends with a stack top of
        // 1.
        clear_execution_context();
        cpu.S = 0x01FD;
        RecompStackPush("root");
        g_names_at_exit.clear();
        g_innermost_result = c.innermost;
        RecompReturn r = function_a(&cpu);
        EXPECT_EQ(r, c.at_root) << c.innermost;
        EXPECT_EQ(g_recomp_stack_top, 1) << c.innermost;
        EXPECT_STREQ(g_last_recomp_func, "root") << c.innermost;
        EXPECT_EQ(g_names_at_exit, c.names) << c.innermost;
        // Every scope opened by qv_call_enter has been unlinked on every path.
        EXPECT_EQ(g_cpu_return_scope, nullptr) << c.innermost;
    }
}

}  // namespace
