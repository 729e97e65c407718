// The native return boundary: every emulated RTS and RTL of a generated function ends here. The return
// address is pulled exactly as the 65816 pulls it, then compared with the return scopes and the per-level
// entry stacks to decide how the host call ends.
#include "core/execution_internal.h"
#include "core/stack_access.h"

using namespace quorvelind;

namespace {

inline uint8 pull_byte(CpuState *cpu) {
    cpu->S = static_cast<uint16>(cpu->S + 1);
    return stack_read8(cpu, cpu->S);
}

inline RecompReturn accept(CpuState *cpu, const char *name, int exit_mx, uint32 source) {
    if (exit_mx >= 0) qv_exit_mx_check(cpu, (exit_mx >> 1) & 1, exit_mx & 1, name, source);
    RecompStackPop();
    return RECOMP_RETURN_NORMAL;
}

// Every case but the plain return, in the order the protocol tries them. Exactly one name pop on every
// path, after the decision and before any dispatch.
__attribute__((noinline)) RecompReturn irregular_return(CpuState *cpu, uint16 entry_stack, uint8 hrv,
                                                        uint32 source, const char *name, int exit_mx,
                                                        const CpuReturnScope *return_origin, unsigned flags,
                                                        uint16 return_stack, uint32 target,
                                                        uint8 frame_bytes) {
    CpuReturnScope *innermost = g_cpu_return_scope;
    if (innermost != nullptr && return_stack > innermost->entry_stack &&
        cpu_begin_owned_unwind(cpu, return_stack, target, frame_bytes)) {
        RecompStackPop();
        return RECOMP_RETURN_OWNED_UNWIND;
    }
    if (hrv && return_stack == entry_stack) return accept(cpu, name, exit_mx, source);
    if (hrv) {
        if (cpu_accept_adjusted_return(cpu, entry_stack, return_stack, target, frame_bytes) ||
            cpu_accept_stacked_result_return(cpu, entry_stack, return_stack, target, frame_bytes) ||
            ((flags & QV_RETURN_OWN_FRAME_WORD) && !(flags & QV_RETURN_LONG) &&
             cpu_accept_return_word_relocation(cpu, entry_stack, return_stack, target, return_origin)))
            return accept(cpu, name, exit_mx, source);
        // Returned below its own entry through a word it pushed itself: an RTS used as a computed jump
        // while the host caller still waits.
        if (return_stack < entry_stack && !cpu->emulation && cpu->S <= entry_stack) {
            cpu->PB = static_cast<uint8>(target >> 16);
            RecompStackPop();
            return cpu_dispatch_paired_tail_from(cpu, target, entry_stack, hrv, source);
        }
    }
    if (return_stack != entry_stack) {
        int skip = cpu_resolve_ancestor_skip(return_stack);
        if (skip >= 0) {
            RecompReturn result;
            if (cpu_dispatch_has_entry(cpu, target)) {
                cpu_tailcall_request(target, static_cast<uint16>(return_stack + frame_bytes), source);
                result = RECOMP_RETURN_TAILCALL;
            } else {
                result = static_cast<RecompReturn>(skip);
            }
            RecompStackPop();
            return result;
        }
    }
    uint16 miss_stack =
        static_cast<uint16>((return_stack > entry_stack ? return_stack : entry_stack) + frame_bytes);
    if (return_stack != entry_stack) qv_exit_s_check(cpu, entry_stack, return_stack, name, source);
    if (hrv) {
        RecompStackPop();
        return cpu_dispatch_pc_from(cpu, target, miss_stack, source);
    }
    cpu_tailcall_request(target, miss_stack, source);
    RecompStackPop();
    return RECOMP_RETURN_TAILCALL;
}

// Pulls the return bytes and decides the irregular cases in the order the protocol fixes.
__attribute__((noinline)) RecompReturn pull_and_decide(CpuState *cpu, uint16 entry_stack, uint8 hrv,
                                                       uint32 source, const char *name, int exit_mx,
                                                       const CpuReturnScope *return_origin, unsigned flags) {
    uint16 return_stack = cpu->S;
    uint8 low = pull_byte(cpu);
    uint8 high = pull_byte(cpu);
    bool long_return = (flags & QV_RETURN_LONG) != 0;
    uint32 bank = long_return ? pull_byte(cpu) : cpu->PB;
    uint32 target = bank << 16 | ((static_cast<uint32>(high << 8 | low) + 1) & 0xFFFF);
    uint8 frame_bytes = long_return ? 3 : 2;
    if (flags & QV_RETURN_TRACE_EDGE) cpu_trace_resolved_dispatch(cpu, target, source);
    return irregular_return(cpu, entry_stack, hrv, source, name, exit_mx, return_origin, flags, return_stack,
                            target, frame_bytes);
}

}  // namespace

extern "C" RecompReturn qv_return_native(CpuState *cpu, uint16 entry_stack, uint8 hrv, uint32 source,
                                         const char *name, int exit_mx, const CpuReturnScope *return_origin,
                                         unsigned flags) {
    // The plain return decides on the stack alone: the function returns where it was entered, through a
    // host caller that waits, and the owned-unwind test cannot apply because the innermost scope's entry
    // is at or above this return. Its pulled address is not needed.
    const CpuReturnScope *innermost = g_cpu_return_scope;
    uint16 return_stack = cpu->S;
    if (__builtin_expect(hrv && return_stack == entry_stack && exit_mx < 0 &&
                             !(flags & QV_RETURN_TRACE_EDGE) &&
                             (innermost == nullptr || return_stack <= innermost->entry_stack),
                         1)) {
        stack_discard(cpu, (flags & QV_RETURN_LONG) ? 3 : 2);
        RecompStackPop();
        return RECOMP_RETURN_NORMAL;
    }
    return pull_and_decide(cpu, entry_stack, hrv, source, name, exit_mx, return_origin, flags);
}
