// The return boundary's judgements over the scope chain: which irregular returns the innermost scope
// accepts, which ancestor owns an unwind, the reset tail to the root scope, the capture and relocation of
// return words, and the ancestor skip over the per-level entry stacks.
#include "core/execution_internal.h"

using namespace quorvelind;

namespace {

constexpr uint16 kStackTop = 0x1FFF;  // native-mode stacks live in the low work-RAM mirror

// Only two- and three-byte frames count as valid. Every acceptance test below refuses any other
// size, and the reset-tail walk stops at the first scope whose size is neither, which must then be
// the zero-size root.
bool frame_bytes_valid(uint8 frame_bytes) {
    return frame_bytes == 2 || frame_bytes == 3;
}

// The innermost scope when this return is the one its call boundary expects apart from where S ended:
// same CPU, native mode, same entry S, same frame size, landing on the scope's continuation, and a
// consistent stack below the top of the low mirror.
CpuReturnScope *native_return_owner(const CpuState *cpu, uint16 entry_stack, uint16 return_stack,
                                    uint32 target, uint8 frame_bytes) {
    // Only the innermost scope is tested here; no ancestor is searched.
    CpuReturnScope *scope = g_cpu_return_scope;
    if (cpu == nullptr || scope == nullptr || scope->cpu != cpu || cpu->emulation) return nullptr;
    if (scope->entry_stack != entry_stack) return nullptr;
    if (!frame_bytes_valid(frame_bytes) || scope->frame_bytes != frame_bytes) return nullptr;
    if (scope->continuation != (target & 0xFFFFFF)) return nullptr;
    // S must be exactly the return stack plus the frame, so the frame has just been pulled. For
    // example, with return_stack 0x1FF0 and a two-byte frame, S must be 0x1FF2.
    if (cpu->S > kStackTop || static_cast<uint32>(return_stack) + frame_bytes != cpu->S) return nullptr;
    // The entry frame must also fit below the mirror top: entry 0x1FFE with two bytes reaches
    // 0x2000 and is refused.
    if (static_cast<uint32>(entry_stack) + frame_bytes > kStackTop) return nullptr;
    return scope;
}

}  // namespace

extern "C" {

// Accepts a return whose stack lies above the entry stack, meaning extra bytes were pulled. It
// does so only while the caller's limit is inside the mirror and S has not passed it. The scope is
// marked adjusted, and cpu_invoke_rts_leaf then reports the call as not clean.
int cpu_accept_adjusted_return(CpuState *cpu, uint16 entry_stack, uint16 return_stack, uint32 target,
                               uint8 frame_bytes) {
    CpuReturnScope *scope = native_return_owner(cpu, entry_stack, return_stack, target, frame_bytes);
    if (scope == nullptr || scope->caller_stack_limit >= 0x2000 || return_stack <= entry_stack ||
        cpu->S > scope->caller_stack_limit)
        return 0;
    scope->adjusted_return = 1;
    return 1;
}

// The opposite case: the return stack lies below the entry stack, so bytes were left beneath the
// frame. Here only the caller's limit is checked against kStackTop, not S.
int cpu_accept_stacked_result_return(CpuState *cpu, uint16 entry_stack, uint16 return_stack, uint32 target,
                                     uint8 frame_bytes) {
    CpuReturnScope *scope = native_return_owner(cpu, entry_stack, return_stack, target, frame_bytes);
    if (scope == nullptr || return_stack >= entry_stack || scope->caller_stack_limit > kStackTop) return 0;
    scope->adjusted_return = 1;
    return 1;
}

// The origin must be the scope cpu_capture_return_word returned, and it must still be innermost.
// Only two-byte frames are accepted, relocated to a stack above the entry.
int cpu_accept_return_word_relocation(CpuState *cpu, uint16 entry_stack, uint16 return_stack, uint32 target,
                                      const CpuReturnScope *origin) {
    CpuReturnScope *scope = g_cpu_return_scope;
    if (origin == nullptr || origin != scope || cpu == nullptr || scope->cpu != cpu || cpu->emulation)
        return 0;
    if (scope->frame_bytes != 2 || scope->entry_stack != entry_stack || return_stack <= entry_stack) return 0;
    if (scope->continuation != (target & 0xFFFFFF)) return 0;
    if (cpu->S > kStackTop || cpu->S != static_cast<uint32>(return_stack) + 2) return 0;
    scope->adjusted_return = 1;
    return 1;
}

int cpu_begin_owned_unwind(CpuState *cpu, uint16 return_stack, uint32 target, uint8 frame_bytes) {
    CpuReturnScope *innermost = g_cpu_return_scope;
    if (cpu == nullptr || g_cpu_owned_unwind_scope != nullptr || cpu->emulation || innermost == nullptr)
        return 0;
    if (!frame_bytes_valid(frame_bytes) || innermost->cpu != cpu || cpu->S > kStackTop) return 0;
    // The innermost entry must lie below the return stack, so the innermost scope itself never
    // owns the unwind.
    if (static_cast<uint32>(return_stack) + frame_bytes != cpu->S || innermost->entry_stack >= return_stack)
        return 0;
    uint16 previous_entry = 0;
    // The walk goes outward with entries never decreasing. Scopes entered below the return stack
    // are passed over, and the first at or above it must match exactly. For example, with entries
    // 0x1FE0, 0x1FEC and 0x1FF8 and return_stack 0x1FEC, the second scope owns the unwind; with
    // return_stack 0x1FEA, the walk refuses.
    for (CpuReturnScope *scope = innermost; scope != nullptr; scope = scope->previous) {
        if (scope->cpu != cpu || !frame_bytes_valid(scope->frame_bytes)) return 0;
        if (scope != innermost && scope->entry_stack < previous_entry) return 0;
        previous_entry = scope->entry_stack;
        if (scope->entry_stack < return_stack) continue;
        if (scope->entry_stack != return_stack || scope->frame_bytes != frame_bytes ||
            scope->continuation != (target & 0xFFFFFF))
            return 0;
        g_cpu_owned_unwind_scope = scope;
        // PB takes bits 16 to 23 of the target, so 0x81A234 gives 0x81.
        cpu->PB = static_cast<uint8>(target >> 16);
        return 1;
    }
    return 0;
}

int cpu_begin_reset_tail(CpuState *cpu, uint32 target, uint32 source) {
    if (cpu == nullptr || cpu->emulation || target > 0xFFFFFF || source > 0xFFFFFF || cpu->S > kStackTop)
        return 0;
    // Refused while another owned unwind is pending or when no recompiled level is active.
    if (g_cpu_owned_unwind_scope != nullptr || g_recomp_stack_top <= 0) return 0;
    CpuReturnScope *scope = g_cpu_return_scope;
    bool first = true;
    uint16 previous_entry = 0;
    for (;; scope = scope->previous) {
        if (scope == nullptr || scope->cpu != cpu) return 0;
        if (!frame_bytes_valid(scope->frame_bytes)) break;
        if (!first && scope->entry_stack < previous_entry) return 0;
        // Each frame must lie within the current S, so none sits below the stack pointer.
        if (static_cast<uint32>(scope->entry_stack) + scope->frame_bytes > cpu->S) return 0;
        previous_entry = scope->entry_stack;
        first = false;
    }
    // The stopping scope must be the root: zero frame size, no parent, and an activation depth
    // from 1 up to the current level count.
    if (scope->frame_bytes != 0 || scope->previous != nullptr || scope->reset_activation_depth < 1 ||
        scope->reset_activation_depth > g_recomp_stack_top)
        return 0;
    cpu_take_tailcall_return_context(nullptr, nullptr);
    cpu_tailcall_request(target, cpu->S, source);  // also drops a pending HLE tail request
    scope->adjusted_return = 1;
    // The root is left adjusted and marked as owner; cpu_finish_reset_tail requires both.
    g_cpu_owned_unwind_scope = scope;
    cpu->PB = static_cast<uint8>(target >> 16);
    return 1;
}

// Completes only after cpu_begin_reset_tail, once all levels have unwound to depth 0 and S equals
// g_tailcall_miss_s. Any refusal leaves every piece of state untouched.
int cpu_finish_reset_tail(CpuReturnScope *scope, CpuState *cpu) {
    if (scope == nullptr || g_cpu_owned_unwind_scope != scope || g_cpu_return_scope != scope ||
        scope->cpu != cpu || cpu == nullptr)
        return 0;
    if (scope->frame_bytes != 0 || !scope->adjusted_return || scope->previous != nullptr) return 0;
    if (g_recomp_stack_top != 0 || cpu->S != g_tailcall_miss_s) return 0;
    g_cpu_owned_unwind_scope = nullptr;
    scope->adjusted_return = 0;
    scope->reset_activation_depth = 1;
    cpu_tailcall_inherit_return_context(cpu->S, 0);
    cpu->host_return_valid = 0;
    return 1;
}

const CpuReturnScope *cpu_capture_return_word(CpuState *cpu, uint16 entry_stack, uint16 source_stack,
                                              uint16 word, uint8 width) {
    CpuReturnScope *scope = g_cpu_return_scope;
    if (scope == nullptr || cpu == nullptr || scope->cpu != cpu || width != 2 || cpu->emulation)
        return nullptr;
    if (scope->frame_bytes != 2 || source_stack != entry_stack || scope->entry_stack != entry_stack)
        return nullptr;
    if (cpu->S > kStackTop || cpu->S != static_cast<uint32>(entry_stack) + 2) return nullptr;
    // The landing is the word plus one, since the pushed word addresses the call's last byte. For
    // example, PB 0x80 and word 0x8FFF give 0x809000. The sum wraps within the bank, so 0xFFFF
    // lands on offset 0.
    uint32 landing = static_cast<uint32>(cpu->PB) << 16 | ((word + 1u) & 0xFFFF);
    return landing == scope->continuation ? scope : nullptr;
}

// Answers 1 only when a store of width bytes cannot reach the return word at S + 1 and S + 2.
// Refusing S above 0x1FFD keeps that word inside the mirror, and a 0 means only "not known
// disjoint".
int cpu_return_word_store_disjoint(const CpuState *cpu, uint8 bank, uint16 address, uint8 width) {
    if (cpu->emulation || (width != 1 && width != 2)) return 0;
    uint32 end = static_cast<uint32>(address) + width;
    if (end > 0x10000 || cpu->S > 0x1FFD) return 0;
    uint32 start;
    if (bank == 0x7E || bank == 0x7F) {
        // These two banks map to linear offsets 0 and 0x10000.
        start = static_cast<uint32>(bank - 0x7E) << 16 | address;
    } else if ((bank & 0x40) == 0 && end <= 0x2000) {
        start = address;
    } else {
        return 0;
    }
    // For example, with S 0x1FF0, a two-byte store at 0x1FEF ends at 0x1FF1 and is disjoint, while
    // one at 0x1FF0 overlaps.
    end = start + width;
    // The return word occupies S + 1 and S + 2 of the linear work RAM.
    return end <= static_cast<uint32>(cpu->S) + 1 || start > static_cast<uint32>(cpu->S) + 2;
}

// Searches the entry stacks from the next outer level outward, returning the number of levels
// skipped. For example, at depth 4, k = 1 tests g_cpu_entry_s[2]. The nearest match wins, and the
// result is -1 below two levels or when nothing matches.
int cpu_resolve_ancestor_skip(uint16 return_stack) {
    int depth = g_recomp_stack_top;
    if (depth < 2 || depth > kRecompStackCapacity) return -1;
    for (int k = 1; k <= depth - 1; ++k)
        if (g_cpu_entry_s[depth - 1 - k] == return_stack) return k;
    return -1;
}

}  // extern "C"
