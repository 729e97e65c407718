// Width and stack reports, the width history, the name trap, the garbage-variant trap and the
// deduplicated warnings, checked on what they write to standard error.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/diag_internal.h"
#include "core/execution_internal.h"
#include "quorvelind/game/generated_support.h"
#include "quorvelind/game/trace.h"
#include "quorvelind/runner/events.h"
#include "snes/snes.h"
#include "stderr_and_child.h"

using namespace quorvelind;

namespace {

using qvtest::capture_stderr;
using qvtest::run_in_child;

// Zeroed first so every field has a fixed value, including those the CPU line does not print;
// cpu_line below hard-codes what this block prints.
CpuState sample_cpu() {
    CpuState cpu;
    memset(&cpu, 0, sizeof cpu);
    cpu.A = 0x1234;
    cpu.X = 0x0056;
    cpu.Y = 0xABCD;
    cpu.S = 0x01F7;
    cpu.DB = 0x7E;
    cpu.PB = 0x80;
    cpu.m_flag = 3;  // printed as & 1
    cpu.x_flag = 0;
    return cpu;
}

// The CPU line of sample_cpu at frame 42.
std::string cpu_line(const std::string &tag, const std::string &name, const std::string &pc) {
    // Tag and name in brackets, the PC as given, then the registers of sample_cpu at fixed widths;
    // frame=42 matches the counter SetUp sets.
    return "[" + tag + "] " + name + " $" + pc +
           " A=1234 X=0056 Y=ABCD S=01F7 DB=7E PB=80 M=1 Xf=0 frame=42\n";
}

// Each test starts from cleared diagnostic tables, with the history switch off, no name trap, and
// the frame counter at 42.
class DiagChecks : public ::testing::Test {
  protected:
    void SetUp() override {
        // qv_diagnostic_reset empties the width history and the warning table; the garbage-variant
        // table is not cleared by it, which is why those tests run in child processes.
        qv_diagnostic_reset();
        snes_frame_counter = 42;
        g_qv_mx_history_enabled = 0;
        g_qv_trap_function = nullptr;
        clear_execution_context();
        RecompStackPop();
    }
    // Puts back the globals the tests change, so the tests outside this fixture, and the children
    // they fork, start with them unset.
    void TearDown() override {
        g_qv_trap_function = nullptr;
        g_qv_mx_history_enabled = 0;
        snes_frame_counter = 0;
    }
    CpuState cpu = sample_cpu();
};

// Each case passes m=0, x=1, printed as M0X1; the 0xFF top byte of the PC is dropped, leaving
// $808000.
TEST_F(DiagChecks, MismatchReportsWriteCpuLineThenTheirOwn) {
    using Report = void (*)(CpuState *, int, int, const char *, uint32);
    struct Case {
        const char *tag;
        Report report;
    } cases[] = {{"entry-mx", qv_entry_mx_fail}, {"exit-mx", qv_exit_mx_fail}, {"call-mx", qv_call_mx_fail}};
    for (const Case &c : cases) {
        std::string err = capture_stderr([&] { c.report(&cpu, 0, 1, "fn_808000", 0xFF808000); });
        EXPECT_EQ(err, cpu_line(c.tag, "fn_808000", "808000") + "[" + c.tag + "] expected M0X1\n");
    }
    // A null name prints as ?, and delta is return minus entry: 0x01F5 - 0x01F9 = -4.
    std::string err = capture_stderr([&] { qv_exit_s_fail(&cpu, 0x01F9, 0x01F5, nullptr, 0x018123); });
    EXPECT_EQ(err, cpu_line("exit-stack", "?", "018123") + "[exit-stack] entry=01F9 return=01F5 delta=-4\n");
}

// --- Width history -----------------------------------------------------------------------------------

TEST_F(DiagChecks, SettledAddressEnteredWithOtherWidthsWarnsOnce) {
    // 64 recordings of one combination settle the address; the first new combination then warns,
    // naming the settled one, and a further new one stays silent because each address warns once.
    for (int i = 0; i < 64; ++i) qv_mx_history_record(0x808000, 1, 1);
    std::string err = capture_stderr([] { qv_mx_history_record(0x808000, 0, 1); });
    EXPECT_EQ(err, "[mxhist] $808000 changed from M1X1 to M0X1 at frame 42\n");
    EXPECT_EQ(capture_stderr([] { qv_mx_history_record(0x808000, 0, 0); }), "");
    // Counts are kept per combination and keep growing after the warning.
    EXPECT_EQ(qv_mx_history_count(0x808000, 1, 1), 64u);
    EXPECT_EQ(qv_mx_history_count(0x808000, 0, 1), 1u);
    EXPECT_EQ(qv_mx_history_count(0x808000, 0, 0), 1u);
}

// The history keeps one count per combination at index m*2 + x, as the dump columns show (M0X0,
// M0X1, M1X0, M1X1); a new combination on a settled address warns against the largest count, and
// on a tie against the lower index.
TEST_F(DiagChecks, HistoryWarningCases) {
    struct Entries {
        int m, x, count;
    };
    struct Case {
        const char *what;
        Entries first, second;  // recorded interleaved, so neither warns while both grow
        int new_m, new_x;
        const char *expected;
    } cases[] = {
        {"63 entries are not settled", {1, 1, 63}, {0, 0, 0}, 0, 0, ""},
        {"repeat of a known combination is silent", {1, 1, 100}, {0, 0, 0}, 1, 1, ""},
        {"tie names the lower index",
         {1, 0, 70},
         {0, 1, 70},
         1,
         1,
         "[mxhist] $018000 changed from M0X1 to M1X1 at frame 42\n"},
        {"larger count wins over lower index",
         {0, 0, 64},
         {1, 0, 65},
         1,
         1,
         "[mxhist] $018000 changed from M1X0 to M1X1 at frame 42\n"},
        {"widths are taken from bit 0",
         {1, 1, 64},
         {0, 0, 0},
         2,
         3,
         "[mxhist] $018000 changed from M1X1 to M0X1 at frame 42\n"},
    };
    // Tie case traced: M1X0 is index 2 and M0X1 is index 1, both at 70, so M0X1 is named; at 64
    // against 65, M1X0 wins even though M0X0 has index 0.
    for (const Case &c : cases) {
        // Each case starts from an empty history, so counts from the previous case cannot settle
        // this one.
        qv_diagnostic_reset();
        std::string early = capture_stderr([&] {
            // Runs until the larger of the two counts is reached, alternating calls while both are
            // still below their counts.
            for (int i = 0; i < c.first.count || i < c.second.count; ++i) {
                if (i < c.first.count) qv_mx_history_record(0x018000, c.first.m, c.first.x);
                if (i < c.second.count) qv_mx_history_record(0x018000, c.second.m, c.second.x);
            }
        });
        // Nothing may be reported while the counts grow, since both combinations are seen before
        // either reaches 64.
        EXPECT_EQ(early, "") << c.what;
        EXPECT_EQ(capture_stderr([&] { qv_mx_history_record(0x018000, c.new_m, c.new_x); }), c.expected)
            << c.what;
    }
}

TEST_F(DiagChecks, AddressZeroKeepsItsOwnSlot) {
    // 0x001000 hashes to the same home slot as 0x000000; address 0 must not look like a free slot.
    qv_mx_history_record(0x000000, 1, 1);
    qv_mx_history_record(0x001000, 1, 1);
    qv_mx_history_record(0x000000, 1, 1);
    // Address 0 got a slot of its own: two hits for 0 and one for 0x001000.
    EXPECT_EQ(qv_mx_history_count(0x000000, 1, 1), 2u);
    EXPECT_EQ(qv_mx_history_count(0x001000, 1, 1), 1u);
    // Dump columns are counts for M0X0, M0X1, M1X0 and M1X1; both addresses hold only M1X1.
    g_qv_mx_history_enabled = 1;
    EXPECT_EQ(capture_stderr([] { qv_mx_history_dump(); }),
              "[mxhist] 000000 0 0 0 2\n"
              "[mxhist] 001000 0 0 0 1\n");
}

// Recording and lookup both keep only the low 24 bits, so 0xFF808000 and 0x12808000 both mean
// 0x808000.
TEST_F(DiagChecks, HistoryKeysOnTwentyFourBitAddress) {
    qv_mx_history_record(0xFF808000, 0, 0);
    EXPECT_EQ(qv_mx_history_count(0x808000, 0, 0), 1u);
    EXPECT_EQ(qv_mx_history_count(0x12808000, 0, 0), 1u);
    EXPECT_EQ(qv_mx_history_count(0x808001, 0, 0), 0u);
}

// 4096 distinct addresses fill the table: a new address after that is not stored, while one
// already present still counts up.
TEST_F(DiagChecks, FullHistoryDropsNewAddresses) {
    for (uint32 i = 0; i < 4096; ++i) qv_mx_history_record(0x100000 + i, 1, 0);
    qv_mx_history_record(0x7F0000, 1, 0);
    EXPECT_EQ(qv_mx_history_count(0x7F0000, 1, 0), 0u);
    EXPECT_EQ(qv_mx_history_count(0x100FFF, 1, 0), 1u);
    qv_mx_history_record(0x100FFF, 1, 0);
    EXPECT_EQ(qv_mx_history_count(0x100FFF, 1, 0), 2u);
}

// The dump prints only with g_qv_mx_history_enabled set, and it walks slots in order, so 000002 at
// slot 866 comes before 000001 at slot 2481 even though 000002 was recorded later.
TEST_F(DiagChecks, DumpNeedsHistorySwitchAndListsSlotOrder) {
    qv_mx_history_record(0x000001, 0, 0);  // home slot 2481
    qv_mx_history_record(0x000002, 1, 1);  // home slot 866
    qv_mx_history_record(0x000002, 0, 1);
    EXPECT_EQ(capture_stderr([] { qv_mx_history_dump(); }), "");
    g_qv_mx_history_enabled = 1;
    EXPECT_EQ(capture_stderr([] { qv_mx_history_dump(); }),
              "[mxhist] 000002 0 1 0 1\n"
              "[mxhist] 000001 1 0 0 0\n");
    // After reset the table is empty, and the dump prints nothing even with the switch on.
    qv_diagnostic_reset();
    EXPECT_EQ(capture_stderr([] { qv_mx_history_dump(); }), "");
}

// --- Name trap ---------------------------------------------------------------------------------------

TEST_F(DiagChecks, NameTrapFiresOnceOnSubstringWithStackDumpUntilReset) {
    // Pushed bottom first; the dump lists the top as [0].
    RecompStackPush("game_main");
    RecompStackPush("update_enemies");
    // The trap matches any function name that contains this text.
    g_qv_trap_function = "enem";
    EXPECT_EQ(capture_stderr([&] { qv_entry_trap_function(&cpu, "draw_hud", 0x808000); }), "");
    // A null name never matches.
    EXPECT_EQ(capture_stderr([&] { qv_entry_trap_function(&cpu, nullptr, 0x808000); }), "");
    std::string err = capture_stderr([&] { qv_entry_trap_function(&cpu, "update_enemies", 0x81A000); });
    EXPECT_EQ(err, cpu_line("trapfn", "update_enemies", "81A000") +
                       "Recomp call stack (2 deep):\n  [0] update_enemies\n  [1] game_main\n");
    // The trap fires once; the same name stays silent until qv_diagnostic_reset, after which any
    // matching name fires again.
    EXPECT_EQ(capture_stderr([&] { qv_entry_trap_function(&cpu, "update_enemies", 0x81A000); }), "");
    qv_diagnostic_reset();
    EXPECT_NE(capture_stderr([&] { qv_entry_trap_function(&cpu, "spawn_enemy", 0x81B000); }), "");
    g_qv_trap_function = nullptr;
    qv_diagnostic_reset();
    // With no trap text set, nothing is reported.
    EXPECT_EQ(capture_stderr([&] { qv_entry_trap_function(&cpu, "spawn_enemy", 0x81B000); }), "");
}

// --- Deduplicated warnings ---------------------------------------------------------------------------

TEST_F(DiagChecks, WarningsWriteTheirTextsOnceAndAnswerNormal) {
    // dispatch-oob and indirect-unresolved take their name from the top of this stack; the others
    // print the name they are given.
    RecompStackPush("caller_fn");
    struct Case {
        const char *what;
        RecompReturn (*warn)(CpuState *);
        std::string expected;
    } cases[] = {
        {"out-of-range index", [](CpuState *c) { return qv_dispatch_oob_warn(c, 0xFF80A000, 300); },
         cpu_line("dispatch-oob", "caller_fn", "80A000") +
             "[dispatch-oob] index=300 is outside the table declared for this site.\n"
             "[dispatch-oob] Check the COUNT and tables: base on the indirect_dispatch directive for "
             "$80A000.\n"},
        {"unresolved indirect jump", [](CpuState *c) { return qv_unresolved_indirect_jump(c, 0x80B000); },
         cpu_line("indirect-unresolved", "caller_fn", "80B000") +
             "[indirect-unresolved] $80B000 is an indirect jump with no resolved target set.\n"
             "[indirect-unresolved] If the targets are a static table, declare it with indirect_dispatch or "
             "rts_dispatch. If they come from data the game interprets at run time, route the site with "
             "hle_dispatch and resolve it in the game layer.\n"},
        {"call without body", [](CpuState *c) { return qv_unresolved_stub_warn(c, 0x7E2000, "ram_code"); },
         cpu_line("unresolved-stub", "ram_code", "7E2000") +
             "[unresolved-stub] called $7E2000, which has no generated body.\n"
             "[unresolved-stub] A target below $8000 or past the image is outside the static LoROM code "
             "domain. It often means data was decoded as code, so check the caller's M/X widths and "
             "data_region coverage. If the game intentionally executes RAM or generated code, route that "
             "site through an HLE. A target inside data_region is intentionally not code; any other valid "
             "ROM target means its bank is absent from the cfg set.\n"},
        {"pruned width variant",
         [](CpuState *c) { return qv_missing_mx_variant_warn(c, 0x80C000, 3, 0, "fn_80C000"); },
         cpu_line("missing-mx-variant", "fn_80C000", "80C000") +
             "[missing-mx-variant] $80C000 was entered with M1X0, but that exact generated body was pruned "
             "and no equivalent survivor was proved.\n"
             "[missing-mx-variant] The recompiler refused to execute a different-width decode. Preserve the "
             "exact entry variant or improve the static M/X proof.\n"},
        {"unresolved goto with null label",
         [](CpuState *c) { return qv_unresolved_goto_warn(c, 0x80D000, 0xFF80D100, "fn_80D000", nullptr); },
         cpu_line("unresolved-goto", "fn_80D000", "80D000") +
             "[unresolved-goto] $80D000 jumps to $80D100 (unknown), which is not a block in this function "
             "and "
             "has no entry of its own.\n"
             "[unresolved-goto] Declare the target with func, or bound the current function with end: so the "
             "jump becomes a tail call.\n"},
        {"unresolved goto with label",
         [](CpuState *c) { return qv_unresolved_goto_warn(c, 0x80E000, 0x80E100, "fn_80E000", "loop_top"); },
         cpu_line("unresolved-goto", "fn_80E000", "80E000") +
             "[unresolved-goto] $80E000 jumps to $80E100 (loop_top), which is not a block in this function "
             "and "
             "has no entry of its own.\n"
             "[unresolved-goto] Declare the target with func, or bound the current function with end: so the "
             "jump becomes a tail call.\n"},
    };
    // Widths print from bit 0, so m=3, x=0 in the pruned-variant case reads M1X0; a null goto
    // label prints as (unknown).
    for (const Case &c : cases) {
        // Set to TAILCALL beforehand so the checks prove each call wrote NORMAL.
        RecompReturn first = RECOMP_RETURN_TAILCALL, second = RECOMP_RETURN_TAILCALL;
        EXPECT_EQ(capture_stderr([&] { first = c.warn(&cpu); }), c.expected) << c.what;
        // Each key is reported once; the repeat is silent but still answers NORMAL.
        EXPECT_EQ(capture_stderr([&] { second = c.warn(&cpu); }), "") << c.what;
        EXPECT_EQ(first, RECOMP_RETURN_NORMAL) << c.what;
        EXPECT_EQ(second, RECOMP_RETURN_NORMAL) << c.what;
    }
}

// Seven calls at one address leave five keys: the kind is part of the key, and so are the widths
// of a missing-variant key, but a goto's target is not, so 0x808020 after 0x808010 adds nothing.
TEST_F(DiagChecks, TrapTableKeysIncludeTheKind) {
    std::string err = capture_stderr([&] {
        qv_unresolved_indirect_jump(&cpu, 0x808000);
        qv_unresolved_stub_warn(&cpu, 0x808000, "f");
        qv_unresolved_goto_warn(&cpu, 0x808000, 0x808010, "f", "x");
        qv_missing_mx_variant_warn(&cpu, 0x808000, 1, 1, "f");
        qv_missing_mx_variant_warn(&cpu, 0x808000, 0, 1, "f");
        qv_missing_mx_variant_warn(&cpu, 0x808000, 1, 1, "f");        // repeat
        qv_unresolved_goto_warn(&cpu, 0x808000, 0x808020, "f", "y");  // same source, other target
    });
    EXPECT_EQ(qv_diagnostic_trap_warning_count(), 5u);
    EXPECT_NE(err.find("[missing-mx-variant] $808000 was entered with M1X1"), std::string::npos);
    EXPECT_NE(err.find("[missing-mx-variant] $808000 was entered with M0X1"), std::string::npos);
    // Reset empties the table, so the same warning is written again.
    qv_diagnostic_reset();
    EXPECT_EQ(qv_diagnostic_trap_warning_count(), 0u);
    EXPECT_NE(capture_stderr([&] { qv_unresolved_indirect_jump(&cpu, 0x808000); }), "");
}

// The dispatch index is part of the key, so the first loop alone makes 256 keys and fills the
// table; after that no new key is written or counted, and the count stays at 256.
TEST_F(DiagChecks, FullWarningTableSilencesNewKeys) {
    capture_stderr([&] {
        for (uint16 i = 0; i < 256; ++i) qv_dispatch_oob_warn(&cpu, 0x808000, i);
        for (uint32 i = 0; i < 256; ++i) qv_unresolved_indirect_jump(&cpu, 0x900000 + i);
    });
    EXPECT_EQ(capture_stderr([&] { qv_dispatch_oob_warn(&cpu, 0x808000, 256); }), "");
    EXPECT_EQ(capture_stderr([&] { qv_unresolved_stub_warn(&cpu, 0x7E0000, "f"); }), "");
    EXPECT_EQ(qv_diagnostic_trap_warning_count(), 256u);
}

// The switches are read at every call, and the garbage-variant table is never cleared: children.
TEST(DiagSwitches, OobSwitchSilencesWithoutTouchingTable) {
    // Setting QUORVELIND_NO_OOB_WARNING, even to an empty value, silences the warning and keeps
    // the key out of the table.
    auto outcome = run_in_child([] {
        CpuState cpu = sample_cpu();
        qv_diagnostic_reset();
        qv_dispatch_oob_warn(&cpu, 0x808000, 1);
        setenv("QUORVELIND_NO_OOB_WARNING", "", 1);
        qv_dispatch_oob_warn(&cpu, 0x808000, 2);
        unsetenv("QUORVELIND_NO_OOB_WARNING");
        // Key 2 was not remembered while silenced, so it is reported now; key 1 still is not.
        qv_dispatch_oob_warn(&cpu, 0x808000, 2);
        qv_dispatch_oob_warn(&cpu, 0x808000, 1);
        return 0;
    });
    ASSERT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.err.find("index=1 is outside"), std::string::npos);
    EXPECT_NE(outcome.err.find("index=2 is outside"), std::string::npos);
    // find equal to rfind means each index was written exactly once.
    EXPECT_EQ(outcome.err.find("index=1 is outside"), outcome.err.rfind("index=1 is outside"));
    EXPECT_EQ(outcome.err.find("index=2 is outside"), outcome.err.rfind("index=2 is outside"));
}

// The key is the 24-bit address with the name: fn_a at 0xFF808000 and at 0x808000 is one key, fn_b
// and the null name (printed as ?) are new ones, and reset does not clear them.
TEST(DiagSwitches, GarbageVariantReportedOncePerAddressAndName) {
    auto outcome = run_in_child([] {
        CpuState cpu = sample_cpu();
        snes_frame_counter = 42;
        qv_garbage_variant_trap(&cpu, "fn_a", 0xFF808000);
        qv_garbage_variant_trap(&cpu, "fn_a", 0x808000);
        qv_garbage_variant_trap(&cpu, "fn_b", 0x808000);
        qv_diagnostic_reset();  // leaves this table alone
        qv_garbage_variant_trap(&cpu, "fn_a", 0x808000);
        qv_garbage_variant_trap(&cpu, nullptr, 0x808000);
        return 0;
    });
    ASSERT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, cpu_line("garbage-variant", "fn_a", "808000") +
                               cpu_line("garbage-variant", "fn_b", "808000") +
                               cpu_line("garbage-variant", "?", "808000"));
}

// After 256 keys the table is full: a new key is written every time because it cannot be stored,
// while a stored key such as 0x100005 stays silent.
TEST(DiagSwitches, FullGarbageTableReportsNewKeyEveryTime) {
    auto outcome = run_in_child([] {
        CpuState cpu = sample_cpu();
        snes_frame_counter = 42;
        for (uint32 i = 0; i < 256; ++i) qv_garbage_variant_trap(&cpu, "fn", 0x100000 + i);
        fputs("--full--\n", stderr);
        qv_garbage_variant_trap(&cpu, "fn", 0x200000);
        qv_garbage_variant_trap(&cpu, "fn", 0x200000);
        qv_garbage_variant_trap(&cpu, "fn", 0x100005);
        return 0;
    });
    ASSERT_EQ(outcome.status, 0);
    // 9 is the length of "--full--\n", so tail holds only what came after the table filled.
    std::string tail = outcome.err.substr(outcome.err.find("--full--\n") + 9);
    EXPECT_EQ(tail,
              cpu_line("garbage-variant", "fn", "200000") + cpu_line("garbage-variant", "fn", "200000"));
}

// While silenced, the key is not stored, so the first call after unsetting the switch reports it.
TEST(DiagSwitches, GarbageSilenceSwitchSkipsTable) {
    auto outcome = run_in_child([] {
        CpuState cpu = sample_cpu();
        snes_frame_counter = 42;
        setenv("QUORVELIND_NO_GARBAGE_WARNING", "1", 1);
        qv_garbage_variant_trap(&cpu, "fn", 0x808000);
        unsetenv("QUORVELIND_NO_GARBAGE_WARNING");
        qv_garbage_variant_trap(&cpu, "fn", 0x808000);
        return 0;
    });
    ASSERT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, cpu_line("garbage-variant", "fn", "808000"));
}

// QUORVELIND_GARBAGE_ABORT, even when empty, ends the child with SIGABRT right after the report,
// so the later line never appears and the child does not exit normally.
TEST(DiagSwitches, GarbageAbortEndsProcessRightAfterReport) {
    auto outcome = run_in_child([] {
        CpuState cpu = sample_cpu();
        setenv("QUORVELIND_GARBAGE_ABORT", "", 1);
        qv_garbage_variant_trap(&cpu, "fn", 0x808000);
        fputs("still running\n", stderr);
        return 0;
    });
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.status, SIGABRT);
    EXPECT_EQ(outcome.err.rfind("[garbage-variant] fn $808000", 0), 0u);
    EXPECT_EQ(outcome.err.find("still running"), std::string::npos);
}

// These two print m, x and the site unmasked: m=3 stays 3 and 0x1808000 keeps its top bits; a
// repeated miss is written again each time.
TEST(DiagSwitches, RtsDispatchReportsPrintRawValues) {
    CpuState cpu = sample_cpu();
    cpu.m_flag = 3;
    cpu.x_flag = 1;
    std::string err = capture_stderr([&] {
        qv_rts_dispatch_width(&cpu, 0x1808000, 0x8123);
        qv_rts_dispatch_miss(&cpu, 0x808000, 0x8123);
        qv_rts_dispatch_miss(&cpu, 0x808000, 0x8123);
    });
    EXPECT_EQ(
        err,
        "[rts_dispatch_width] site=$1808000 popped target=$8123: runtime m=3 x=1 has no decoded body -> "
        "generic return (refused wrong-width goto)\n"
        "[rts_dispatch_miss] site=$808000 popped target=$8123 (UNREGISTERED -> generic return; add to "
        "rts_dispatch) S=$01F7 m=3 x=1\n"
        "[rts_dispatch_miss] site=$808000 popped target=$8123 (UNREGISTERED -> generic return; add to "
        "rts_dispatch) S=$01F7 m=3 x=1\n");
}

}  // namespace
