// The call boundaries, the native return's individual cases, its services and the paired-tail entry
// points, each pinned on a small fixture; the scenarios in call_return_protocol_test.cpp run them together.
#include <string>

#include "protocol_support.h"
#include "runtime_peeks.h"

namespace {

// Clears the three check flags that tests switch on, so no later test inherits them.
class CallBoundaryTest : public ProtocolTest {
  protected:
    void TearDown() override {
        g_qv_call_mx_check_enabled = 0;
        g_qv_exit_mx_check_enabled = 0;
        g_qv_exit_stack_check_enabled = 0;
        ProtocolTest::TearDown();
    }
};

// The return word 0x8123 goes high byte first: 0x81 at 01FF, 0x23 at 01FE, and S drops to 01FD.
// The continuation is PB 0x85 joined to 0x8124.
TEST_F(CallBoundaryTest, JsrPushesTheReturnWordHighByteFirstAndOpensTheScope) {
    cpu_.PB = 0x85;
    CpuReturnScope scope;
    EXPECT_EQ(qv_call_enter(&cpu_, &scope, 0x8123, 0x8124, 0x01FF, 1, 1, "callee", 0x858121), 0x01FF);
    EXPECT_EQ(work_ram_[0x01FF], 0x81);
    EXPECT_EQ(work_ram_[0x01FE], 0x23);
    EXPECT_EQ(cpu_.S, 0x01FD);
    EXPECT_EQ(cpu_.host_return_valid, 1);
    EXPECT_EQ(g_cpu_return_scope, &scope);
    EXPECT_EQ(scope.entry_stack, 0x01FD);
    EXPECT_EQ(scope.continuation, 0x858124u);
    EXPECT_EQ(scope.frame_bytes, 2);
    EXPECT_EQ(scope.caller_stack_limit, 0x01FF);
    EXPECT_EQ(qv_call_leave(&cpu_, &scope, RECOMP_RETURN_NORMAL, 0x01FF), -1);
    EXPECT_EQ(g_cpu_return_scope, nullptr);
}

// An answer of -1 means continuing after the call. The skip results count down one level per
// leave: SKIP_2 gives SKIP_1, SKIP_1 gives NORMAL, 63 gives 62. Tail call, parked wait and owned
// unwind pass up unchanged unless this scope owns the unwind.
TEST_F(CallBoundaryTest, LeaveTurnsEachResultIntoWhatTheCallerDoesNext) {
    struct Case {
        RecompReturn result;
        bool owned_here;
        bool adjusted;
        int answer;
        uint16 stack_after;
    } cases[] = {
        {RECOMP_RETURN_NORMAL, false, false, -1, 0x01FF},  // back to the call stack, extra bytes dropped
        {RECOMP_RETURN_NORMAL, false, true, -1, 0x01F9},   // accepted as adjusted: the callee's S stays
        {RECOMP_RETURN_SKIP_1, false, false, RECOMP_RETURN_NORMAL, 0x01F9},
        {RECOMP_RETURN_SKIP_2, false, false, RECOMP_RETURN_SKIP_1, 0x01F9},
        {63, false, false, 62, 0x01F9},
        {RECOMP_RETURN_TAILCALL, false, false, RECOMP_RETURN_TAILCALL, 0x01F9},
        {RECOMP_RETURN_PARKED_WAIT, false, false, RECOMP_RETURN_PARKED_WAIT, 0x01F9},
        {RECOMP_RETURN_OWNED_UNWIND, false, false, RECOMP_RETURN_OWNED_UNWIND, 0x01F9},
        {RECOMP_RETURN_OWNED_UNWIND, true, false, -1, 0x01F9},  // ends here: a plain continue, S kept
    };
    for (const Case &c : cases) {
        cpu_.S = 0x01FF;
        CpuReturnScope scope;
        uint16 call_stack = qv_call_enter(&cpu_, &scope, 0x8002, 0x8003, 0x01FF, 1, 1, "callee", 0x808000);
        // Only an unadjusted normal return puts S back at the call stack 01FF; every other case
        // keeps 01F9.
        cpu_.S = 0x01F9;  // the callee left two more bytes
        scope.adjusted_return = c.adjusted;
        // Makes this scope the owner of the unwind, so its leave ends it.
        if (c.owned_here) g_cpu_owned_unwind_scope = &scope;
        EXPECT_EQ(qv_call_leave(&cpu_, &scope, c.result, call_stack), c.answer) << c.result;
        EXPECT_EQ(cpu_.S, c.stack_after) << c.result;
        EXPECT_EQ(g_cpu_return_scope, nullptr) << "every leave ends its scope";
        EXPECT_EQ(g_cpu_owned_unwind_scope, nullptr);
    }
}

// The leave restores the saved bank for normal, skip and tail-call results; for parked wait and
// owned unwind PB stays 0x92.
TEST_F(CallBoundaryTest, JslPushesTheBankAndTheLeaveRestoresItUnlessTheCodeGoesFurtherUp) {
    struct Case {
        RecompReturn result;
        uint8 bank_after;
    } cases[] = {
        {RECOMP_RETURN_NORMAL, 0x80},      {RECOMP_RETURN_SKIP_2, 0x80},       {RECOMP_RETURN_TAILCALL, 0x80},
        {RECOMP_RETURN_PARKED_WAIT, 0x92}, {RECOMP_RETURN_OWNED_UNWIND, 0x92},
    };
    for (const Case &c : cases) {
        cpu_.S = 0x01FF;
        cpu_.PB = 0x80;
        CpuReturnScope scope;
        uint8 saved_pb = 0;
        uint16 call_stack =
            qv_call_enter_long(&cpu_, &scope, &saved_pb, 0x92, 0x8006, 0x8007, 0x01FF, 1, 1, "far", 0x808003);
        EXPECT_EQ(call_stack, 0x01FF);
        // Three bytes were pushed: the bank 0x80, then the word 0x8006 high byte first, leaving S
        // at 01FC.
        EXPECT_STACK(&cpu_, 0x01FC, 0x06, 0x80, 0x80);
        EXPECT_EQ(saved_pb, 0x80);
        EXPECT_EQ(cpu_.PB, 0x92);
        EXPECT_EQ(scope.continuation, 0x808007u);
        EXPECT_EQ(scope.frame_bytes, 3);
        qv_call_leave_long(&cpu_, &scope, c.result, call_stack, saved_pb);
        EXPECT_EQ(cpu_.PB, c.bank_after) << c.result;
    }
}

TEST_F(CallBoundaryTest, StackBytesGoThroughTheBusWhenTheFastCaseDoesNotApply) {
    // With memory-write events wanted, each pushed byte is reported like any other work-RAM store.
    g_qv_runner_event_mask = QV_EVENT_MASK_MEMORY_WRITE;
    CpuReturnScope scope;
    qv_call_enter(&cpu_, &scope, 0x8123, 0x8124, 0x01FF, 1, 1, "callee", 0x808121);
    // The pushes report high byte first: 0x81 at 01FF, then 0x23 at 01FE.
    ASSERT_EQ(g_minihost.event_count, 2u);
    EXPECT_EQ(minihost_event(0).event.address, 0x01FFu);
    EXPECT_EQ(minihost_event(0).event.value, 0x81u);
    EXPECT_EQ(minihost_event(1).event.address, 0x01FEu);
    EXPECT_EQ(minihost_event(1).event.value, 0x23u);
    qv_call_leave(&cpu_, &scope, RECOMP_RETURN_NORMAL, 0x01FF);
    // A stack above the low mirror reaches the hardware registers, as on the console.
    g_qv_runner_event_mask = 0;
    // S at 2101 is past the low mirror, so both pushed bytes become register writes, at 2101 and
    // 2100.
    cpu_.S = 0x2101;
    qv_call_enter(&cpu_, &scope, 0x8123, 0x8124, 0x2101, 1, 1, "callee", 0x808121);
    ASSERT_EQ(g_minihost.register_call_count, 2u);
    EXPECT_EQ(minihost_register_call(0).kind, MinihostCall::WriteReg);
    EXPECT_EQ(minihost_register_call(0).address, 0x2101);
    EXPECT_EQ(minihost_register_call(0).value, 0x81);
    EXPECT_EQ(minihost_register_call(1).address, 0x2100);
    qv_call_leave(&cpu_, &scope, RECOMP_RETURN_NORMAL, 0x2101);
}

TEST_F(CallBoundaryTest, StackPointerWrapsInSixteenBitsAtTheBottomAndPullsReachRegistersAtTheTop) {
    CpuReturnScope scope;
    cpu_.S = 0x0001;
    qv_call_enter(&cpu_, &scope, 0x8123, 0x8124, 0x0001, 1, 1, "callee", 0x808121);
    EXPECT_EQ(work_ram_[0x0001], 0x81);
    EXPECT_EQ(work_ram_[0x0000], 0x23);
    // The pushes hit 0001 and 0000, and S wraps to FFFF.
    EXPECT_EQ(cpu_.S, 0xFFFF);
    qv_call_leave(&cpu_, &scope, RECOMP_RETURN_NORMAL, 0x0001);
    cpu_.S = 0x0002;
    qv_call_enter(&cpu_, &scope, 0x4567, 0x4568, 0x0002, 1, 1, "callee", 0x808121);
    EXPECT_EQ(work_ram_[0x0002], 0x45);
    EXPECT_EQ(work_ram_[0x0001], 0x67);
    EXPECT_EQ(cpu_.S, 0x0000);
    qv_call_leave(&cpu_, &scope, RECOMP_RETURN_NORMAL, 0x0002);
    // A plain return whose word straddles 1FFF and 2000: the second byte is a register read.
    RecompStackPush("f");
    // The pulled word comes from 1FFF (work RAM) and 2000 (a register read), leaving S at 2000.
    cpu_.S = 0x1FFE;
    EXPECT_EQ(qv_return_native(&cpu_, 0x1FFE, 1, 0x809002, "f", -1, nullptr, 0), RECOMP_RETURN_NORMAL);
    EXPECT_EQ(cpu_.S, 0x2000);
    ASSERT_EQ(g_minihost.register_call_count, 1u);
    EXPECT_EQ(minihost_register_call(0).kind, MinihostCall::ReadReg);
    EXPECT_EQ(minihost_register_call(0).address, 0x2000);
}

TEST_F(CallBoundaryTest, WidthChecksReportOnlyWhenSwitchedOn) {
    CpuReturnScope scope;
    std::string quiet;
    testing::internal::CaptureStderr();
    // With the flag clear, the call writes nothing to stderr.
    qv_call_enter(&cpu_, &scope, 0x8002, 0x8003, 0x01FF, 1, 0, "callee", 0x808000);
    quiet = testing::internal::GetCapturedStderr();
    qv_call_leave(&cpu_, &scope, RECOMP_RETURN_NORMAL, 0x01FF);
    EXPECT_EQ(quiet, "");
    g_qv_call_mx_check_enabled = 1;
    testing::internal::CaptureStderr();
    qv_call_enter(&cpu_, &scope, 0x8002, 0x8003, 0x01FF, 1, 0, "callee", 0x808000);
    std::string report = testing::internal::GetCapturedStderr();
    qv_call_leave(&cpu_, &scope, RECOMP_RETURN_NORMAL, 0x01FF);
    // With the flag on, the two width arguments 1 and 0 appear in the report as M1X0.
    EXPECT_NE(report.find("[call-mx] expected M1X0\n"), std::string::npos) << report;
}

// ---------------------------------------------------------------------------------------------------------
// The native return, one case at a time. The function "f" is entered at S = 01FD under a JSR from 80:8000.

class NativeReturnTest : public CallBoundaryTest {
  protected:
    void SetUp() override {
        CallBoundaryTest::SetUp();
        // f is entered with call stack 01FF and S 01FD; the recomp stack gets caller and f, whose
        // entry S values match at depths 0 and 1.
        call_stack_ = qv_call_enter(&cpu_, &scope_, 0x8002, 0x8003, 0x01FF, 1, 1, "f", 0x808000);
        RecompStackPush("caller");
        RecompStackPush("f");
        g_cpu_entry_s[0] = 0x01FF;
        g_cpu_entry_s[1] = 0x01FD;
    }
    void TearDown() override {
        // Ends the scope in case the test left it open.
        cpu_return_scope_end(&scope_);
        CallBoundaryTest::TearDown();
    }
    CpuReturnScope scope_;
    uint16 call_stack_ = 0;
};

TEST_F(NativeReturnTest, BalancedRtsUnderACallBoundaryIsAHostReturn) {
    // S is back at 01FF, and the recomp stack top falls from 2 to 1.
    EXPECT_EQ(qv_return_native(&cpu_, 0x01FD, 1, 0x809002, "f", -1, nullptr, 0), RECOMP_RETURN_NORMAL);
    EXPECT_EQ(cpu_.S, 0x01FF);
    EXPECT_EQ(g_recomp_stack_top, 1) << "popped its own name, once";
}

TEST_F(NativeReturnTest, BalancedRtsUnderTheDispatcherIsATailCall) {
    // With the scope ended and the fourth argument 0, the return becomes a tail call to 80:8003,
    // the pulled 0x8002 plus one.
    cpu_return_scope_end(&scope_);
    EXPECT_EQ(qv_return_native(&cpu_, 0x01FD, 0, 0x809002, "f", -1, nullptr, 0), RECOMP_RETURN_TAILCALL);
    EXPECT_EQ(g_tailcall_pc24, 0x808003u);
    EXPECT_EQ(g_tailcall_miss_s, 0x01FF);
    EXPECT_EQ(g_tailcall_src24, 0x809002u);
    EXPECT_EQ(g_recomp_stack_top, 1);
}

// The pulled 06, 80, 83 give 0x8006 plus one in bank 0x83, which wins over PB 0x92.
TEST_F(NativeReturnTest, RtlPullsThreeBytesAndTakesThePulledBank) {
    cpu_return_scope_end(&scope_);
    cpu_.S = 0x01FC;
    work_ram_[0x01FD] = 0x06;
    work_ram_[0x01FE] = 0x80;
    work_ram_[0x01FF] = 0x83;
    cpu_.PB = 0x92;
    EXPECT_EQ(qv_return_native(&cpu_, 0x01FC, 0, 0x92A002, "f", -1, nullptr, QV_RETURN_LONG),
              RECOMP_RETURN_TAILCALL);
    EXPECT_EQ(g_tailcall_pc24, 0x838007u);
    EXPECT_EQ(g_tailcall_miss_s, 0x01FF);
    EXPECT_EQ(cpu_.S, 0x01FF);
}

RecompReturn ancestor_body(CpuState *) {
    return RECOMP_RETURN_NORMAL;
}

TEST_F(NativeReturnTest, ReturnToAnAncestorsEntryIsASkipOrATailCall) {
    // Three levels: the caller entered at 01FF, f at 01FD, g at 01FB. g drops its own and f's return words
    // and returns through the caller's own word at 0200-0201: two levels up.
    cpu_return_scope_end(&scope_);
    RecompStackPush("g");
    g_cpu_entry_s[2] = 0x01FB;
    cpu_.S = 0x01FF;
    work_ram_[0x0200] = 0xFF;
    work_ram_[0x0201] = 0xBF;
    // g pulls 0xBFFF from 0200-0201; its S of 01FF matches the caller's entry two levels up, so
    // with no body at 80:C000 the answer is SKIP_2.
    EXPECT_EQ(qv_return_native(&cpu_, 0x01FB, 1, 0x809002, "g", -1, nullptr, 0), RECOMP_RETURN_SKIP_2);
    EXPECT_EQ(g_recomp_stack_top, 2);
    EXPECT_EQ(cpu_.S, 0x0201);
    add_body(0x80C000, ancestor_body);
    RecompStackPush("g");
    cpu_.S = 0x01FF;
    // Once a body exists at 80:C000 the same return becomes a tail call there, with miss S 0201.
    EXPECT_EQ(qv_return_native(&cpu_, 0x01FB, 1, 0x809002, "g", -1, nullptr, 0), RECOMP_RETURN_TAILCALL);
    EXPECT_EQ(g_tailcall_pc24, 0x80C000u);
    EXPECT_EQ(g_tailcall_miss_s, 0x0201);
}

TEST_F(NativeReturnTest, StackedResultReturnLeavesBytesForTheCaller) {
    // f pushes a result word below its return address: PLX : PEA $5678 : PHX : RTS.
    cpu_.x_flag = 0;
    uint16 word = emu_pull16(&cpu_);
    emu_push16(&cpu_, 0x5678);
    emu_push16(&cpu_, word);
    EXPECT_EQ(qv_return_native(&cpu_, 0x01FD, 1, 0x809004, "f", -1, nullptr, 0), RECOMP_RETURN_NORMAL);
    // The result word stays at 01FE-01FF with S at 01FD, and because adjusted_return is set the
    // leave keeps that S.
    EXPECT_EQ(scope_.adjusted_return, 1);
    EXPECT_EQ(qv_call_leave(&cpu_, &scope_, RECOMP_RETURN_NORMAL, call_stack_), -1);
    EXPECT_STACK(&cpu_, 0x01FD, 0x78, 0x56);
}

TEST_F(NativeReturnTest, RelocatedReturnWordIsAcceptedWithItsCapturedOrigin) {
    // The caller passed no room above its call (limit 0 raised to the call stack), so only the relocation
    // test can accept this: PLX (captured) : PLA : PHX : RTS.
    cpu_return_scope_end(&scope_);
    cpu_.S = 0x01FD;
    call_stack_ = qv_call_enter(&cpu_, &scope_, 0x8002, 0x8003, 0x0000, 1, 0, "f", 0x808000);
    // A limit of 0 is raised to the call stack 01FD.
    EXPECT_EQ(scope_.caller_stack_limit, 0x01FD);
    uint16 word = emu_pull16(&cpu_);
    const CpuReturnScope *origin = cpu_capture_return_word(&cpu_, 0x01FB, 0x01FB, word, 2);
    EXPECT_EQ(origin, &scope_);
    emu_pull16(&cpu_);
    emu_push16(&cpu_, word);
    // The plain adjusted-return test answers 0 here; only the native return, given the captured
    // origin, accepts the word.
    EXPECT_EQ(cpu_accept_adjusted_return(&cpu_, 0x01FB, 0x01FD, 0x808003, 2), 0);
    EXPECT_EQ(qv_return_native(&cpu_, 0x01FB, 1, 0x809003, "f", -1, origin, QV_RETURN_OWN_FRAME_WORD),
              RECOMP_RETURN_NORMAL);
    EXPECT_EQ(scope_.adjusted_return, 1);
    EXPECT_EQ(qv_call_leave(&cpu_, &scope_, RECOMP_RETURN_NORMAL, call_stack_), -1);
    // S ends at 01FF, above the call stack 01FD, because PLA took a word of the caller's.
    EXPECT_EQ(cpu_.S, 0x01FF);
}

TEST_F(NativeReturnTest, ExitChecksReportWhenSwitchedOn) {
    g_qv_exit_mx_check_enabled = 1;
    cpu_.m_flag = 0;
    testing::internal::CaptureStderr();
    qv_return_native(&cpu_, 0x01FD, 1, 0x809002, "f", 3, nullptr, 0);
    std::string report = testing::internal::GetCapturedStderr();
    // With the flag on and m_flag cleared, the exit report includes M1X1.
    EXPECT_NE(report.find("[exit-mx] expected M1X1\n"), std::string::npos) << report;

    // A return that no scope, level or driver explains ends in a dispatch of the pulled address; the two
    // stacks are reported first.
    g_qv_exit_stack_check_enabled = 1;
    RecompStackPush("f");
    cpu_.S = 0x01F0;
    work_ram_[0x01F1] = 0x11;
    work_ram_[0x01F2] = 0x90;
    testing::internal::CaptureStderr();
    EXPECT_EQ(qv_return_native(&cpu_, 0x01E0, 1, 0x809002, "f", -1, nullptr, 0), RECOMP_RETURN_NORMAL);
    report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("[exit-stack] entry=01E0 return=01F0 delta=16\n"), std::string::npos) << report;
    // The pulled 0x9011 points at 80:9012, where nothing exists; the report shows entry 01E0 and
    // return 01F0, a delta of 16.
    EXPECT_EQ(cpu_.S, 0x01F2) << "nothing at 80:9012: S at the larger stack plus the frame";
}

// ---------------------------------------------------------------------------------------------------------
// Services

TEST_F(CallBoundaryTest, StoreDisjointFromTheReturnWord) {
    struct Case {
        uint8 bank;
        uint16 address;
        uint8 width;
        uint16 s;
        uint8 emulation;
        int answer;
    } cases[] = {
        {0x7E, 0x01FD, 2, 0x01FB, 0, 0},  // touches 01FD, the word's high byte
        {0x7F, 0x01FC, 2, 0x01FB, 0, 1},  // bank 7F is another 64 KiB
        {0x00, 0x01FA, 2, 0x01FB, 0, 1},  // ends right below S + 1
        {0x00, 0x01FB, 2, 0x01FB, 0, 0},  // its high byte lands on S + 1
        {0x80, 0x01FE, 1, 0x01FB, 0, 1},  // above S + 2
        {0x00, 0x1FFF, 2, 0x01FB, 0, 0},  // runs past the low mirror
        {0x40, 0x0100, 1, 0x01FB, 0, 0},  // not work RAM
        {0x00, 0x0100, 3, 0x01FB, 0, 0},  // no such width
        {0x00, 0x0100, 1, 0x01FB, 1, 0},  // emulation mode
        {0x00, 0x0100, 1, 0x1FFE, 0, 0},  // S too high for a word above it
        {0x7E, 0xFFFF, 2, 0x01FB, 0, 0},  // past the end of the bank
    };
    for (const Case &c : cases) {
        // The return word sits at S+1 and S+2, e.g. 01FC-01FD for S 01FB; an answer of 1 comes
        // only from stores this code can show miss those two bytes.
        cpu_.S = c.s;
        cpu_.emulation = c.emulation;
        EXPECT_EQ(cpu_return_word_store_disjoint(&cpu_, c.bank, c.address, c.width), c.answer)
            << std::hex << int(c.bank) << ":" << c.address << " w" << int(c.width);
    }
}

TEST_F(CallBoundaryTest, AncestorSkipCountsLevelsUpToTheMatchingEntry) {
    // Answers the number of levels up to the entry whose S matches, not counting the current
    // level, or -1 when none matches.
    EXPECT_EQ(cpu_resolve_ancestor_skip(0x01FF), -1) << "depth 0";
    RecompStackPush("a");
    g_cpu_entry_s[0] = 0x01FF;
    EXPECT_EQ(cpu_resolve_ancestor_skip(0x01FF), -1) << "depth 1";
    RecompStackPush("b");
    RecompStackPush("c");
    g_cpu_entry_s[1] = 0x01FB;
    g_cpu_entry_s[2] = 0x01F9;
    // At depth 3 with entries 01FF, 01FB and 01F9, the value 01FB lies one level up and 01FF two.
    EXPECT_EQ(cpu_resolve_ancestor_skip(0x01FB), 1);
    EXPECT_EQ(cpu_resolve_ancestor_skip(0x01FF), 2);
    EXPECT_EQ(cpu_resolve_ancestor_skip(0x01F9), -1) << "its own level does not count";
}

TEST_F(CallBoundaryTest, OwnedUnwindNeedsAnAncestorThatExpectsExactlyThisReturn) {
    CpuReturnScope outer;
    CpuReturnScope inner;
    qv_call_enter(&cpu_, &outer, 0x8002, 0x8003, 0x01FF, 1, 1, "outer", 0x808000);
    qv_call_enter(&cpu_, &inner, 0x9002, 0x9003, 0x01FD, 1, 1, "inner", 0x809000);
    cpu_.S = 0x01FF;  // inner dropped its word and pulled outer's
    // Only the outer continuation 80:8003, a two-byte frame and native mode are accepted.
    EXPECT_EQ(cpu_begin_owned_unwind(&cpu_, 0x01FD, 0x808004, 2), 0) << "not the outer continuation";
    EXPECT_EQ(cpu_begin_owned_unwind(&cpu_, 0x01FD, 0x808003, 3), 0) << "not a JSL frame";
    cpu_.emulation = 1;
    EXPECT_EQ(cpu_begin_owned_unwind(&cpu_, 0x01FD, 0x808003, 2), 0);
    cpu_.emulation = 0;
    EXPECT_EQ(g_cpu_owned_unwind_scope, nullptr);
    cpu_.PB = 0x81;
    // Success names outer as the owner and restores its bank 0x80 in place of PB 0x81.
    EXPECT_EQ(cpu_begin_owned_unwind(&cpu_, 0x01FD, 0x808003, 2), 1);
    EXPECT_EQ(g_cpu_owned_unwind_scope, &outer);
    EXPECT_EQ(cpu_.PB, 0x80);
    EXPECT_EQ(cpu_begin_owned_unwind(&cpu_, 0x01FD, 0x808003, 2), 0) << "one unwind at a time";
    EXPECT_EQ(cpu_finish_owned_unwind(&outer, &cpu_), 0) << "not innermost yet";
    // The inner leave passes the unwind up; the outer leave, as owner, ends it with a plain
    // continue.
    EXPECT_EQ(qv_call_leave(&cpu_, &inner, RECOMP_RETURN_OWNED_UNWIND, 0x01FD), RECOMP_RETURN_OWNED_UNWIND);
    EXPECT_EQ(qv_call_leave(&cpu_, &outer, RECOMP_RETURN_OWNED_UNWIND, 0x01FF), -1);
    EXPECT_EQ(cpu_.S, 0x01FF);
}

// ---------------------------------------------------------------------------------------------------------
// Paired-tail entry points

int g_paired_runs;
RecompReturn paired_target(CpuState *) {
    // Counts runs, so a test can see the body ran exactly once.
    ++g_paired_runs;
    return RECOMP_RETURN_NORMAL;
}

TEST_F(CallBoundaryTest, PairedTailWithoutADriverCreatesOneAndDropsTheContextAfterwards) {
    add_body(0x80A000, paired_target);
    g_paired_runs = 0;
    cpu_.S = 0x01FD;
    // With no driver, the body runs once directly; afterwards no driver and no tail-call context
    // remain.
    EXPECT_EQ(cpu_dispatch_paired_tail_from(&cpu_, 0x80A000, 0x01FD, 1, 0x809003), RECOMP_RETURN_NORMAL);
    EXPECT_EQ(g_paired_runs, 1);
    EXPECT_EQ(g_qv_paired_tail_driver, nullptr);
    EXPECT_FALSE(cpu_tailcall_context_peek(nullptr, nullptr));
}

TEST_F(CallBoundaryTest, PairedTailOnTheInnermostDriversLevelIsHandedToItsLoop) {
    // The driver sits at S 01F0 on the current recomp depth, so the dispatch is handed to it as a
    // tail call.
    PairedTailDriver driver{nullptr, &cpu_, 0x01F0, 1, g_recomp_stack_top};
    g_qv_paired_tail_driver = &driver;
    cpu_.S = 0x01F0;
    EXPECT_EQ(cpu_dispatch_paired_tail_from(&cpu_, 0x80A000, 0x01F0, 1, 0x809003), RECOMP_RETURN_TAILCALL);
    EXPECT_EQ(g_qv_paired_tail_driver, &driver) << "no new driver";
    EXPECT_EQ(g_qv_paired_tail_owner, nullptr);
    EXPECT_EQ(g_tailcall_pc24, 0x80A000u);
    EXPECT_EQ(g_tailcall_miss_s, 0x01F0);
    uint16 entry = 0;
    EXPECT_TRUE(cpu_tailcall_context_peek(&entry, nullptr));
    EXPECT_EQ(entry, 0x01F0);
    // The driver is a local, so the global is cleared before the test ends.
    g_qv_paired_tail_driver = nullptr;
}

TEST_F(CallBoundaryTest, FinishHleReturnActsOnlyOnTheRoutinesOwnRequest) {
    RecompStackPush("caller");
    RecompStackPush("routine");
    g_cpu_entry_s[1] = 0x01FB;
    g_cpu_entry_hrv[1] = 1;
    ASSERT_EQ(cpu_hle_tailcall_request(0x80A000, 0x809000), 1);
    RecompStackPop();
    RecompStackPush("other");  // a request of depth 2 seen from depth 3
    // The request was made at depth 2 and is seen from depth 3, so the context and its depth are
    // kept.
    EXPECT_EQ(cpu_finish_hle_return(&cpu_, RECOMP_RETURN_TAILCALL, 0x01FB, 1), RECOMP_RETURN_TAILCALL);
    EXPECT_TRUE(cpu_tailcall_context_peek(nullptr, nullptr)) << "kept";
    EXPECT_EQ(cpu_hle_tail_request_depth(), 2);
    RecompStackPop();
    // From its own level with host_return_valid 0 the tail call goes to the dispatcher above.
    EXPECT_EQ(cpu_finish_hle_return(&cpu_, RECOMP_RETURN_TAILCALL, 0x01FB, 0), RECOMP_RETURN_TAILCALL);
    EXPECT_EQ(cpu_hle_tail_request_depth(), 0);
    // A routine that asked for a tail call but returned otherwise drops the context.
    RecompStackPush("routine");
    ASSERT_EQ(cpu_hle_tailcall_request(0x80A000, 0x809000), 1);
    RecompStackPop();
    // A tail-call request followed by a SKIP_1 result drops the context.
    EXPECT_EQ(cpu_finish_hle_return(&cpu_, RECOMP_RETURN_SKIP_1, 0x01FB, 1), RECOMP_RETURN_SKIP_1);
    EXPECT_FALSE(cpu_tailcall_context_peek(nullptr, nullptr));
}

}  // namespace
