// Dynamic PC dispatch: runs the generated function for a program address known only at run time,
// trampolines the tail calls it returns, limits runaway re-entry, recovers or reports misses, and
// describes every dispatch as a runner event.
#include <stdio.h>
#include <stdlib.h>

#include "core/dispatch_internal.h"
#include "core/execution_internal.h"
#include "quorvelind/game.h"
#include "quorvelind/runner/events.h"
#include "snes/snes.h"

using namespace quorvelind;

namespace {

// At most this many distinct (site, target) misses are counted; later new pairs are never
// reported.
constexpr unsigned kMissingDispatchCapacity = 256;
// Activations beyond this depth still run, but they are not recorded or counted toward the
// re-entry limit.
constexpr unsigned kDispatchDepthCapacity = 256;
// So many live activations of one target mean the emulated program is recursing without end.
constexpr unsigned kDispatchReentryLimit = 24;
// Longest chain of RTS/RTL that recover_miss follows before it gives up.
constexpr unsigned kMaxReturnHops = 8;
// All 24 bits set, so a real source at $FFFFFF cannot be told apart from no source.
constexpr uint32 kNoSource = 0xFFFFFF;
// 65816 opcodes: RTS, RTL, BRA and BRL.
constexpr uint8 kOpRts = 0x60;
constexpr uint8 kOpRtl = 0x6B;
constexpr uint8 kOpBra = 0x80;
constexpr uint8 kOpBrl = 0x82;

struct MissingDispatchWarning {
    uint32 site_pc24;
    uint32 target_pc24;
    uint32 hits;
};

MissingDispatchWarning g_missing_dispatch_warning[kMissingDispatchCapacity];
unsigned g_missing_dispatch_warning_count;

// The targets whose generated function is running now, outermost first.
uint32 g_dispatch_depth[kDispatchDepthCapacity];
unsigned g_dispatch_depth_count;

// Presence switches, read once per process: -1 until then.
int s_warning_disabled = -1;
int s_indirect_log = -1;

// Caches the presence of the variable on the first call; later changes to the environment are not
// seen.
bool switch_on(int &cached, const char *name) {
    if (cached < 0) cached = getenv(name) != nullptr ? 1 : 0;
    return cached == 1;
}

// The variant index of a dispatch entry: M1X0 gives 2, M0X1 gives 1.
unsigned width_index(const CpuState *cpu) {
    return ((cpu->m_flag & 1u) << 1) | (cpu->x_flag & 1u);
}

// Bits 16 to 23 select the bank and the low 16 bits the address inside it.
uint8 read_at(CpuState *cpu, uint32 pc24) {
    return cpu_read8(cpu, static_cast<uint8>(pc24 >> 16), static_cast<uint16>(pc24));
}

bool is_return_opcode(uint8 opcode) {
    return opcode == kOpRts || opcode == kOpRtl;
}

DispatchLookup lookup(const CpuState *cpu, uint32 target) {
    return dispatch_lookup(target, width_index(cpu));
}

// Marks a dispatch whose source instruction is RTS or RTL, meaning control is landing from a
// return rather than from a jump.
uint32 continuation_flag(CpuState *cpu, uint32 source) {
    if (source == kNoSource) return 0;
    return is_return_opcode(read_at(cpu, source)) ? QV_DISPATCH_CONTINUATION : 0;
}

__attribute__((noinline)) void emit_dispatch_event(const CpuState *cpu, uint32 target, uint32 source,
                                                   uint32 flags, const char *label) {
    QvRunnerEvent event = {};
    event.type = QV_EVENT_DYNAMIC_DISPATCH;
    // A negative frame counter is reported as 0, because the event field is unsigned.
    event.frame_counter = snes_frame_counter < 0 ? 0 : static_cast<uint64>(snes_frame_counter);
    event.flags = flags;
    event.cpu_flags = (cpu->m_flag ? QV_EVENT_CPU_FLAG_M : 0) | (cpu->x_flag ? QV_EVENT_CPU_FLAG_X : 0) |
                      (cpu->emulation ? QV_EVENT_CPU_FLAG_EMULATION : 0) |
                      (cpu->host_return_valid ? QV_EVENT_CPU_FLAG_HOST_RETURN_VALID : 0);
    event.pc24 = target & 0xFFFFFF;
    event.source_pc24 = source & 0xFFFFFF;
    event.register_x = cpu->X;
    event.stack_pointer = cpu->S;
    event.label = label;
    qv_runner_emit_event(g_snes, QV_EVENT_MASK_DYNAMIC_DISPATCH, &event);
}

bool dispatch_events_wanted() {
    return (g_qv_runner_event_mask & QV_EVENT_MASK_DYNAMIC_DISPATCH) != 0;
}
bool error_events_wanted() {
    return (g_qv_runner_event_mask & QV_EVENT_MASK_ERROR) != 0;
}

// 1, 16, 256, ... 16^7: the hit counts at which a known miss is reported again.
bool missing_dispatch_milestone(uint32 hits) {
    while (hits >= 2 && hits % 16 == 0) hits /= 16;
    // Divides out factors of 16 and keeps only exact powers: 256 becomes 16 and then 1, which is
    // true; 32 stops at 2, which is false; a count of 0 is false.
    return hits == 1;
}

__attribute__((noinline, cold)) void dispatch_missing_body_warn(CpuState *cpu, uint32 site, uint32 target) {
    // A miss right after a return is a return into data or a pushed continuation, not a missing body.
    if (site != kNoSource && is_return_opcode(read_at(cpu, site))) return;
    // A target that is itself RTS or RTL is left to recover_miss, which follows such chains.
    if (is_return_opcode(read_at(cpu, target))) return;
    // Read after the two memory checks, so those reads happen even when warnings are switched off.
    if (switch_on(s_warning_disabled, "QUORVELIND_NO_DISPATCH_MISSING_WARNING")) return;

    MissingDispatchWarning *warning = nullptr;
    for (unsigned i = 0; i < g_missing_dispatch_warning_count; ++i) {
        if (g_missing_dispatch_warning[i].site_pc24 == site &&
            g_missing_dispatch_warning[i].target_pc24 == target) {
            warning = &g_missing_dispatch_warning[i];
            break;
        }
    }
    if (warning == nullptr) {
        // With the table full, a new pair is neither stored nor printed.
        if (g_missing_dispatch_warning_count >= kMissingDispatchCapacity) return;
        warning = &g_missing_dispatch_warning[g_missing_dispatch_warning_count++];
        *warning = MissingDispatchWarning{site, target, 0};
    }
    // Saturates instead of wrapping. 0xFFFFFFFF is not a power of 16, so a saturated pair stops
    // printing.
    if (warning->hits != 0xFFFFFFFFu) ++warning->hits;
    if (!missing_dispatch_milestone(warning->hits)) return;
    fprintf(
        stderr,
        "[dispatch-missing] %s site=$%06X target=$%06X M%uX%u S=$%04X frame=%d has no generated body "
        "(hits=%u).\n"
        "[dispatch-missing] A repeated hit usually means a data-driven script handler is being skipped; run "
        "dispatch-census and regenerate after adding or learning the target.\n",
        g_last_recomp_func != nullptr ? g_last_recomp_func : "?", site, target, cpu->m_flag & 1u,
        cpu->x_flag & 1u, cpu->S, static_cast<int>(snes_frame_counter), warning->hits);
}

uint16 pull_stack_byte(CpuState *cpu, uint8 *value) {
    // Increments before reading, as a 65816 pull does. The read is from bank 0, and S wraps within
    // 16 bits.
    cpu->S = static_cast<uint16>(cpu->S + 1);
    *value = cpu_read8(cpu, 0, cpu->S);
    return cpu->S;
}

// Pulls a return word (and for RTL its bank) the way the 65816 does and answers where the return lands.
uint32 pull_return(CpuState *cpu, uint32 bank, bool long_return) {
    // The low byte comes first, then the high byte, then for RTL the bank. The +1 matches the
    // hardware: a pulled $1234 lands at $1235, and $FFFF wraps to $0000 in the same bank.
    uint8 low, high;
    pull_stack_byte(cpu, &low);
    pull_stack_byte(cpu, &high);
    if (long_return) {
        uint8 pulled_bank;
        pull_stack_byte(cpu, &pulled_bank);
        bank = pulled_bank;
    }
    return bank << 16 | ((static_cast<uint32>(high << 8 | low) + 1) & 0xFFFF);
}

// Restoring S to miss_stack undoes any pulls made during recovery. It returns normally so the
// caller continues, and the error is the only record.
RecompReturn refuse(CpuState *cpu, QvRunnerErrorCode code, uint32 address, uint32 site, uint16 miss_stack,
                    const char *label) {
    if (error_events_wanted()) qv_runner_emit_error(g_snes, code, 1, address, site, label);
    cpu->S = miss_stack;
    return RECOMP_RETURN_NORMAL;
}

// Counts live activations of the exact address: the 24th nested entry is refused. Each activation
// is pushed before its body runs and popped after, so the count stays correct across nesting.
RecompReturn run_body(CpuState *cpu, uint32 address, RecompFunction function, uint32 site,
                      uint16 miss_stack) {
    unsigned live = 0;
    for (unsigned i = 0; i < g_dispatch_depth_count; ++i) live += g_dispatch_depth[i] == address;
    if (live >= kDispatchReentryLimit)
        return refuse(cpu, QV_RUNNER_ERROR_DISPATCH_RECURSION_LIMIT, address, site, miss_stack,
                      "dispatch-recursion-limit");
    // PB takes the target's bank, and host_return_valid is cleared before every body runs.
    cpu->PB = static_cast<uint8>(address >> 16);
    cpu->host_return_valid = 0;
    if (g_dispatch_depth_count >= kDispatchDepthCapacity) return function(cpu);
    g_dispatch_depth[g_dispatch_depth_count++] = address;
    RecompReturn result = function(cpu);
    --g_dispatch_depth_count;
    return result;
}

// Steps the game may not have generated code for: a branch the game's recovery points at, a return word
// it left on the stack, and chains of RTS/RTL that only pass control further up.
__attribute__((noinline)) RecompReturn recover_miss(CpuState *cpu, uint32 target, uint32 site,
                                                    uint16 miss_stack) {
    // If the game's hook declines, the return-chain walk below starts at the missed target itself.
    uint32 candidate = target;
    const RtlGameExecutionApi *execution = g_rtl_game_execution;
    if (execution != nullptr && execution->recover_dispatch_miss != nullptr &&
        execution->recover_dispatch_miss(site, target)) {
        uint32 bank = target & 0xFF0000;
        uint16 address = static_cast<uint16>(target);
        uint8 opcode = read_at(cpu, target);
        bool branch = false;
        // BRL: a 16-bit offset from the next instruction, wrapping within the bank. BRL at $008000
        // with offset $0010 lands at $008013.
        if (opcode == kOpBrl) {
            uint8 low = read_at(cpu, bank | static_cast<uint16>(address + 1));
            uint8 high = read_at(cpu, bank | static_cast<uint16>(address + 2));
            candidate = bank | static_cast<uint16>(address + 3 + (high << 8 | low));
            branch = true;
        } else if (opcode == kOpBra) {
            // BRA: a signed 8-bit offset from address+2. At $008000, offset $FC (-4) gives
            // $007FFE.
            int8 offset = static_cast<int8>(read_at(cpu, bank | static_cast<uint16>(address + 1)));
            candidate = bank | static_cast<uint16>(address + 2 + offset);
            branch = true;
        }
        if (branch) {
            DispatchLookup hit = lookup(cpu, candidate);
            if (hit.function != nullptr) return run_body(cpu, candidate, hit.function, site, miss_stack);
        }
        // When the branch has no body or the opcode is not a branch, the top of the stack is taken
        // as a short return word in the target's bank.
        candidate = pull_return(cpu, target >> 16, false);
        DispatchLookup hit = lookup(cpu, candidate);
        if (hit.function != nullptr) return run_body(cpu, candidate, hit.function, site, miss_stack);
    }
    for (unsigned pulls = 0; pulls < kMaxReturnHops; ++pulls) {
        uint8 opcode = read_at(cpu, candidate);
        if (!is_return_opcode(opcode)) break;
        // RTL takes its bank from the stack; RTS keeps the bank of the candidate.
        candidate = pull_return(cpu, candidate >> 16, opcode == kOpRtl);
        DispatchLookup hit = lookup(cpu, candidate);
        if (hit.function != nullptr) return run_body(cpu, candidate, hit.function, site, miss_stack);
    }
    // The reported address is the last candidate tried, which may differ from the original target.
    return refuse(cpu, QV_RUNNER_ERROR_DISPATCH_MISS, candidate, site, miss_stack, "dispatch-miss");
}

RecompReturn dispatch_once(CpuState *cpu, uint32 target, uint16 miss_stack, uint32 site) {
    DispatchLookup hit = lookup(cpu, target);
    // The event is emitted before the body runs, so listeners see dispatches in order of entry,
    // including misses.
    if (dispatch_events_wanted()) {
        uint32 flags = (hit.function != nullptr ? QV_DISPATCH_FOUND : 0) |
                       (hit.mirrored ? QV_DISPATCH_MIRRORED : 0) | continuation_flag(cpu, site);
        emit_dispatch_event(cpu, target, site, flags, g_last_recomp_func);
    }
    if (__builtin_expect(hit.function != nullptr, 1))
        return run_body(cpu, target, hit.function, site, miss_stack);
    dispatch_missing_body_warn(cpu, site, target);
    return recover_miss(cpu, target, site, miss_stack);
}

}  // namespace

extern "C" {

// Trampoline: while a body returns RECOMP_RETURN_TAILCALL, the next target, restore stack and
// source are read from the tail-call globals and dispatched in this loop instead of by nesting
// calls.
RecompReturn cpu_dispatch_pc_from(CpuState *cpu, uint32 pc24, uint16 miss_restore_stack, uint32 source_pc24) {
    uint32 target = pc24 & 0xFFFFFF;
    uint32 site = source_pc24 & 0xFFFFFF;
    uint16 miss_stack = miss_restore_stack;
    for (;;) {
        RecompReturn result = dispatch_once(cpu, target, miss_stack, site);
        // While a paired-tail driver owns the pending tail call, it must reach that driver unrun.
        if (result != RECOMP_RETURN_TAILCALL || g_qv_paired_tail_owner != nullptr) return result;
        target = g_tailcall_pc24 & 0xFFFFFF;
        miss_stack = g_tailcall_miss_s;
        site = g_tailcall_src24 & 0xFFFFFF;
    }
}

// With kNoSource, no continuation flag is set and the return-opcode test on the site is skipped.
RecompReturn cpu_dispatch_pc(CpuState *cpu, uint32 pc24, uint16 miss_restore_stack) {
    return cpu_dispatch_pc_from(cpu, pc24, miss_restore_stack, kNoSource);
}

int cpu_dispatch_has_entry(CpuState *cpu, uint32 pc24) {
    // Counts mirror-bank hits as entries too.
    return lookup(cpu, pc24 & 0xFFFFFF).function != nullptr;
}

// Flagged as found without a lookup; the caller has already resolved the target.
void cpu_trace_resolved_dispatch(CpuState *cpu, uint32 pc24, uint32 source_pc24) {
    if (!dispatch_events_wanted()) return;
    uint32 source = source_pc24 & 0xFFFFFF;
    emit_dispatch_event(cpu, pc24, source, QV_DISPATCH_FOUND | continuation_flag(cpu, source), nullptr);
}

void cpu_trace_trapped_dispatch(CpuState *cpu, uint32 pc24, uint32 source_pc24) {
    if (!dispatch_events_wanted()) return;
    uint32 target = pc24 & 0xFFFFFF;
    uint32 source = source_pc24 & 0xFFFFFF;
    DispatchLookup hit = lookup(cpu, target);
    uint32 flags = QV_DISPATCH_TRAPPED | (hit.function != nullptr ? QV_DISPATCH_FOUND : 0) |
                   (hit.mirrored ? QV_DISPATCH_MIRRORED : 0) | continuation_flag(cpu, source);
    emit_dispatch_event(cpu, target, source, flags, nullptr);
}

void cpu_trace_missing_pushed_target(CpuState *cpu, uint32 pc24, uint32 source_pc24) {
    if (!dispatch_events_wanted()) return;
    uint32 target = pc24 & 0xFFFFFF;
    if (lookup(cpu, target).function != nullptr) return;
    // Emitted only for a target without a body; the source is passed unmasked and
    // emit_dispatch_event masks it.
    emit_dispatch_event(cpu, target, source_pc24, QV_DISPATCH_TRAPPED, nullptr);
}

void cpu_dispatch_diagnostic_reset(void) {
    // Clears the hit counts as well, so cpu_dispatch_missing_warning_hits returns 0 for every pair
    // afterwards.
    for (MissingDispatchWarning &warning : g_missing_dispatch_warning) warning = MissingDispatchWarning{};
    g_missing_dispatch_warning_count = 0;
}

unsigned cpu_dispatch_missing_warning_count(void) {
    return g_missing_dispatch_warning_count;
}

// Returns 0 for a pair that was never recorded.
uint32 cpu_dispatch_missing_warning_hits(uint32 site_pc24, uint32 target_pc24) {
    uint32 site = site_pc24 & 0xFFFFFF;
    uint32 target = target_pc24 & 0xFFFFFF;
    for (unsigned i = 0; i < g_missing_dispatch_warning_count; ++i)
        if (g_missing_dispatch_warning[i].site_pc24 == site &&
            g_missing_dispatch_warning[i].target_pc24 == target)
            return g_missing_dispatch_warning[i].hits;
    return 0;
}

void qv_indirect_suppressed_log(CpuState *cpu, uint32 site_pc24, uint8 bank, uint16 table_base,
                                uint16 x_register) {
    if (!switch_on(s_indirect_log, "QUORVELIND_INDIRECT_LOG")) return;
    // The table offset wraps within 16 bits, so base $FFF0 with X=$20 reads $0010 in the same
    // bank.
    uint16 word = cpu_read16(cpu, bank, static_cast<uint16>(table_base + x_register));
    fprintf(stderr, "[indirlog] site=$%06X table=$%02X:%04X X=$%04X target=$%04X m=%u x=%u\n",
            site_pc24 & 0xFFFFFF, bank, table_base, x_register, word, cpu->m_flag & 1u, cpu->x_flag & 1u);
}

// Accepts a name and does nothing with it.
void cpu_dbg_funcname(const char *) {}

}  // extern "C"
