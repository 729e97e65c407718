// Width and stack mismatch reports, the name trap, the garbage-variant trap and the deduplicated
// warnings of unresolved sites.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/diag_internal.h"
#include "quorvelind/runner/events.h"
#include "snes/snes.h"

using namespace quorvelind;

extern "C" {
// Process-wide switches with C linkage, zero until something sets them; nothing in this file reads
// them.
int g_qv_entry_mx_check_enabled;
int g_qv_exit_mx_check_enabled;
int g_qv_exit_stack_check_enabled;
int g_qv_call_mx_check_enabled;
int g_qv_mx_history_enabled;
// Substring that qv_entry_trap_function looks for in function names; while it is null the trap
// never fires.
const char *g_qv_trap_function;
}

namespace {

// One reported occurrence. The meaning of second depends on the table: the index value for
// dispatch-oob, a trap kind (plus widths) for the trap table, a function-name hash for garbage
// variants.
struct WarningKey {
    uint32 first;
    uint32 second;
};

// A family remembers at most 256 reported keys.
struct WarningTable {
    WarningKey keys[256];
    // Number of used slots in keys. Only the first count entries are searched, so setting it to
    // zero forgets every key.
    unsigned count;

    // Linear scan, so its cost grows with count, up to 256 comparisons.
    bool contains(uint32 first, uint32 second) const {
        for (unsigned i = 0; i < count; ++i)
            if (keys[i].first == first && keys[i].second == second) return true;
        return false;
    }
    bool full() const { return count >= 256; }
    // Writes without a capacity check, so every caller here tests full() first.
    void add(uint32 first, uint32 second) { keys[count++] = WarningKey{first, second}; }
};

// Kinds of the trap table's second word.
enum : uint32 {
    // The kind keeps the families that share g_trap_warning apart, so one address can be reported
    // once as a stub miss and again as an unresolved goto.
    kTrapIndirectUnresolved = 0,
    kTrapUnresolvedStub = 1,
    kTrapUnresolvedGoto = 2,
    // Bit 4 marks the family and leaves bits 1 and 0 for the requested M and X: M1X0 becomes 0x12.
    kTrapMissingMxVariant = 0x10,
};

}  // namespace

// Zero-initialized statics, so every table starts empty.
static WarningTable g_oob_warning;
static WarningTable g_trap_warning;
static WarningTable g_garbage_warning;
// Makes the name trap one-shot until qv_diagnostic_reset clears it.
static bool g_trapfn_fired;

// Tests presence only, so a variable set to "0" or to an empty value still switches its behaviour
// on.
static bool env_present(const char *name) {
    return getenv(name) != nullptr;
}

// Masks pc24 to 24 bits and prints only the low bit of each width flag; a null name prints as "?".
void quorvelind::print_cpu(const char *tag, const CpuState *cpu, const char *function_name, uint32 pc24) {
    fprintf(stderr, "[%s] %s $%06X A=%04X X=%04X Y=%04X S=%04X DB=%02X PB=%02X M=%u Xf=%u frame=%d\n", tag,
            function_name != nullptr ? function_name : "?", pc24 & 0xFFFFFF, cpu->A, cpu->X, cpu->Y, cpu->S,
            cpu->DB, cpu->PB, cpu->m_flag & 1u, cpu->x_flag & 1u, snes_frame_counter);
}

// Shared by the three width checks; only the tag differs. It prints and returns, so execution goes
// on after a mismatch.
static void report_mx(const char *tag, CpuState *cpu, int expected_m, int expected_x,
                      const char *function_name, uint32 pc24) {
    print_cpu(tag, cpu, function_name, pc24);
    fprintf(stderr, "[%s] expected M%dX%d\n", tag, expected_m, expected_x);
}

extern "C" void qv_entry_mx_fail(CpuState *cpu, int expected_m, int expected_x, const char *function_name,
                                 uint32 pc24) {
    report_mx("entry-mx", cpu, expected_m, expected_x, function_name, pc24);
}

extern "C" void qv_exit_mx_fail(CpuState *cpu, int expected_m, int expected_x, const char *function_name,
                                uint32 pc24) {
    report_mx("exit-mx", cpu, expected_m, expected_x, function_name, pc24);
}

extern "C" void qv_call_mx_fail(CpuState *cpu, int expected_m, int expected_x, const char *function_name,
                                uint32 pc24) {
    report_mx("call-mx", cpu, expected_m, expected_x, function_name, pc24);
}

// delta is the 32-bit difference cast to signed: entry $01FD and return $01FB give -2, entry $01F0
// and return $01F2 give +2.
extern "C" void qv_exit_s_fail(CpuState *cpu, uint32 entry_stack, uint32 return_stack,
                               const char *function_name, uint32 pc24) {
    print_cpu("exit-stack", cpu, function_name, pc24);
    fprintf(stderr, "[exit-stack] entry=%04X return=%04X delta=%d\n", entry_stack & 0xFFFF,
            return_stack & 0xFFFF, (int)(int32)(return_stack - entry_stack));
}

extern "C" void qv_entry_trap_function(CpuState *cpu, const char *function_name, uint32 pc24) {
    // The null checks come before strstr, which must not receive a null pointer.
    if (function_name == nullptr || g_trapfn_fired || g_qv_trap_function == nullptr) return;
    // A substring match, so a trap name of "Init" also fires on "ResetInit". The first function
    // that matches wins, and later matches are ignored.
    if (strstr(function_name, g_qv_trap_function) == nullptr) return;
    g_trapfn_fired = true;
    print_cpu("trapfn", cpu, function_name, pc24);
    // The stack dump follows the CPU line, so both land together on standard error.
    RecompStackDump();
}

// 32-bit FNV-1a over the name's bytes. A null name hashes to 0.
static uint32 string_hash(const char *text) {
    if (text == nullptr) return 0;
    uint32 hash = 0x811C9DC5u;
    for (const unsigned char *p = (const unsigned char *)text; *p != 0; ++p) hash = (hash ^ *p) * 16777619u;
    return hash;
}

extern "C" void qv_garbage_variant_trap(CpuState *cpu, const char *function_name, uint32 pc24) {
    uint32 hash = string_hash(function_name);
    // Tracing comes before the suppression switch and the dedup, so an active trace records every
    // occurrence, even repeated or suppressed ones.
    if (qv_trace_active()) qv_trace_garbage(pc24, function_name, cpu->m_flag & 1, cpu->x_flag & 1);
    if (env_present("QUORVELIND_NO_GARBAGE_WARNING")) return;
    // The key pairs the address with the name hash, so the same address reached under two function
    // names is reported twice.
    uint32 key = pc24 & 0xFFFFFF;
    if (g_garbage_warning.contains(key, hash)) return;
    // Unlike the other families, a full table keeps reporting: a garbage variant is never harmless.
    if (!g_garbage_warning.full()) g_garbage_warning.add(key, hash);
    // After the table fills, any key not stored is printed on every occurrence, because contains()
    // never finds it.
    print_cpu("garbage-variant", cpu, function_name, pc24);
    // Aborting only after the report makes the CPU line the last output before the process stops.
    if (env_present("QUORVELIND_GARBAGE_ABORT")) abort();
}

// True when the key is new and was remembered, so the caller reports it.
static bool remember_new_key(WarningTable &table, uint32 first, uint32 second) {
    // For these families, a full table drops every new key silently, unlike the garbage-variant
    // table.
    if (table.contains(first, second) || table.full()) return false;
    table.add(first, second);
    return true;
}

// The index value is part of the key, so each distinct out-of-range index at a site is reported
// once. Every path returns RECOMP_RETURN_NORMAL, so the caller carries on after the warning.
extern "C" RecompReturn qv_dispatch_oob_warn(CpuState *cpu, uint32 site_pc24, uint16 index_value) {
    if (env_present("QUORVELIND_NO_OOB_WARNING")) return RECOMP_RETURN_NORMAL;
    uint32 site = site_pc24 & 0xFFFFFF;
    if (!remember_new_key(g_oob_warning, site, index_value)) return RECOMP_RETURN_NORMAL;
    // The dispatching function is not passed in, so the report names g_last_recomp_func and prints
    // the site as the PC.
    print_cpu("dispatch-oob", cpu, g_last_recomp_func, site);
    fprintf(stderr,
            "[dispatch-oob] index=%u is outside the table declared for this site.\n"
            "[dispatch-oob] Check the COUNT and tables: base on the indirect_dispatch directive for $%06X.\n",
            (unsigned)index_value, site);
    return RECOMP_RETURN_NORMAL;
}

extern "C" RecompReturn qv_unresolved_indirect_jump(CpuState *cpu, uint32 site_pc24) {
    uint32 site = site_pc24 & 0xFFFFFF;
    if (!remember_new_key(g_trap_warning, site, kTrapIndirectUnresolved)) return RECOMP_RETURN_NORMAL;
    print_cpu("indirect-unresolved", cpu, g_last_recomp_func, site);
    fprintf(stderr,
            "[indirect-unresolved] $%06X is an indirect jump with no resolved target set.\n"
            "[indirect-unresolved] If the targets are a static table, declare it with indirect_dispatch or "
            "rts_dispatch. If they come from data the game interprets at run time, route the site with "
            "hle_dispatch and resolve it in the game layer.\n",
            site);
    return RECOMP_RETURN_NORMAL;
}

// Keyed by the target, not the caller, so many callers of one missing body produce a single
// report.
extern "C" RecompReturn qv_unresolved_stub_warn(CpuState *cpu, uint32 target_pc24,
                                                const char *function_name) {
    uint32 target = target_pc24 & 0xFFFFFF;
    if (!remember_new_key(g_trap_warning, target, kTrapUnresolvedStub)) return RECOMP_RETURN_NORMAL;
    print_cpu("unresolved-stub", cpu, function_name, target);
    fprintf(stderr,
            "[unresolved-stub] called $%06X, which has no generated body.\n"
            "[unresolved-stub] A target below $8000 or past the image is outside the static LoROM code "
            "domain. It often means data was decoded as code, so check the caller's M/X widths and "
            "data_region coverage. If the game intentionally executes RAM or generated code, route that site "
            "through an HLE. A target inside data_region is intentionally not code; any other valid ROM "
            "target means its bank is absent from the cfg set.\n",
            target);
    return RECOMP_RETURN_NORMAL;
}

extern "C" RecompReturn qv_missing_mx_variant_warn(CpuState *cpu, uint32 target_pc24, uint8 requested_m,
                                                   uint8 requested_x, const char *function_name) {
    uint32 target = target_pc24 & 0xFFFFFF;
    unsigned m = requested_m & 1u;
    unsigned x = requested_x & 1u;
    // For example, M1X1 at $80A000 is stored as ($80A000, 0x13), and M0X1 at the same target is a
    // separate key, 0x11.
    if (!remember_new_key(g_trap_warning, target, kTrapMissingMxVariant | m << 1 | x))
        return RECOMP_RETURN_NORMAL;
    print_cpu("missing-mx-variant", cpu, function_name, target);
    fprintf(
        stderr,
        "[missing-mx-variant] $%06X was entered with M%uX%u, but that exact generated body was pruned and "
        "no equivalent survivor was proved.\n"
        "[missing-mx-variant] The recompiler refused to execute a different-width decode. Preserve the "
        "exact entry variant or improve the static M/X proof.\n",
        target, m, x);
    return RECOMP_RETURN_NORMAL;
}

// Keyed by the source only: one source that jumps to several unknown targets is reported only for
// the first target.
extern "C" RecompReturn qv_unresolved_goto_warn(CpuState *cpu, uint32 source_pc24, uint32 target_pc24,
                                                const char *function_name, const char *target_label) {
    uint32 source = source_pc24 & 0xFFFFFF;
    // The target is not part of the key; the second word is only the kind.
    if (!remember_new_key(g_trap_warning, source, kTrapUnresolvedGoto)) return RECOMP_RETURN_NORMAL;
    print_cpu("unresolved-goto", cpu, function_name, source);
    fprintf(stderr,
            "[unresolved-goto] $%06X jumps to $%06X (%s), which is not a block in this function and has no "
            "entry of its own.\n"
            "[unresolved-goto] Declare the target with func, or bound the current function with end: so the "
            "jump becomes a tail call.\n",
            source, target_pc24 & 0xFFFFFF, target_label != nullptr ? target_label : "unknown");
    return RECOMP_RETURN_NORMAL;
}

extern "C" void qv_diagnostic_reset() {
    mx_history_reset();
    xtrace_reset();
    // Clearing the counts is enough, because contains() never looks past count.
    g_oob_warning.count = 0;
    g_trap_warning.count = 0;
    g_trapfn_fired = false;
    strace_reset();
}

// Number of distinct keys in the shared trap table, never more than 256; resets to zero with
// qv_diagnostic_reset.
extern "C" unsigned qv_diagnostic_trap_warning_count() {
    return g_trap_warning.count;
}
