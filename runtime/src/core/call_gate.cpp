// Call boundaries: an emulated JSR or JSL becomes a host call that pushes the real return bytes and
// opens a return scope, and its leave turns the callee's RecompReturn into what the caller does next.
#include "core/execution_internal.h"
#include "core/stack_access.h"

namespace {

// Everything but a normal result.
__attribute__((noinline)) int leave_call_unusual(CpuState *cpu, CpuReturnScope *scope, RecompReturn result,
                                                 uint16 call_stack, bool long_call, uint8 saved_pb) {
    if (result == RECOMP_RETURN_OWNED_UNWIND) {
        if (!cpu_finish_owned_unwind(scope, cpu)) {
            cpu_return_scope_end(scope);
            return RECOMP_RETURN_OWNED_UNWIND;
        }
        // This scope owned the unwind: it ends here as a plain continue with S as the unwind left it.
        if (long_call) cpu->PB = saved_pb;
        cpu_return_scope_end(scope);
        return -1;
    }
    if (result == RECOMP_RETURN_PARKED_WAIT) {
        cpu_return_scope_end(scope);
        return RECOMP_RETURN_PARKED_WAIT;
    }
    if (long_call) cpu->PB = saved_pb;
    cpu_return_scope_end(scope);
    (void)call_stack;
    return result == RECOMP_RETURN_TAILCALL ? result : result - 1;
}

inline int leave_call(CpuState *cpu, CpuReturnScope *scope, RecompReturn result, uint16 call_stack,
                      bool long_call, uint8 saved_pb) {
    if (__builtin_expect(result != RECOMP_RETURN_NORMAL, 0))
        return leave_call_unusual(cpu, scope, result, call_stack, long_call, saved_pb);
    if (long_call) cpu->PB = saved_pb;
    cpu_return_scope_end(scope);
    // The return bytes are dropped however the callee left the stack, unless its irregular return was
    // accepted: then the callee's S is what the caller continues with.
    if (!scope->adjusted_return) cpu->S = call_stack;
    return -1;
}

__attribute__((noinline)) uint16 report_call_width(CpuState *cpu, int expected_m, int expected_x,
                                                   const char *function_name, uint32 site_pc24,
                                                   uint16 call_stack) {
    qv_call_mx_check(cpu, expected_m, expected_x, function_name, site_pc24);
    return call_stack;
}

}  // namespace

extern "C" {

uint16 qv_call_enter(CpuState *cpu, CpuReturnScope *scope, uint16 return_address, uint16 continuation,
                     uint16 entry_stack, int expected_m, int expected_x, const char *function_name,
                     uint32 site_pc24) {
    uint16 call_stack = cpu->S;
    const uint8 bytes[2] = {static_cast<uint8>(return_address >> 8), static_cast<uint8>(return_address)};
    stack_push(cpu, bytes, 2);
    cpu->host_return_valid = 1;
    cpu_return_scope_begin(scope, cpu, static_cast<uint32>(cpu->PB) << 16 | continuation, entry_stack, 2);
    if (__builtin_expect(g_qv_call_mx_check_enabled != 0, 0))
        return report_call_width(cpu, expected_m, expected_x, function_name, site_pc24, call_stack);
    return call_stack;
}

uint16 qv_call_enter_long(CpuState *cpu, CpuReturnScope *scope, uint8 *saved_pb, uint8 target_bank,
                          uint16 return_address, uint16 continuation, uint16 entry_stack, int expected_m,
                          int expected_x, const char *function_name, uint32 site_pc24) {
    uint16 call_stack = cpu->S;
    const uint8 bytes[3] = {cpu->PB, static_cast<uint8>(return_address >> 8),
                            static_cast<uint8>(return_address)};
    stack_push(cpu, bytes, 3);
    cpu->host_return_valid = 1;
    cpu_return_scope_begin(scope, cpu, static_cast<uint32>(cpu->PB) << 16 | continuation, entry_stack, 3);
    *saved_pb = cpu->PB;
    cpu->PB = target_bank;
    if (__builtin_expect(g_qv_call_mx_check_enabled != 0, 0))
        return report_call_width(cpu, expected_m, expected_x, function_name, site_pc24, call_stack);
    return call_stack;
}

int qv_call_leave(CpuState *cpu, CpuReturnScope *scope, RecompReturn result, uint16 call_stack) {
    return leave_call(cpu, scope, result, call_stack, false, 0);
}

int qv_call_leave_long(CpuState *cpu, CpuReturnScope *scope, RecompReturn result, uint16 call_stack,
                       uint8 saved_pb) {
    return leave_call(cpu, scope, result, call_stack, true, saved_pb);
}

}  // extern "C"
