// Dynamic dispatch: what runs, with which bank and flags, what the dispatcher recovers, what it reports
// and which events it describes.
#include <stdlib.h>

#include <string>

#include "protocol_support.h"

namespace {

// This counts how many times record_run has run.
int g_runs;
uint8 g_seen_bank;
// The fixture sets this to 0xFF, so a recorded 0 proves the dispatcher cleared host_return_valid
// before running the body.
uint8 g_seen_hrv;
uint16 g_seen_stack;

// Records the bank, host-return flag and stack pointer that the dispatched body actually received.
RecompReturn record_run(CpuState *cpu) {
    ++g_runs;
    g_seen_bank = cpu->PB;
    g_seen_hrv = cpu->host_return_valid;
    g_seen_stack = cpu->S;
    return RECOMP_RETURN_NORMAL;
}

// A body that records nothing. As variant 0 at 80:9100, it leaves variant 3 there null, so that
// lookup must fall back to the mirror bank.
RecompReturn other_body(CpuState *) {
    return RECOMP_RETURN_NORMAL;
}

// Saves the game execution API pointer in SetUp and puts it back in TearDown, so a recovery hook
// installed by one test never outlives it.
class DispatchTest : public ProtocolTest {
  protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        g_runs = 0;
        g_seen_bank = 0;
        g_seen_hrv = 0xFF;
        g_seen_stack = 0;
        // Only struct_size is filled in, so the game offers no hooks until install_recovery sets
        // one.
        execution_ = RtlGameExecutionApi{};
        execution_.struct_size = sizeof(RtlGameExecutionApi);
        saved_execution_ = g_rtl_game_execution;
    }
    void TearDown() override {
        g_rtl_game_execution = saved_execution_;
        ProtocolTest::TearDown();
    }

    // The minihost log keeps only its last kMinihostLogCapacity events. Once more than that have
    // been logged, reading starts at event_count - capacity; for example, three events past
    // capacity means reading starts at index 3.
    std::vector<QvRunnerEvent> events() const {
        std::vector<QvRunnerEvent> out;
        uint64 first =
            g_minihost.event_count > kMinihostLogCapacity ? g_minihost.event_count - kMinihostLogCapacity : 0;
        for (uint64 i = first; i < g_minihost.event_count; ++i) out.push_back(minihost_event(i).event);
        return out;
    }

    // Points the runtime at this fixture's API, with the given hook as the only non-null member.
    void install_recovery(RtlGameDispatchMissRecoveryFunc recover) {
        execution_.recover_dispatch_miss = recover;
        g_rtl_game_execution = &execution_;
    }

    RtlGameExecutionApi execution_{};
    const RtlGameExecutionApi *saved_execution_ = nullptr;
};

// The byte above 24 bits in the target is ignored. The body runs with PB set to the target's bank
// 0x81, and host_return_valid is cleared even though the caller had set it.
TEST_F(DispatchTest, RunsTheBodyWithTheTargetBankAndNoHostReturn) {
    add_body(0x819000, record_run);
    cpu_.host_return_valid = 1;
    EXPECT_EQ(cpu_dispatch_pc_from(&cpu_, 0xFF819000, 0x01FF, 0x808000), RECOMP_RETURN_NORMAL);
    EXPECT_EQ(g_runs, 1);
    EXPECT_EQ(g_seen_bank, 0x81);
    EXPECT_EQ(g_seen_hrv, 0);
    EXPECT_EQ(g_minihost.event_count, 0u) << "no event without its mask bit";
}

// Three dispatches, each logged because the mask bit is set. The first has M=0 X=0 and is found
// directly. The second has M=1 X=1, selecting variant 3, which is null at 80:9100 and found in
// bank 00. The third has no body and an RTS at its source.
TEST_F(DispatchTest, DescribesEachDispatchAsAnEventWhenItsBitIsSet) {
    add_body(0x819000, record_run);
    add_body(0x009100, record_run, 3);
    add_body(0x809100, other_body, 0);
    set_rom(0x80A000, {0x60});  // RTS at the source of the third dispatch
    g_qv_runner_event_mask = QV_EVENT_MASK_DYNAMIC_DISPATCH;
    snes_frame_counter = -1;
    RecompStackPush("caller");
    cpu_.X = 0x1234;
    cpu_.m_flag = 0;
    cpu_.x_flag = 0;
    cpu_dispatch_pc_from(&cpu_, 0x819000, 0x01FF, 0xFFFFFF);  // found directly
    cpu_.m_flag = 1;
    cpu_.x_flag = 1;
    snes_frame_counter = 77;
    cpu_dispatch_pc_from(&cpu_, 0x809100, 0x01FF, 0x808000);  // variant 3 null here, found in bank 00
    cpu_dispatch_pc_from(&cpu_, 0x80B000, 0x01FF, 0x80A000);  // no body, source is an RTS
    std::vector<QvRunnerEvent> ev = events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].type, QV_EVENT_DYNAMIC_DISPATCH);
    // The frame counter was -1 when this event was logged, and the event records 0.
    EXPECT_EQ(ev[0].frame_counter, 0u);
    EXPECT_EQ(ev[0].flags, QV_DISPATCH_FOUND);
    EXPECT_EQ(ev[0].cpu_flags, 0u);
    EXPECT_EQ(ev[0].pc24, 0x819000u);
    EXPECT_EQ(ev[0].source_pc24, 0xFFFFFFu);
    EXPECT_EQ(ev[0].register_x, 0x1234);
    EXPECT_EQ(ev[0].stack_pointer, 0x01FF);
    EXPECT_STREQ(ev[0].label, "caller");
    // Logged events carry 0 in struct_size and serial.
    EXPECT_EQ(ev[0].struct_size, 0u);
    EXPECT_EQ(ev[0].serial, 0u);
    EXPECT_EQ(ev[1].flags, QV_DISPATCH_FOUND | QV_DISPATCH_MIRRORED);
    EXPECT_EQ(ev[1].frame_counter, 77u);
    EXPECT_EQ(ev[1].cpu_flags, QV_EVENT_CPU_FLAG_M | QV_EVENT_CPU_FLAG_X);
    EXPECT_EQ(ev[1].source_pc24, 0x808000u);
    // Only the continuation flag is set: there is no body, and the source is a return.
    EXPECT_EQ(ev[2].flags, QV_DISPATCH_CONTINUATION);
    EXPECT_EQ(g_minihost.events[0].mask_bit, QV_EVENT_MASK_DYNAMIC_DISPATCH);
    snes_frame_counter = 0;
}

// These entry points only log events. No body runs, and with the mask bit clear they log nothing.
TEST_F(DispatchTest, TraceEntryPointsDescribeEdgesWithoutRunningAnything) {
    add_body(0x819000, record_run);
    set_rom(0x80A000, {0x6B});  // RTL
    cpu_trace_resolved_dispatch(&cpu_, 0x819000, 0x80A000);
    EXPECT_EQ(g_minihost.event_count, 0u);
    g_qv_runner_event_mask = QV_EVENT_MASK_DYNAMIC_DISPATCH;
    // The resolved-dispatch event is flagged as found even though 12:3456 has no body. It also
    // carries the continuation flag because the source at 80:A000 is an RTL.
    cpu_trace_resolved_dispatch(&cpu_, 0x123456, 0x80A000);
    // The 01:9000 target has no body of its own but is found through its mirror 81:9000, hence the
    // mirrored and trapped flags.
    cpu_trace_trapped_dispatch(&cpu_, 0x019000, 0x80A001);
    cpu_trace_missing_pushed_target(&cpu_, 0x819000, 0x80A000);  // has a body: nothing
    cpu_trace_missing_pushed_target(&cpu_, 0x829000, 0x80A000);
    std::vector<QvRunnerEvent> ev = events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].flags, QV_DISPATCH_FOUND | QV_DISPATCH_CONTINUATION);
    EXPECT_EQ(ev[0].label, nullptr);
    EXPECT_EQ(ev[1].flags, QV_DISPATCH_FOUND | QV_DISPATCH_MIRRORED | QV_DISPATCH_TRAPPED);
    EXPECT_EQ(ev[2].flags, QV_DISPATCH_TRAPPED)
        << "a pushed-target event never carries the continuation flag";
    EXPECT_EQ(ev[2].pc24, 0x829000u);
    EXPECT_EQ(g_runs, 0);
    // Entry checks follow the same mirror rule: bank 01 reaches 81, while bank 41 has no mirror.
    EXPECT_EQ(cpu_dispatch_has_entry(&cpu_, 0x019000), 1);
    EXPECT_EQ(cpu_dispatch_has_entry(&cpu_, 0x419000), 0);
}

// On a miss, S is set back to the miss stack passed in (0x01FB), replacing the 0x01F0 it held. The
// miss is reported on stderr and logged as an error event labelled "dispatch-miss".
TEST_F(DispatchTest, MissRestoresTheStackAndReportsAnErrorEvent) {
    g_qv_runner_event_mask = QV_EVENT_MASK_ERROR;
    cpu_.S = 0x01F0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cpu_dispatch_pc_from(&cpu_, 0x40B000, 0x01FB, 0x808010), RECOMP_RETURN_NORMAL);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("site=$808010 target=$40B000"), std::string::npos);
    EXPECT_EQ(cpu_.S, 0x01FB);
    std::vector<QvRunnerEvent> ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, QV_EVENT_ERROR);
    EXPECT_EQ(ev[0].error_code, QV_RUNNER_ERROR_DISPATCH_MISS);
    EXPECT_EQ(ev[0].flags, 1u);
    EXPECT_EQ(ev[0].pc24, 0x40B000u);
    EXPECT_EQ(ev[0].source_pc24, 0x808010u);
    EXPECT_STREQ(ev[0].label, "dispatch-miss");
}

// A target that is itself an RTS or RTL only passes control further up: the dispatcher pulls what the
// emulated return would pull and runs that, up to eight pulls.
TEST_F(DispatchTest, ReturnHopsPullWhatTheEmulatedReturnWouldPull) {
    // Trace of the chain: S=0x01F0. The RTS pulls 0x9FFF from 01F1-01F2 and adds 1, giving 80:A000
    // with S=0x01F2. The RTL pulls 0xBFFF and bank 0x85 from 01F3-01F5 and adds 1, giving 85:C000
    // with S=0x01F5.
    add_body(0x85C000, record_run);
    set_rom(0x80B000, {0x60});  // RTS -> pulls $9FFF -> 80:A000
    set_rom(0x80A000, {0x6B});  // RTL -> pulls $BFFF and bank 85 -> 85:C000
    cpu_.S = 0x01F0;
    work_ram_[0x01F1] = 0xFF;
    work_ram_[0x01F2] = 0x9F;
    work_ram_[0x01F3] = 0xFF;
    work_ram_[0x01F4] = 0xBF;
    work_ram_[0x01F5] = 0x85;
    EXPECT_EQ(cpu_dispatch_pc(&cpu_, 0x80B000, 0x01F0), RECOMP_RETURN_NORMAL);
    EXPECT_EQ(g_runs, 1);
    EXPECT_EQ(g_seen_bank, 0x85);
    EXPECT_EQ(g_seen_stack, 0x01F5) << "S keeps the pulls when a body is found";
    EXPECT_EQ(cpu_.S, 0x01F5);
}

// RTS sits at B000, B010, up to B080. Each pulls the next address minus one, so the eighth pull
// reaches B080 and its own RTS is never followed. With no body found, S returns to 0x01E0 and a
// single miss event is logged.
TEST_F(DispatchTest, ReturnHopsStopAfterEightPullsAndRestoreTheStack) {
    g_qv_runner_event_mask = QV_EVENT_MASK_ERROR;
    // Nine RTS in a row, each pulling the address of the next.
    cpu_.S = 0x01E0;
    for (int i = 0; i < 9; ++i) {
        uint16 address = static_cast<uint16>(0xB000 + i * 0x10);
        set_rom(0x800000 | address, {0x60});
        uint16 next = static_cast<uint16>(address + 0x10 - 1);
        work_ram_[0x01E1 + 2 * i] = static_cast<uint8>(next);
        work_ram_[0x01E2 + 2 * i] = static_cast<uint8>(next >> 8);
    }
    EXPECT_EQ(cpu_dispatch_pc_from(&cpu_, 0x80B000, 0x01E0, 0xFFFFFF), RECOMP_RETURN_NORMAL);
    EXPECT_EQ(cpu_.S, 0x01E0);
    std::vector<QvRunnerEvent> ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].pc24, 0x80B080u) << "the last address tried: the eighth pull";
    // With a body at the eighth pull's address the chain runs.
    add_body(0x80B080, record_run);
    EXPECT_EQ(cpu_dispatch_pc_from(&cpu_, 0x80B000, 0x01E0, 0xFFFFFF), RECOMP_RETURN_NORMAL);
    EXPECT_EQ(g_runs, 1);
    // Eight pulls of two bytes each leave S at 0x01E0 + 16 when the body runs.
    EXPECT_EQ(g_seen_stack, 0x01E0 + 16);
}

// Holds the answer the fake recovery hook gives, plus the site and target it was called with.
bool g_recover_answer;
uint32 g_recover_site;
uint32 g_recover_target;
bool recover(uint32 site, uint32 target) {
    g_recover_site = site;
    g_recover_target = target;
    return g_recover_answer;
}

// When the hook answers true, a miss at a branch is followed to the branch target. Otherwise the
// word pulled at S+1 is used plus one, with S advanced by two. When the hook answers false,
// nothing runs and the dispatch stays a miss.
TEST_F(DispatchTest, GameRecoveryFollowsBranchesThenAPulledReturnWord) {
    install_recovery(recover);
    add_body(0x80C123, record_run);
    add_body(0x80BFF0, record_run);
    add_body(0x805679, record_run);
    set_rom(0x80FFFE, {0x82, 0x22});  // BRL at the end of the bank: its operand wraps to 80:0000,
    work_ram_[0x0000] = 0xC1;         // which is the low work-RAM mirror; FFFE + 3 + C122 = C123
    set_rom(0x80C000, {0x80, 0xEE});  // BRA -18: C000 + 2 - 18 = BFF0
    set_rom(0x80D000, {0x80, 0x10});  // BRA to D012, which has no body: pull the return word instead
    cpu_.S = 0x01F0;
    work_ram_[0x01F1] = 0x78;
    work_ram_[0x01F2] = 0x56;

    struct Case {
        uint32 target;
        bool answer;
        int runs;
        uint16 stack_seen;
    } cases[] = {
        {0x80FFFE, true, 1, 0x01F0}, {0x80C000, true, 1, 0x01F0},
        {0x80D000, true, 1, 0x01F2},  // pulled $5678 -> 80:5679
        {0x80E000, true, 1, 0x01F2},  // no branch: the return word
        {0x80E000, false, 0, 0},      // the game declines: a plain miss
    };
    for (const Case &c : cases) {
        g_runs = 0;
        g_seen_stack = 0;
        g_recover_answer = c.answer;
        cpu_.S = 0x01F0;
        // The report comes first, before the game is asked.
        testing::internal::CaptureStderr();
        EXPECT_EQ(cpu_dispatch_pc_from(&cpu_, c.target, 0x01F0, 0x808000), RECOMP_RETURN_NORMAL);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_recover_site, 0x808000u);
        EXPECT_EQ(g_recover_target, c.target);
        EXPECT_EQ(g_runs, c.runs) << std::hex << c.target;
        EXPECT_EQ(g_seen_stack, c.stack_seen) << std::hex << c.target;
        if (c.runs == 0) {
            // A declined recovery leaves S at the miss stack.
            EXPECT_EQ(cpu_.S, 0x01F0);
        }
    }
}

// Each call to recurse raises this, so it ends at the deepest activation that was allowed to run.
int g_depth_reached;
RecompReturn recurse(CpuState *cpu) {
    ++g_depth_reached;
    // Each activation dispatches itself again, with its own miss stack.
    return cpu_dispatch_pc_from(cpu, 0x80D000, static_cast<uint16>(0x0100 + g_depth_reached), 0x80D004);
}

// Twenty-four activations of 80:D000 nest and run. The 25th, passed miss stack 0x0100 + 24, is
// refused with a recursion-limit error event, and S is set to that miss stack. Each activation
// then returns normally up the chain.
TEST_F(DispatchTest, TwentyFourLiveActivationsOfOneTargetRunAndTheTwentyFifthIsRefused) {
    g_qv_runner_event_mask = QV_EVENT_MASK_ERROR;
    add_body(0x80D000, recurse);
    g_depth_reached = 0;
    cpu_.S = 0x01FF;
    EXPECT_EQ(cpu_dispatch_pc_from(&cpu_, 0x80D000, 0x01FF, 0xFFFFFF), RECOMP_RETURN_NORMAL);
    EXPECT_EQ(g_depth_reached, 24);
    EXPECT_EQ(cpu_.S, 0x0100 + 24) << "the refused dispatch put back its own miss stack";
    std::vector<QvRunnerEvent> ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].error_code, QV_RUNNER_ERROR_DISPATCH_RECURSION_LIMIT);
    EXPECT_EQ(ev[0].pc24, 0x80D000u);
    EXPECT_EQ(ev[0].source_pc24, 0x80D004u);
    EXPECT_STREQ(ev[0].label, "dispatch-recursion-limit");
    // The depth stack unwound: the same target runs again.
    g_depth_reached = 0;
    cpu_dispatch_pc_from(&cpu_, 0x80D000, 0x01FF, 0xFFFFFF);
    EXPECT_EQ(g_depth_reached, 24);
}

// g_level is the current nesting level, and g_deepest is the largest level seen.
int g_level;
int g_deepest;
// Levels 1 to 255 dispatch 90:8000 + level, which together with the first call makes 256 distinct
// targets. Levels 256 to 289 dispatch 90:F000 34 times, giving 290 levels in all.
RecompReturn deep(CpuState *cpu) {
    int level = ++g_level;
    g_deepest = level > g_deepest ? level : g_deepest;
    // 256 distinct targets fill the depth stack; past it the same target is entered 34 times more.
    if (level < 290) {
        uint32 next = level < 256 ? 0x908000u + level : 0x90F000u;
        cpu_dispatch_pc(cpu, next, 0x01FF);
    }
    --g_level;
    return RECOMP_RETURN_NORMAL;
}

// Once 256 distinct activations fill the depth stack, further activations are not recorded. So 34
// nested entries of 90:F000 run without the 24-entry limit and without an error event.
TEST_F(DispatchTest, PastAFullDepthStackActivationsRunUnrecordedAndUnlimited) {
    g_qv_runner_event_mask = QV_EVENT_MASK_ERROR;
    for (uint32 i = 0; i < 256; ++i) {
        RecompDispatchEntry e{};
        e.pc24 = 0x908000u + i;
        for (RecompFunction &v : e.variant) v = deep;
        table_.push_back(e);
    }
    RecompDispatchEntry last{};
    last.pc24 = 0x90F000;
    for (RecompFunction &v : last.variant) v = deep;
    table_.push_back(last);
    publish_table();
    g_level = 0;
    g_deepest = 0;
    EXPECT_EQ(cpu_dispatch_pc(&cpu_, 0x908000, 0x01FF), RECOMP_RETURN_NORMAL);
    EXPECT_EQ(g_deepest, 290);
    EXPECT_EQ(g_minihost.event_count, 0u) << "no re-entry refusal for unrecorded activations";
    // The depth stack unwound completely: entered from a shallow stack, the same target runs 24 times and
    // the 25th is refused.
    g_level = 255;
    g_deepest = 0;
    EXPECT_EQ(cpu_dispatch_pc(&cpu_, 0x90F000, 0x01FF), RECOMP_RETURN_NORMAL);
    EXPECT_EQ(g_deepest, 255 + 24);
    EXPECT_EQ(g_minihost.event_count, 1u);
}

// Each body appends its bank shifted up 16 bits here, and the final body also ORs in its S.
std::vector<uint32> g_tail_targets;
RecompReturn tail_to_next(CpuState *cpu) {
    g_tail_targets.push_back(static_cast<uint32>(cpu->PB) << 16);
    // The body at 82:E000 sees S=0x01FF rather than the 0x01F8 passed here. The event for that
    // pass names 81:E000, given as the third argument, as its source.
    cpu_tailcall_request(0x82E000, 0x01F8, 0x81E000);
    return RECOMP_RETURN_TAILCALL;
}
RecompReturn tail_end(CpuState *cpu) {
    g_tail_targets.push_back(static_cast<uint32>(cpu->PB) << 16 | cpu->S);
    return RECOMP_RETURN_NORMAL;
}

TEST_F(DispatchTest, RunsTailCallsUnlessAPairedTailOwnerWaitsForThem) {
    add_body(0x81E000, tail_to_next);
    add_body(0x82E000, tail_end);
    g_qv_runner_event_mask = QV_EVENT_MASK_DYNAMIC_DISPATCH;
    g_tail_targets.clear();
    EXPECT_EQ(cpu_dispatch_pc(&cpu_, 0x81E000, 0x01FF), RECOMP_RETURN_NORMAL);
    EXPECT_EQ(g_tail_targets, (std::vector<uint32>{0x810000, 0x8201FF}));
    std::vector<QvRunnerEvent> ev = events();
    ASSERT_EQ(ev.size(), 2u) << "each pass of the trampoline has its own event";
    EXPECT_EQ(ev[1].pc24, 0x82E000u);
    EXPECT_EQ(ev[1].source_pc24, 0x81E000u);

    // With a paired tail owner registered, only the first body runs, and the dispatch returns
    // RECOMP_RETURN_TAILCALL instead of running the requested call itself.
    PairedTailDriver owner{};
    g_qv_paired_tail_owner = &owner;
    g_tail_targets.clear();
    EXPECT_EQ(cpu_dispatch_pc(&cpu_, 0x81E000, 0x01FF), RECOMP_RETURN_TAILCALL);
    EXPECT_EQ(g_tail_targets.size(), 1u);
    g_qv_paired_tail_owner = nullptr;
}

// A missing body is reported only when its hit count is a power of sixteen: 1, 16 and 256 appear,
// while 2 and 17 do not. Counts are keyed by site and target, and the site's bits above 24 are
// ignored, as the lookup with 0xFF808000 shows.
TEST_F(DispatchTest, MissingBodyIsReportedAtPowersOfSixteenHits) {
    RecompStackPush("caller");
    cpu_.S = 0x01F7;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 256; ++i) cpu_dispatch_pc_from(&cpu_, 0x80F000, 0x01F7, 0x808000);
    std::string out = testing::internal::GetCapturedStderr();
    const std::string first =
        "[dispatch-missing] caller site=$808000 target=$80F000 M1X1 S=$01F7 frame=0 has no generated body "
        "(hits=1).\n"
        "[dispatch-missing] A repeated hit usually means a data-driven script handler is being skipped; run "
        "dispatch-census and regenerate after adding or learning the target.\n";
    EXPECT_EQ(out.substr(0, first.size()), first);
    EXPECT_NE(out.find("(hits=16)"), std::string::npos);
    EXPECT_NE(out.find("(hits=256)"), std::string::npos);
    EXPECT_EQ(out.find("(hits=2)"), std::string::npos);
    EXPECT_EQ(out.find("(hits=17)"), std::string::npos);
    EXPECT_EQ(cpu_dispatch_missing_warning_hits(0xFF808000, 0x80F000), 256u);
    EXPECT_EQ(cpu_dispatch_missing_warning_count(), 1u);
}

// A source that is an RTS or a target that is an RTL produces no report and no entry in the
// warning table.
TEST_F(DispatchTest, NoMissingBodyReportAroundReturns) {
    set_rom(0x808000, {0x60});  // the source is an RTS
    set_rom(0x80F100, {0x6B});  // the target is an RTL
    testing::internal::CaptureStderr();
    cpu_dispatch_pc_from(&cpu_, 0x80F000, 0x01FF, 0x808000);
    cpu_dispatch_pc_from(&cpu_, 0x80F100, 0x01FF, 0x808001);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(cpu_dispatch_missing_warning_count(), 0u);
}

// The warning table holds 256 keys. A 257th key is neither counted nor reported. The first key,
// already hit once, reaches 16 hits after 15 more and is reported. A diagnostic reset empties the
// table.
TEST_F(DispatchTest, FullWarningTableLeavesNewKeysUnreportedAndKnownKeysCounting) {
    testing::internal::CaptureStderr();
    for (uint32 i = 0; i < 256; ++i) cpu_dispatch_pc_from(&cpu_, 0x80F000 + i, 0x01FF, 0x808000);
    cpu_dispatch_pc_from(&cpu_, 0x80F800, 0x01FF, 0x808000);
    for (int i = 0; i < 15; ++i) cpu_dispatch_pc_from(&cpu_, 0x80F000, 0x01FF, 0x808000);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cpu_dispatch_missing_warning_count(), 256u);
    EXPECT_EQ(cpu_dispatch_missing_warning_hits(0x808000, 0x80F800), 0u);
    EXPECT_EQ(out.find("target=$80F800"), std::string::npos);
    EXPECT_NE(out.find("target=$80F000 M1X1 S=$01FF frame=0 has no generated body (hits=16)"),
              std::string::npos);
    cpu_dispatch_diagnostic_reset();
    EXPECT_EQ(cpu_dispatch_missing_warning_count(), 0u);
    EXPECT_EQ(cpu_dispatch_missing_warning_hits(0x808000, 0x80F000), 0u);
}

// Switches read once per process: each case runs in a fresh process.
class DispatchSwitchDeathTest : public DispatchTest {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        DispatchTest::SetUp();
    }
};

// An empty value is enough to silence the report: nothing is counted and nothing is printed.
TEST_F(DispatchSwitchDeathTest, EmptyNoMissingWarningVariableSilencesTheReport) {
    EXPECT_EXIT(
        {
            setenv("QUORVELIND_NO_DISPATCH_MISSING_WARNING", "", 1);
            cpu_dispatch_pc_from(&cpu_, 0x80F000, 0x01FF, 0x808000);
            fprintf(stderr, "count=%u\n", cpu_dispatch_missing_warning_count());
            exit(0);
        },
        testing::ExitedWithCode(0), "^count=0\n$");
}

// The variable is read at the first miss and kept. Setting it afterwards does not silence the
// second miss, so both misses are counted.
TEST_F(DispatchSwitchDeathTest, MissingWarningVariableIsReadOnceAndKept) {
    EXPECT_EXIT(
        {
            cpu_dispatch_pc_from(&cpu_, 0x80F000, 0x01FF, 0x808000);
            setenv("QUORVELIND_NO_DISPATCH_MISSING_WARNING", "1", 1);
            cpu_dispatch_pc_from(&cpu_, 0x80F001, 0x01FF, 0x808000);
            fprintf(stderr, "count=%u\n", cpu_dispatch_missing_warning_count());
            exit(0);
        },
        testing::ExitedWithCode(0), "target=\\$80F001.*count=2\n$");
}

// With the log on, the word at 7E:1234 + 0x0010 is read low byte first, giving 0xABCD. The site is
// printed with only its low 24 bits, and the flags come from the CpuState.
TEST_F(DispatchSwitchDeathTest, IndirectLogReadsTheTableWordOnlyWhenOn) {
    EXPECT_EXIT(
        {
            setenv("QUORVELIND_INDIRECT_LOG", "", 1);
            work_ram_[0x1234 + 0x0010] = 0xCD;
            work_ram_[0x1234 + 0x0011] = 0xAB;
            cpu_.m_flag = 0;
            qv_indirect_suppressed_log(&cpu_, 0x01808123, 0x7E, 0x1234, 0x0010);
            exit(0);
        },
        testing::ExitedWithCode(0),
        "^\\[indirlog\\] site=\\$808123 table=\\$7E:1234 X=\\$0010 target=\\$ABCD m=0 x=1\n$");
    // In a process where the switch is absent, even a table in the register range at 00:2100 is
    // not read, so the register call count does not move.
    EXPECT_EXIT(
        {
            uint64 before = g_minihost.register_call_count;
            qv_indirect_suppressed_log(&cpu_, 0x808123, 0x00, 0x2100, 0x0000);
            fprintf(stderr, "reads=%llu\n",
                    static_cast<unsigned long long>(g_minihost.register_call_count - before));
            exit(0);
        },
        testing::ExitedWithCode(0), "^reads=0\n$");
}

}  // namespace
