// End-to-end scenarios of the call/return protocol. Each hand-written function below stands for one
// generated function and is written the way generated code is: it takes the CpuState, pushes its name,
// crosses every JSR, JSL, RTS and RTL through the boundaries, and returns a RecompReturn. The comment above
// each scenario is the 65816 program it stands for. After every step the emulated stack (S and the bytes
// from S + 1 up to 00:01FF), PB, the function-name depth, the results and the events are checked: the
// stack must be byte for byte what the console's would be.
#include <string>

#include "protocol_support.h"
#include "runtime_peeks.h"

namespace {

std::vector<std::string> g_steps;
void step(const std::string &what) {
    g_steps.push_back(what);
}

class ProtocolScenario : public ProtocolTest {
  protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        g_steps.clear();
    }

    std::vector<QvRunnerEvent> events_of(QvEventType type) const {
        std::vector<QvRunnerEvent> out;
        uint64 first =
            g_minihost.event_count > kMinihostLogCapacity ? g_minihost.event_count - kMinihostLogCapacity : 0;
        for (uint64 i = first; i < g_minihost.event_count; ++i)
            if (minihost_event(i).event.type == type) out.push_back(minihost_event(i).event);
        return out;
    }

    void expect_quiet_call_state() const {
        EXPECT_EQ(g_recomp_stack_top, 0);
        EXPECT_EQ(g_cpu_return_scope, nullptr);
        EXPECT_EQ(g_cpu_owned_unwind_scope, nullptr);
        EXPECT_EQ(g_qv_paired_tail_driver, nullptr);
        EXPECT_EQ(g_qv_paired_tail_owner, nullptr);
        EXPECT_FALSE(cpu_tailcall_context_peek(nullptr, nullptr));
    }
};

// ---------------------------------------------------------------------------------------------------------
// Plain JSR/RTS and JSL/RTL.
//
//   80:8000 main:  JSR $9000        ; 20 00 90   pushes $8002
//   80:8003        JSL $81A000      ; 22 00 A0 81 pushes $80, $8006
//   80:8007        STP
//   80:9000 sub:   LDA #$11         ; A9 11
//   80:9002        RTS              ; 60
//   81:A000 far:   LDA #$22         ; A9 22
//   81:A002        RTL              ; 6B

RecompReturn plain_sub(CpuState *cpu) {
    Frame f = enter(cpu, "sub");
    step("sub");
    EXPECT_STACK(cpu, 0x01FD, 0x02, 0x80);
    EXPECT_EQ(cpu->PB, 0x80);
    EXPECT_EQ(cpu->host_return_valid, 1);
    EXPECT_EQ(g_recomp_stack_top, 2);
    cpu->A = 0x11;
    return rts(cpu, f, 0x9002, QV_RETURN_TRACE_EDGE);
}

RecompReturn plain_far(CpuState *cpu) {
    Frame f = enter(cpu, "far");
    step("far");
    EXPECT_STACK(cpu, 0x01FC, 0x06, 0x80, 0x80);
    EXPECT_EQ(cpu->PB, 0x81);
    EXPECT_EQ(g_recomp_stack_top, 2);
    cpu->A = 0x22;
    RecompReturn result = rtl(cpu, f, 0xA002);
    EXPECT_EQ(result, RECOMP_RETURN_NORMAL);
    EXPECT_STACK(cpu, 0x01FF);
    EXPECT_EQ(cpu->PB, 0x81) << "the return leaves PB to the caller's leave";
    return result;
}

RecompReturn plain_main(CpuState *cpu) {
    Frame f = enter(cpu, "main");
    step("main");
    EXPECT_STACK(cpu, 0x01FF);
    EXPECT_EQ(cpu->host_return_valid, 0);
    int next = jsr(cpu, f, 0x8000, plain_sub, "sub");
    EXPECT_EQ(next, -1);
    EXPECT_STACK(cpu, 0x01FF);
    EXPECT_EQ(cpu->A, 0x11);
    EXPECT_EQ(g_recomp_stack_top, 1);
    next = jsl(cpu, f, 0x8003, 0x81, plain_far, "far");
    EXPECT_EQ(next, -1);
    EXPECT_STACK(cpu, 0x01FF);
    EXPECT_EQ(cpu->PB, 0x80);
    EXPECT_EQ(cpu->A, 0x22);
    step("main after calls");
    return leave_early(RECOMP_RETURN_NORMAL);  // STP: the end of this program
}

TEST_F(ProtocolScenario, PlainJsrRtsAndJslRtl) {
    set_rom(0x808000, {0x20, 0x00, 0x90, 0x22, 0x00, 0xA0, 0x81, 0xDB});
    set_rom(0x809000, {0xA9, 0x11, 0x60});
    set_rom(0x81A000, {0xA9, 0x22, 0x6B});
    add_body(0x808000, plain_main);
    g_qv_runner_event_mask = QV_EVENT_MASK_DYNAMIC_DISPATCH;
    EXPECT_EQ(cpu_dispatch_pc(&cpu_, 0x808000, 0x01FF), RECOMP_RETURN_NORMAL);
    EXPECT_EQ(g_steps, (std::vector<std::string>{"main", "sub", "far", "main after calls"}));
    std::vector<QvRunnerEvent> ev = events_of(QV_EVENT_DYNAMIC_DISPATCH);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].pc24, 0x808000u);
    EXPECT_EQ(ev[0].flags, QV_DISPATCH_FOUND);
    // The RTS of sub described as a resolved edge: back to 80:8003 from the RTS at 80:9002.
    EXPECT_EQ(ev[1].pc24, 0x808003u);
    EXPECT_EQ(ev[1].source_pc24, 0x809002u);
    EXPECT_EQ(ev[1].flags, QV_DISPATCH_FOUND | QV_DISPATCH_CONTINUATION);
    EXPECT_EQ(ev[1].stack_pointer, 0x01FF);
    expect_quiet_call_state();
}

// ---------------------------------------------------------------------------------------------------------
// A return through an address the callee pushed itself: an RTS used as a computed jump while main's JSR
// still waits. The runtime hands it to a paired-tail driver, which keeps main's return context while the
// target runs; the target's own RTS then returns to main.
//
//   80:8000 main:    JSR $9000        ; pushes $8002
//   80:8003          STP
//   80:9000 jumper:  PEA $9FFF        ; F4 FF 9F
//   80:9003          RTS              ; pulls $9FFF: continues at 80:A000
//   80:A000 target:  LDA #$33
//   80:A002          RTS              ; pulls $8002: back in main at 80:8003

RecompReturn pushed_target(CpuState *cpu) {
    Frame f = enter(cpu, "target", true);
    step("target");
    EXPECT_EQ(f.self.entry_stack, 0x01FD) << "inherits jumper's entry";
    EXPECT_EQ(f.self.hrv, 1);
    EXPECT_EQ(cpu->host_return_valid, 0) << "entered by the dispatcher";
    EXPECT_STACK(cpu, 0x01FD, 0x02, 0x80);
    EXPECT_NE(g_qv_paired_tail_driver, nullptr);
    EXPECT_EQ(g_recomp_stack_top, 2) << "main and target: jumper's name is gone";
    cpu->A = 0x33;
    return rts(cpu, f, 0xA002);
}

RecompReturn pushing_jumper(CpuState *cpu) {
    Frame f = enter(cpu, "jumper");
    step("jumper");
    EXPECT_STACK(cpu, 0x01FD, 0x02, 0x80);
    emu_push16(cpu, 0x9FFF);  // PEA
    EXPECT_STACK(cpu, 0x01FB, 0xFF, 0x9F, 0x02, 0x80);
    RecompReturn result = rts(cpu, f, 0x9003);
    EXPECT_EQ(result, RECOMP_RETURN_NORMAL);
    EXPECT_STACK(cpu, 0x01FF);
    EXPECT_EQ(g_qv_paired_tail_driver, nullptr);
    return result;
}

RecompReturn pushed_main(CpuState *cpu) {
    Frame f = enter(cpu, "main");
    int next = jsr(cpu, f, 0x8000, pushing_jumper, "jumper");
    EXPECT_EQ(next, -1);
    EXPECT_STACK(cpu, 0x01FF);
    EXPECT_EQ(cpu->A, 0x33);
    step("main after JSR");
    return leave_early(RECOMP_RETURN_NORMAL);
}

TEST_F(ProtocolScenario, ReturnThroughAnAddressTheCalleePushedItself) {
    set_rom(0x809000, {0xF4, 0xFF, 0x9F, 0x60});
    add_body(0x808000, pushed_main);
    add_body(0x80A000, pushed_target);
    g_qv_runner_event_mask = QV_EVENT_MASK_DYNAMIC_DISPATCH;
    EXPECT_EQ(cpu_dispatch_pc(&cpu_, 0x808000, 0x01FF), RECOMP_RETURN_NORMAL);
    EXPECT_EQ(g_steps, (std::vector<std::string>{"jumper", "target", "main after JSR"}));
    std::vector<QvRunnerEvent> ev = events_of(QV_EVENT_DYNAMIC_DISPATCH);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].pc24, 0x80A000u);
    EXPECT_EQ(ev[1].source_pc24, 0x809003u);
    EXPECT_EQ(ev[1].flags, QV_DISPATCH_FOUND | QV_DISPATCH_CONTINUATION);
    EXPECT_EQ(ev[1].stack_pointer, 0x01FD);
    EXPECT_EQ(ev[1].cpu_flags & QV_EVENT_CPU_FLAG_HOST_RETURN_VALID, QV_EVENT_CPU_FLAG_HOST_RETURN_VALID);
    expect_quiet_call_state();
}

// ---------------------------------------------------------------------------------------------------------
// An adjusted return the innermost scope accepts: the callee consumes a parameter word its caller pushed
// below the return address, and returns within the caller's limit. The caller keeps the callee's S.
//
//   80:8000 main:   PEA $1234        ; a parameter for the callee
//   80:8003         JSR $9000        ; pushes $8005
//   80:8006         STP
//   80:9000 takes:  PLX              ; X = $8005, the return word (16-bit X)
//   80:9001         PLY              ; Y = $1234, the parameter
//   80:9002         PHX
//   80:9003         RTS              ; back to 80:8006 with the parameter gone

RecompReturn taking_callee(CpuState *cpu) {
    Frame f = enter(cpu, "takes");
    step("takes");
    EXPECT_STACK(cpu, 0x01FB, 0x05, 0x80, 0x34, 0x12);
    cpu->X = emu_pull16(cpu);
    cpu->Y = emu_pull16(cpu);
    emu_push16(cpu, cpu->X);
    EXPECT_EQ(cpu->Y, 0x1234);
    EXPECT_STACK(cpu, 0x01FD, 0x05, 0x80);
    RecompReturn result = rts(cpu, f, 0x9003);
    EXPECT_EQ(result, RECOMP_RETURN_NORMAL);
    EXPECT_EQ(g_cpu_return_scope->adjusted_return, 1);
    EXPECT_STACK(cpu, 0x01FF);
    return result;
}

RecompReturn parameter_main(CpuState *cpu) {
    Frame f = enter(cpu, "main");
    emu_push16(cpu, 0x1234);  // PEA
    EXPECT_STACK(cpu, 0x01FD, 0x34, 0x12);
    int next = jsr(cpu, f, 0x8003, taking_callee, "takes");
    EXPECT_EQ(next, -1);
    // The accepted return keeps the callee's S (the parameter consumed), not the call stack.
    EXPECT_STACK(cpu, 0x01FF);
    step("main after JSR");
    return leave_early(RECOMP_RETURN_NORMAL);
}

TEST_F(ProtocolScenario, AdjustedReturnAcceptedByTheInnermostScope) {
    cpu_.x_flag = 0;
    add_body(0x808000, parameter_main);
    EXPECT_EQ(cpu_dispatch_pc(&cpu_, 0x808000, 0x01FF), RECOMP_RETURN_NORMAL);
    EXPECT_EQ(g_steps, (std::vector<std::string>{"takes", "main after JSR"}));
    expect_quiet_call_state();
}

// ---------------------------------------------------------------------------------------------------------
// An owned unwind to an ancestor: the innermost callee drops its own return word and returns through its
// caller's, straight to main. The scope of main's JSR owns the unwind; outer's boundary passes it up.
//
//   80:8000 main:   JSR $9000        ; pushes $8002
//   80:8003         STP
//   80:9000 outer:  JSR $9100        ; pushes $9002
//   80:9003         LDA #$99         ; never reached
//   80:9100 inner:  PLA              ; drops $9002 (16-bit A)
//   80:9101         RTS              ; pulls $8002: back in main at 80:8003

RecompReturn unwinding_inner(CpuState *cpu) {
    Frame f = enter(cpu, "inner");
    step("inner");
    EXPECT_STACK(cpu, 0x01FB, 0x02, 0x90, 0x02, 0x80);
    cpu->A = emu_pull16(cpu);
    RecompReturn result = rts(cpu, f, 0x9101);
    EXPECT_EQ(result, RECOMP_RETURN_OWNED_UNWIND);
    EXPECT_STACK(cpu, 0x01FF);
    EXPECT_NE(g_cpu_owned_unwind_scope, nullptr);
    EXPECT_EQ(g_cpu_owned_unwind_scope, g_cpu_return_scope->previous) << "main's JSR scope owns it";
    EXPECT_EQ(g_recomp_stack_top, 2);
    return result;
}

RecompReturn unwinding_outer(CpuState *cpu) {
    Frame f = enter(cpu, "outer");
    step("outer");
    int next = jsr(cpu, f, 0x9000, unwinding_inner, "inner");
    EXPECT_EQ(next, RECOMP_RETURN_OWNED_UNWIND);
    if (next >= 0) return leave_early(next);
    step("outer continued");
    cpu->A = 0x99;
    return rts(cpu, f, 0x9005);
}

RecompReturn unwinding_main(CpuState *cpu) {
    Frame f = enter(cpu, "main");
    int next = jsr(cpu, f, 0x8000, unwinding_outer, "outer");
    EXPECT_EQ(next, -1);
    EXPECT_STACK(cpu, 0x01FF);
    EXPECT_EQ(g_cpu_owned_unwind_scope, nullptr);
    EXPECT_EQ(g_recomp_stack_top, 1);
    EXPECT_NE(cpu->A, 0x99);
    step("main after JSR");
    return leave_early(RECOMP_RETURN_NORMAL);
}

TEST_F(ProtocolScenario, OwnedUnwindToAnAncestorScope) {
    cpu_.m_flag = 0;
    add_body(0x808000, unwinding_main);
    EXPECT_EQ(cpu_dispatch_pc(&cpu_, 0x808000, 0x01FF), RECOMP_RETURN_NORMAL);
    EXPECT_EQ(g_steps, (std::vector<std::string>{"outer", "inner", "main after JSR"}));
    expect_quiet_call_state();
}

// ---------------------------------------------------------------------------------------------------------
// Skip counts: the deepest function drops the return words of every call between it and A, and its RTS
// pulls A's own return word. A was entered by the dispatcher, so no scope owns that return; the entry
// stacks say it is three levels up. With no body at the pulled address the host frames unwind with a
// skip count lowered by one at every call boundary; with a body the dispatcher that entered A runs it.
//
//   (the runner pushed $BFFF, so that A's own return lands at 80:C000, then dispatched 80:8000)
//   80:8000 A:  JSR $9000            ; pushes $8002
//   80:9000 B:  JSR $9100            ; pushes $9002
//   80:9100 C:  JSR $9200            ; pushes $9102
//   80:9200 D:  PLA : PLA : PLA      ; drops $9102, $9002, $8002 (16-bit A)
//   80:9203     RTS                  ; pulls $BFFF: returns from A to 80:C000
//   80:C000 after: STP               ; (second run only)

std::vector<int> g_leave_answers;

RecompReturn skip_d(CpuState *cpu) {
    Frame f = enter(cpu, "D");
    EXPECT_STACK(cpu, 0x01F7, 0x02, 0x91, 0x02, 0x90, 0x02, 0x80, 0xFF, 0xBF);
    emu_pull16(cpu);
    emu_pull16(cpu);
    emu_pull16(cpu);
    EXPECT_STACK(cpu, 0x01FD, 0xFF, 0xBF);
    RecompReturn result = rts(cpu, f, 0x9203);
    EXPECT_STACK(cpu, 0x01FF);
    EXPECT_EQ(g_recomp_stack_top, 3);
    g_leave_answers.push_back(static_cast<int>(result));
    return result;
}

RecompReturn skip_c(CpuState *cpu) {
    Frame f = enter(cpu, "C");
    int next = jsr(cpu, f, 0x9100, skip_d, "D");
    g_leave_answers.push_back(next);
    if (next >= 0) return leave_early(next);
    return rts(cpu, f, 0x9103);
}

RecompReturn skip_b(CpuState *cpu) {
    Frame f = enter(cpu, "B");
    int next = jsr(cpu, f, 0x9000, skip_c, "C");
    g_leave_answers.push_back(next);
    if (next >= 0) return leave_early(next);
    return rts(cpu, f, 0x9003);
}

RecompReturn skip_a(CpuState *cpu) {
    Frame f = enter(cpu, "A");
    EXPECT_STACK(cpu, 0x01FD, 0xFF, 0xBF);
    int next = jsr(cpu, f, 0x8000, skip_b, "B");
    g_leave_answers.push_back(next);
    if (next >= 0) return leave_early(next);
    return rts(cpu, f, 0x8003);
}

RecompReturn skip_after(CpuState *cpu) {
    enter(cpu, "after");
    step("after");
    EXPECT_STACK(cpu, 0x01FF);
    EXPECT_EQ(cpu->PB, 0x80);
    EXPECT_EQ(g_recomp_stack_top, 1);
    return leave_early(RECOMP_RETURN_NORMAL);
}

TEST_F(ProtocolScenario, SkipCountsReturnThroughSeveralHostFrames) {
    cpu_.m_flag = 0;
    add_body(0x808000, skip_a);
    push_word(0xBFFF);
    g_leave_answers.clear();
    EXPECT_EQ(cpu_dispatch_pc(&cpu_, 0x808000, 0x01FD), RECOMP_RETURN_NORMAL);
    // D answers SKIP_3; C's leave answers 2, B's 1, A's 0, which A returns to its dispatcher.
    EXPECT_EQ(g_leave_answers, (std::vector<int>{3, 2, 1, 0}));
    EXPECT_STACK(&cpu_, 0x01FF);
    EXPECT_TRUE(g_steps.empty());
    expect_quiet_call_state();

    // With a body at 80:C000 the same return is a tail call the dispatcher that entered A runs.
    add_body(0x80C000, skip_after);
    cpu_.S = 0x01FF;
    push_word(0xBFFF);
    g_leave_answers.clear();
    EXPECT_EQ(cpu_dispatch_pc(&cpu_, 0x808000, 0x01FD), RECOMP_RETURN_NORMAL);
    EXPECT_EQ(g_leave_answers, (std::vector<int>{RECOMP_RETURN_TAILCALL, RECOMP_RETURN_TAILCALL,
                                                 RECOMP_RETURN_TAILCALL, RECOMP_RETURN_TAILCALL}));
    EXPECT_EQ(g_steps, (std::vector<std::string>{"after"}));
    EXPECT_EQ(g_tailcall_pc24, 0x80C000u);
    EXPECT_EQ(g_tailcall_miss_s, 0x01FF);
    EXPECT_EQ(g_tailcall_src24, 0x809203u);
    expect_quiet_call_state();
}

// The longest skip the name stack can express: 64 levels, the deepest returning to the first one's
// caller with a skip count of 63, lowered by one at each of the 63 call boundaries on the way.
//
//   80:8000 level: JSR $8000 ... (63 times), then PLA x 63 : RTS

int g_chain_depth;
RecompReturn chain_level(CpuState *cpu) {
    Frame f = enter(cpu, "level");
    int level = ++g_chain_depth;
    if (level < 64) {
        int next = jsr(cpu, f, 0x8000, chain_level, "level");
        g_leave_answers.push_back(next);
        if (next >= 0) return leave_early(next);
        return rts(cpu, f, 0x8003);
    }
    for (int i = 0; i < 63; ++i) emu_pull16(cpu);
    RecompReturn result = rts(cpu, f, 0x8010);
    g_leave_answers.push_back(static_cast<int>(result));
    return result;
}

TEST_F(ProtocolScenario, SkipCountOfSixtyThreeClimbsSixtyThreeFrames) {
    cpu_.m_flag = 0;
    add_body(0x808000, chain_level);
    push_word(0xBFFF);
    g_chain_depth = 0;
    g_leave_answers.clear();
    EXPECT_EQ(cpu_dispatch_pc(&cpu_, 0x808000, 0x01FD), RECOMP_RETURN_NORMAL);
    ASSERT_EQ(g_leave_answers.size(), 64u);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(g_leave_answers[i], 63 - i) << i;
    EXPECT_STACK(&cpu_, 0x01FF);
    expect_quiet_call_state();
}

// Deeper than the function-name stack: 70 nested JSRs, each returning with a plain RTS. Names beyond 64
// are counted but not kept; the emulated stack is exact at every level all the same.
//
//   80:8000 nest: JSR $8000 (69 times) : RTS

int g_nest_depth;
RecompReturn nest(CpuState *cpu) {
    Frame f = enter(cpu, "nest");
    int level = ++g_nest_depth;
    EXPECT_EQ(cpu->S, 0x01FF - 2 * level) << level;
    EXPECT_EQ(g_recomp_stack_top, level < 64 ? level + 1 : 64) << level;
    if (level < 70) {
        int next = jsr(cpu, f, 0x8000, nest, "nest");
        EXPECT_EQ(next, -1) << level;
        if (next >= 0) return leave_early(next);
        EXPECT_EQ(cpu->S, 0x01FF - 2 * level) << level;
    }
    return rts(cpu, f, 0x8003);
}

RecompReturn nest_main(CpuState *cpu) {
    Frame f = enter(cpu, "main");
    int next = jsr(cpu, f, 0x7FFD, nest, "nest");
    EXPECT_EQ(next, -1);
    EXPECT_STACK(cpu, 0x01FF);
    return leave_early(RECOMP_RETURN_NORMAL);
}

TEST_F(ProtocolScenario, CallsDeeperThanTheNameStackStillReturnExactly) {
    add_body(0x80C000, nest_main);
    g_nest_depth = 0;
    EXPECT_EQ(cpu_dispatch_pc(&cpu_, 0x80C000, 0x01FF), RECOMP_RETURN_NORMAL);
    EXPECT_EQ(g_nest_depth, 70);
    expect_quiet_call_state();
}

// ---------------------------------------------------------------------------------------------------------
// Tail calls taken by the dispatcher that entered the function: an indirect jump through a table, then a
// function entered by dispatch whose RTS becomes a tail call to the pulled address.
//
//   (the runner pushed $AFFF, then dispatched 80:8000)
//   80:8000 jumps:   LDX #$02
//   80:8002          JMP ($A100,X)    ; 7C 00 A1: table word $9000 at 80:A102
//   80:9000 leaf:    LDA #$44
//   80:9002          RTS              ; entered by dispatch: pulls $AFFF, a tail call to 80:B000
//   80:B000 landing: STP

RecompReturn tail_landing(CpuState *cpu) {
    enter(cpu, "landing");
    step("landing");
    EXPECT_STACK(cpu, 0x01FF);
    EXPECT_EQ(cpu->host_return_valid, 0);
    EXPECT_EQ(g_recomp_stack_top, 1);
    return leave_early(RECOMP_RETURN_NORMAL);
}

RecompReturn tail_leaf(CpuState *cpu) {
    Frame f = enter(cpu, "leaf");
    step("leaf");
    EXPECT_STACK(cpu, 0x01FD, 0xFF, 0xAF);
    EXPECT_EQ(g_recomp_stack_top, 1) << "jumps popped its name before its tail call";
    cpu->A = 0x44;
    RecompReturn result = rts(cpu, f, 0x9002);
    EXPECT_EQ(result, RECOMP_RETURN_TAILCALL);
    EXPECT_EQ(g_tailcall_pc24, 0x80B000u);
    EXPECT_EQ(g_tailcall_miss_s, 0x01FF);
    EXPECT_EQ(g_tailcall_src24, 0x809002u);
    EXPECT_STACK(cpu, 0x01FF);
    return result;
}

RecompReturn tail_jumps(CpuState *cpu) {
    enter(cpu, "jumps");
    step("jumps");
    cpu->X = 0x02;
    uint16 target = cpu_read16(cpu, cpu->PB, static_cast<uint16>(0xA100 + cpu->X));
    cpu_tailcall_request(static_cast<uint32>(cpu->PB) << 16 | target, cpu->S, 0x808002);
    return leave_early(RECOMP_RETURN_TAILCALL);
}

TEST_F(ProtocolScenario, TailCallsRunByTheDispatcherThatEnteredTheFunction) {
    set_rom(0x80A102, {0x00, 0x90});
    set_rom(0x809002, {0x60});
    add_body(0x808000, tail_jumps);
    add_body(0x809000, tail_leaf);
    add_body(0x80B000, tail_landing);
    g_qv_runner_event_mask = QV_EVENT_MASK_DYNAMIC_DISPATCH | QV_EVENT_MASK_ERROR;
    push_word(0xAFFF);
    EXPECT_EQ(cpu_dispatch_pc(&cpu_, 0x808000, 0x01FD), RECOMP_RETURN_NORMAL);
    EXPECT_EQ(g_steps, (std::vector<std::string>{"jumps", "leaf", "landing"}));
    std::vector<QvRunnerEvent> ev = events_of(QV_EVENT_DYNAMIC_DISPATCH);
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[1].pc24, 0x809000u);
    EXPECT_EQ(ev[1].source_pc24, 0x808002u);
    EXPECT_EQ(ev[1].flags, QV_DISPATCH_FOUND);
    EXPECT_EQ(ev[2].pc24, 0x80B000u);
    EXPECT_EQ(ev[2].flags, QV_DISPATCH_FOUND | QV_DISPATCH_CONTINUATION);
    EXPECT_TRUE(events_of(QV_EVENT_ERROR).empty());
    expect_quiet_call_state();

    // Without a body at the pulled address the tail call misses: S back at the miss stack (after the
    // pull), an error event names the address and the RTS.
    table_.erase(table_.begin() + 2);
    publish_table();
    g_steps.clear();
    cpu_.S = 0x01FF;
    push_word(0xAFFF);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cpu_dispatch_pc(&cpu_, 0x808000, 0x01FD), RECOMP_RETURN_NORMAL);
    testing::internal::GetCapturedStderr();
    EXPECT_STACK(&cpu_, 0x01FF);
    std::vector<QvRunnerEvent> errors = events_of(QV_EVENT_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].error_code, QV_RUNNER_ERROR_DISPATCH_MISS);
    EXPECT_EQ(errors[0].pc24, 0x80B000u);
    EXPECT_EQ(errors[0].source_pc24, 0x809002u);
    expect_quiet_call_state();
}

// ---------------------------------------------------------------------------------------------------------
// Paired tails, nested: x jumps to t1 through a pushed address (driver D1 keeps main's return context at
// 01FD); t1 calls y, which jumps to t2 the same way (driver D2 at 01FB); t2 calls H, a hand-written
// routine standing for a game function, which discards its own return word and t1's and jumps to t3.
// That jump lands exactly on D1's stack level, so it is handed back to D1 instead of nesting deeper:
// D2 and every boundary in between pass RECOMP_RETURN_TAILCALL up, and D1's loop runs t3, whose RTS
// returns to main.
//
//   80:8000 main:  JSR $9000         ; pushes $8002                 S 01FF -> 01FD
//   80:8003        STP
//   80:9000 x:     PEA $9FFF : RTS   ; -> 80:A000 under D1
//   80:A000 t1:    JSR $B000         ; pushes $A002                 S 01FD -> 01FB
//   80:A003        LDA #$EE : RTS    ; never reached
//   80:B000 y:     PEA $BFFF : RTS   ; -> 80:C000 under D2
//   80:C000 t2:    JSR $D000         ; pushes $C002                 S 01FB -> 01F9
//   80:D000 H:     (hand-written) PLA : PLA : JMP $E000            S 01F9 -> 01FD
//   80:E000 t3:    LDA #$77 : RTS    ; pulls $8002: back in main

PairedTailDriver *g_d1;

RecompReturn nested_t3(CpuState *cpu) {
    Frame f = enter(cpu, "t3", true);
    step("t3");
    EXPECT_EQ(f.self.entry_stack, 0x01FD) << "D1's context";
    EXPECT_EQ(f.self.hrv, 1);
    EXPECT_STACK(cpu, 0x01FD, 0x02, 0x80);
    EXPECT_EQ(g_qv_paired_tail_driver, g_d1) << "D2 is gone";
    EXPECT_EQ(g_qv_paired_tail_owner, nullptr);
    EXPECT_EQ(g_recomp_stack_top, 2) << "main and t3";
    cpu->A = 0x77;
    return rts(cpu, f, 0xE002);
}

RecompReturn nested_h_handwritten(CpuState *cpu) {
    emu_pull16(cpu);  // its own return word $C002
    emu_pull16(cpu);  // t1's return word $A002
    EXPECT_STACK(cpu, 0x01FD, 0x02, 0x80);
    EXPECT_EQ(cpu_hle_tailcall_request(0x80E000, 0x80D002), 1);
    return RECOMP_RETURN_TAILCALL;
}

// The generated function for 80:D000: its body is the hand-written routine.
RecompReturn nested_h(CpuState *cpu) {
    Frame f = enter(cpu, "H");
    step("H");
    EXPECT_STACK(cpu, 0x01F9, 0x02, 0xC0, 0x02, 0xA0, 0x02, 0x80);
    EXPECT_EQ(g_recomp_stack_top, 4) << "main, t1, t2, H";
    RecompReturn result = nested_h_handwritten(cpu);
    RecompStackPop();
    result = cpu_finish_hle_return(cpu, result, f.self.entry_stack, f.self.hrv);
    EXPECT_EQ(result, RECOMP_RETURN_TAILCALL);
    EXPECT_EQ(g_qv_paired_tail_owner, g_d1) << "handed back to the outer driver";
    EXPECT_EQ(g_tailcall_pc24, 0x80E000u);
    EXPECT_EQ(g_tailcall_miss_s, 0x01FD);
    uint16 entry = 0;
    uint8 hrv = 0;
    EXPECT_TRUE(cpu_tailcall_context_peek(&entry, &hrv));
    EXPECT_EQ(entry, 0x01FD);
    EXPECT_EQ(hrv, 1);
    return result;
}

RecompReturn nested_t2(CpuState *cpu) {
    Frame f = enter(cpu, "t2", true);
    step("t2");
    EXPECT_EQ(f.self.entry_stack, 0x01FB);
    EXPECT_STACK(cpu, 0x01FB, 0x02, 0xA0, 0x02, 0x80);
    EXPECT_NE(g_qv_paired_tail_driver, g_d1) << "a second driver, D2";
    EXPECT_EQ(g_qv_paired_tail_driver->previous, g_d1);
    EXPECT_EQ(g_qv_paired_tail_driver->entry_stack, 0x01FB);
    int next = jsr(cpu, f, 0xC000, nested_h, "H");
    EXPECT_EQ(next, RECOMP_RETURN_TAILCALL);
    if (next >= 0) return leave_early(next);
    return rts(cpu, f, 0xC003);
}

RecompReturn nested_y(CpuState *cpu) {
    Frame f = enter(cpu, "y");
    step("y");
    emu_push16(cpu, 0xBFFF);
    EXPECT_STACK(cpu, 0x01F9, 0xFF, 0xBF, 0x02, 0xA0, 0x02, 0x80);
    RecompReturn result = rts(cpu, f, 0xB003);
    EXPECT_EQ(result, RECOMP_RETURN_TAILCALL) << "on its way to D1";
    EXPECT_EQ(g_qv_paired_tail_driver, g_d1);
    return result;
}

RecompReturn nested_t1(CpuState *cpu) {
    Frame f = enter(cpu, "t1", true);
    step("t1");
    g_d1 = g_qv_paired_tail_driver;
    EXPECT_NE(g_d1, nullptr);
    EXPECT_EQ(g_d1->entry_stack, 0x01FD);
    EXPECT_EQ(g_d1->activation_depth, 1);
    int next = jsr(cpu, f, 0xA000, nested_y, "y");
    EXPECT_EQ(next, RECOMP_RETURN_TAILCALL);
    if (next >= 0) return leave_early(next);
    cpu->A = 0xEE;
    return rts(cpu, f, 0xA005);
}

RecompReturn nested_x(CpuState *cpu) {
    Frame f = enter(cpu, "x");
    step("x");
    emu_push16(cpu, 0x9FFF);
    RecompReturn result = rts(cpu, f, 0x9003);
    EXPECT_EQ(result, RECOMP_RETURN_NORMAL);
    return result;
}

RecompReturn nested_main(CpuState *cpu) {
    Frame f = enter(cpu, "main");
    int next = jsr(cpu, f, 0x8000, nested_x, "x");
    EXPECT_EQ(next, -1);
    EXPECT_STACK(cpu, 0x01FF);
    EXPECT_EQ(cpu->A, 0x77);
    step("main after JSR");
    return leave_early(RECOMP_RETURN_NORMAL);
}

TEST_F(ProtocolScenario, NestedPairedTailHandedBackToTheOuterDriver) {
    add_body(0x808000, nested_main);
    add_body(0x80A000, nested_t1);
    add_body(0x80C000, nested_t2);
    add_body(0x80E000, nested_t3);
    g_qv_runner_event_mask = QV_EVENT_MASK_DYNAMIC_DISPATCH | QV_EVENT_MASK_ERROR;
    EXPECT_EQ(cpu_dispatch_pc(&cpu_, 0x808000, 0x01FF), RECOMP_RETURN_NORMAL);
    EXPECT_EQ(g_steps, (std::vector<std::string>{"x", "t1", "y", "t2", "H", "t3", "main after JSR"}));
    // One dispatch event per target, each with the stack it was entered at and the name current then.
    struct Expected {
        uint32 pc24;
        uint32 source;
        uint16 stack;
        const char *label;
    } expected[] = {
        {0x808000, 0xFFFFFF, 0x01FF, "(none)"},
        {0x80A000, 0x809003, 0x01FD, "main"},
        {0x80C000, 0x80B003, 0x01FB, "t1"},
        {0x80E000, 0x80D002, 0x01FD, "main"},
    };
    std::vector<QvRunnerEvent> ev = events_of(QV_EVENT_DYNAMIC_DISPATCH);
    ASSERT_EQ(ev.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ev[i].pc24, expected[i].pc24) << i;
        EXPECT_EQ(ev[i].source_pc24, expected[i].source) << i;
        EXPECT_EQ(ev[i].stack_pointer, expected[i].stack) << i;
        EXPECT_STREQ(ev[i].label, expected[i].label) << i;
        EXPECT_EQ(ev[i].flags, QV_DISPATCH_FOUND) << i;
    }
    EXPECT_TRUE(events_of(QV_EVENT_ERROR).empty());
    expect_quiet_call_state();
}

// ---------------------------------------------------------------------------------------------------------
// The native RTS leaf: hand-written code standing for the game code at 80:8000 calls the game's routine
// at 80:9000 as if by JSR $9000 at 80:8000, and learns whether it came back cleanly.
//
//   80:9000 leaf:  LDA #$07 : RTS
//   80:9100 bad:   PLP : RTS          ; pulls one byte too many

RecompReturn clean_leaf(CpuState *cpu) {
    Frame f = enter(cpu, "leaf");
    step("leaf");
    EXPECT_STACK(cpu, 0x01FD, 0x02, 0x80);
    EXPECT_EQ(cpu->host_return_valid, 1);
    cpu->A = 0x07;
    return rts(cpu, f, 0x9002);
}

RecompReturn unbalanced_leaf(CpuState *cpu) {
    Frame f = enter(cpu, "bad");
    step("bad");
    cpu->P = emu_pull8(cpu);
    return rts(cpu, f, 0x9101);
}

TEST_F(ProtocolScenario, NativeRtsLeafCalledFromHandWrittenCode) {
    cpu_.host_return_valid = 0;
    EXPECT_EQ(cpu_invoke_rts_leaf(&cpu_, clean_leaf, 0x808003), 1);
    EXPECT_STACK(&cpu_, 0x01FF);
    EXPECT_EQ(cpu_.A, 0x07);
    EXPECT_EQ(cpu_.host_return_valid, 0) << "back to its value before the call";
    expect_quiet_call_state();

    set_rom(0x809101, {0x60});
    EXPECT_EQ(cpu_invoke_rts_leaf(&cpu_, unbalanced_leaf, 0x808003), 0);
    // The RTS pulled 80 and the byte at 00:0200 instead of the word: S is where the leaf left it, after the
    // dispatcher found nothing at 80:0081 and put back the miss stack.
    EXPECT_EQ(cpu_.S, 0x0200);
    EXPECT_EQ(cpu_.P, 0x02);
    EXPECT_EQ(cpu_.host_return_valid, 1) << "left as the leaf left it";
    EXPECT_EQ(g_steps, (std::vector<std::string>{"leaf", "bad"}));
    expect_quiet_call_state();

    // Refused without a trace: a continuation in another bank than PB, or a stack outside the mirror.
    cpu_.S = 0x01FF;
    EXPECT_EQ(cpu_invoke_rts_leaf(&cpu_, clean_leaf, 0x818003), 0);
    cpu_.S = 0x2000;
    EXPECT_EQ(cpu_invoke_rts_leaf(&cpu_, clean_leaf, 0x808003), 0);
    EXPECT_EQ(cpu_.S, 0x2000);
    EXPECT_EQ(g_steps.size(), 2u);
}

// ---------------------------------------------------------------------------------------------------------
// The reset tail: deep in the call chain the game resets its stack and jumps to its reset entry. The
// scope chain unwinds to the root scope that the game side opened for the reset activation; there the
// game side finishes the reset tail and runs the reset entry again, with S as the game set it.
//
//   (game side: root scope for the reset activation, limit $0300, then dispatch 80:8000)
//   80:8000 reset: JSR $9000          ; pushes $8002          (second run: STP)
//   80:9000 game:  JSR $9100          ; pushes $9002
//   80:9100 crash: LDX #$01FF : TXS
//   80:9104        JML $808000

CpuReturnScope *g_root;
int g_reset_runs;

RecompReturn reset_crash(CpuState *cpu) {
    enter(cpu, "crash");
    step("crash");
    EXPECT_STACK(cpu, 0x01FB, 0x02, 0x90, 0x02, 0x80);
    cpu->X = 0x01FF;
    cpu->S = cpu->X;
    EXPECT_EQ(cpu_begin_reset_tail(cpu, 0x808000, 0x809104), 1);
    EXPECT_EQ(g_cpu_owned_unwind_scope, g_root);
    EXPECT_EQ(g_root->adjusted_return, 1);
    EXPECT_EQ(g_tailcall_pc24, 0x808000u);
    EXPECT_EQ(g_tailcall_miss_s, 0x01FF);
    EXPECT_EQ(g_tailcall_src24, 0x809104u);
    return leave_early(RECOMP_RETURN_OWNED_UNWIND);
}

RecompReturn reset_game(CpuState *cpu) {
    Frame f = enter(cpu, "game");
    step("game");
    EXPECT_EQ(g_cpu_return_scope->caller_stack_limit, 0x0300) << "a first-level call of the root activation";
    int next = jsr(cpu, f, 0x9000, reset_crash, "crash");
    EXPECT_EQ(next, RECOMP_RETURN_OWNED_UNWIND);
    if (next >= 0) return leave_early(next);
    return rts(cpu, f, 0x9003);
}

RecompReturn reset_entry(CpuState *cpu) {
    Frame f = enter(cpu, "reset", true);
    ++g_reset_runs;
    step("reset " + std::to_string(g_reset_runs));
    if (g_reset_runs == 2) {
        EXPECT_EQ(f.self.entry_stack, 0x01FF);
        EXPECT_EQ(f.self.hrv, 0);
        EXPECT_EQ(g_recomp_stack_top, 1);
        EXPECT_EQ(g_cpu_return_scope, g_root);
        EXPECT_EQ(g_root->reset_activation_depth, 1);
        return leave_early(RECOMP_RETURN_NORMAL);
    }
    int next = jsr(cpu, f, 0x8000, reset_game, "game");
    EXPECT_EQ(next, RECOMP_RETURN_OWNED_UNWIND);
    if (next >= 0) return leave_early(next);
    return leave_early(RECOMP_RETURN_NORMAL);
}

// Game side, outside the runtime: opens the root scope and lands reset tails.
RecompReturn run_reset_vector(CpuState *cpu) {
    CpuReturnScope root;
    cpu_return_scope_begin(&root, cpu, 0, 0x0300, 0);
    root.reset_activation_depth = 1;
    g_root = &root;
    RecompReturn result = cpu_dispatch_pc(cpu, 0x808000, cpu->S);
    while (result == RECOMP_RETURN_OWNED_UNWIND && cpu_finish_reset_tail(&root, cpu)) {
        step("reset tail landed");
        EXPECT_EQ(cpu->host_return_valid, 0);
        EXPECT_EQ(g_cpu_owned_unwind_scope, nullptr);
        result = cpu_dispatch_pc_from(cpu, g_tailcall_pc24, g_tailcall_miss_s, g_tailcall_src24);
    }
    cpu_return_scope_end(&root);
    g_root = nullptr;
    return result;
}

TEST_F(ProtocolScenario, ResetTailUnwindsToTheRootScope) {
    add_body(0x808000, reset_entry);
    g_reset_runs = 0;
    EXPECT_EQ(run_reset_vector(&cpu_), RECOMP_RETURN_NORMAL);
    EXPECT_EQ(g_steps,
              (std::vector<std::string>{"reset 1", "game", "crash", "reset tail landed", "reset 2"}));
    EXPECT_STACK(&cpu_, 0x01FF);
    expect_quiet_call_state();
}

// ---------------------------------------------------------------------------------------------------------
// Recursion through dispatch: walk calls itself through a table until the dispatcher refuses the 25th
// live activation; that call then returns as a miss, and every level returns normally.
//
//   80:C000 boot:  JSR ($A000,X)     ; the table word at 80:A000 is $8000
//   80:C003        STP
//   80:8000 walk:  JSR ($A000,X)     ; calls itself
//   80:8003        RTS

int g_walk_depth;
int g_walk_max;

RecompReturn walk(CpuState *cpu) {
    Frame f = enter(cpu, "walk", true);
    int level = ++g_walk_depth;
    g_walk_max = level > g_walk_max ? level : g_walk_max;
    EXPECT_EQ(cpu->S, 0x01FF - 2 * level) << level;
    EXPECT_EQ(f.self.hrv, 1);
    int next = jsr_dispatch(cpu, f, 0x8000, 0x808000);
    EXPECT_EQ(next, -1) << level;
    EXPECT_EQ(cpu->S, 0x01FF - 2 * level) << level;
    --g_walk_depth;
    return rts(cpu, f, 0x8003);
}

RecompReturn walk_boot(CpuState *cpu) {
    Frame f = enter(cpu, "boot");
    int next = jsr_dispatch(cpu, f, 0xC000, 0x808000);
    EXPECT_EQ(next, -1);
    EXPECT_STACK(cpu, 0x01FF);
    step("boot after JSR");
    return leave_early(RECOMP_RETURN_NORMAL);
}

TEST_F(ProtocolScenario, RecursionThroughDispatchUpToTheReentryLimit) {
    add_body(0x808000, walk);
    add_body(0x80C000, walk_boot);
    g_qv_runner_event_mask = QV_EVENT_MASK_ERROR;
    g_walk_depth = 0;
    g_walk_max = 0;
    EXPECT_EQ(cpu_dispatch_pc(&cpu_, 0x80C000, 0x01FF), RECOMP_RETURN_NORMAL);
    EXPECT_EQ(g_walk_max, 24);
    EXPECT_EQ(g_walk_depth, 0);
    EXPECT_EQ(g_steps, (std::vector<std::string>{"boot after JSR"}));
    std::vector<QvRunnerEvent> errors = events_of(QV_EVENT_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].error_code, QV_RUNNER_ERROR_DISPATCH_RECURSION_LIMIT);
    EXPECT_EQ(errors[0].pc24, 0x808000u);
    EXPECT_EQ(errors[0].source_pc24, 0x808000u);
    expect_quiet_call_state();
}

// ---------------------------------------------------------------------------------------------------------
// The watchdog at a frame start in the middle of all this: while a paired tail's target runs (a driver,
// two scopes, three names live), the game hands a wait to its host, and the host starts the next frame.
// Only the trip flag is cleared; the call-boundary state survives and the chain returns as it would have.
// A parked wait then travels unchanged through every boundary, and the next frame start at the top
// clears what is left.
//
//   80:8000 main:   JSR $9000
//   80:9000 jumper: PEA $9FFF : RTS  ; -> 80:A000 under a driver
//   80:A000 target: JSR $B000
//   80:A003         RTS
//   80:B000 poller: (the game yields to its host, then parks its wait on the second visit)
//   80:B003         RTS

int g_poll_visits;

void host_starts_a_frame(void *) {
    step("host frame start");
    WatchdogFrameStart();
}

RecompReturn watchdog_poller(CpuState *cpu) {
    Frame f = enter(cpu, "poller");
    ++g_poll_visits;
    if (g_poll_visits == 2) return leave_early(RECOMP_RETURN_PARKED_WAIT);
    g_watchdog_tripped = 1;
    CpuReturnScope *scope = g_cpu_return_scope;
    PairedTailDriver *driver = g_qv_paired_tail_driver;
    cpu_yield_execution(host_starts_a_frame, nullptr);
    EXPECT_EQ(g_watchdog_tripped, 0);
    EXPECT_EQ(g_cpu_return_scope, scope);
    EXPECT_EQ(g_qv_paired_tail_driver, driver);
    EXPECT_NE(driver, nullptr);
    EXPECT_EQ(g_recomp_stack_top, 3) << "main, target, poller";
    EXPECT_STACK(cpu, 0x01FB, 0x02, 0xA0, 0x02, 0x80);
    return rts(cpu, f, 0xB003);
}

RecompReturn watchdog_target(CpuState *cpu) {
    Frame f = enter(cpu, "target", true);
    step("target");
    int next = jsr(cpu, f, 0xA000, watchdog_poller, "poller");
    if (next >= 0) return leave_early(next);
    EXPECT_STACK(cpu, 0x01FD, 0x02, 0x80);
    return rts(cpu, f, 0xA003);
}

RecompReturn watchdog_jumper(CpuState *cpu) {
    Frame f = enter(cpu, "jumper");
    emu_push16(cpu, 0x9FFF);
    return rts(cpu, f, 0x9003);
}

RecompReturn watchdog_main(CpuState *cpu) {
    Frame f = enter(cpu, "main");
    int next = jsr(cpu, f, 0x8000, watchdog_jumper, "jumper");
    if (next >= 0) return leave_early(next);
    step("main after JSR");
    return leave_early(RECOMP_RETURN_NORMAL);
}

TEST_F(ProtocolScenario, WatchdogAtAFrameStartInTheMiddleOfTheProtocol) {
    add_body(0x808000, watchdog_main);
    add_body(0x80A000, watchdog_target);
    g_poll_visits = 0;
    EXPECT_EQ(cpu_dispatch_pc(&cpu_, 0x808000, 0x01FF), RECOMP_RETURN_NORMAL);
    EXPECT_EQ(g_steps, (std::vector<std::string>{"target", "host frame start", "main after JSR"}));
    EXPECT_STACK(&cpu_, 0x01FF);
    expect_quiet_call_state();

    // Second visit: the poller parks its wait. Every boundary passes the code up unchanged and ends its
    // scope; the machine keeps its stack as it stands.
    g_steps.clear();
    EXPECT_EQ(cpu_dispatch_pc(&cpu_, 0x808000, 0x01FF), RECOMP_RETURN_PARKED_WAIT);
    EXPECT_STACK(&cpu_, 0x01FB, 0x02, 0xA0, 0x02, 0x80);
    EXPECT_EQ(g_cpu_return_scope, nullptr);
    EXPECT_EQ(g_qv_paired_tail_driver, nullptr);
    EXPECT_EQ(g_recomp_stack_top, 0);
    EXPECT_FALSE(cpu_tailcall_context_peek(nullptr, nullptr))
        << "the driver drops its context on the way out";
    WatchdogFrameStart();
    expect_quiet_call_state();
}

}  // namespace
