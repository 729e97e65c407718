// Call boundaries: an emulated JSR or JSL becomes a host call that pushes the real return bytes and
// opens a return scope, and its leave turns the callee's RecompReturn into what the caller does next.
#include "core/execution_internal.h"
#include "core/stack_access.h"

using namespace quorvelind;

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

// The whole boundary for any stack and any switch setting.
__attribute__((noinline)) uint16 enter_call(CpuState *cpu, CpuReturnScope *scope, const uint8 *bytes,
                                            unsigned count, uint16 continuation, uint16 entry_stack,
                                            int expected_m, int expected_x, const char *function_name,
                                            uint32 site_pc24) {
    uint16 call_stack = cpu->S;
    stack_push(cpu, bytes, count);
    cpu->host_return_valid = 1;
    cpu_return_scope_begin(scope, cpu, static_cast<uint32>(cpu->PB) << 16 | continuation, entry_stack,
                           static_cast<uint8>(count));
    qv_call_mx_check(cpu, expected_m, expected_x, function_name, site_pc24);
    return call_stack;
}

// The common JSR: a native stack in the low mirror, no memory-write events wanted, no width check.
inline bool plain_enter(const CpuState *cpu, unsigned count) {
    return cpu->S >= count && cpu->S < 0x2000 && (g_qv_runner_event_mask & QV_EVENT_MASK_MEMORY_WRITE) == 0 &&
           g_qv_call_mx_check_enabled == 0;
}

}  // namespace

extern "C" {

uint16 qv_call_enter(CpuState *cpu, CpuReturnScope *scope, uint16 return_address, uint16 continuation,
                     uint16 entry_stack, int expected_m, int expected_x, const char *function_name,
                     uint32 site_pc24) {
    if (__builtin_expect(!plain_enter(cpu, 2), 0)) {
        const uint8 bytes[2] = {static_cast<uint8>(return_address >> 8), static_cast<uint8>(return_address)};
        return enter_call(cpu, scope, bytes, 2, continuation, entry_stack, expected_m, expected_x,
                          function_name, site_pc24);
    }
    uint16 call_stack = cpu->S;
    uint8 *ram = cpu->ram;
    ram[call_stack] = static_cast<uint8>(return_address >> 8);
    ram[call_stack - 1] = static_cast<uint8>(return_address);
    cpu->S = static_cast<uint16>(call_stack - 2);
    cpu->host_return_valid = 1;
    cpu_return_scope_begin(scope, cpu, static_cast<uint32>(cpu->PB) << 16 | continuation, entry_stack, 2);
    return call_stack;
}

uint16 qv_call_enter_long(CpuState *cpu, CpuReturnScope *scope, uint8 *saved_pb, uint8 target_bank,
                          uint16 return_address, uint16 continuation, uint16 entry_stack, int expected_m,
                          int expected_x, const char *function_name, uint32 site_pc24) {
    const uint8 bytes[3] = {cpu->PB, static_cast<uint8>(return_address >> 8),
                            static_cast<uint8>(return_address)};
    uint16 call_stack = cpu->S;
    stack_push(cpu, bytes, 3);
    cpu->host_return_valid = 1;
    cpu_return_scope_begin(scope, cpu, static_cast<uint32>(cpu->PB) << 16 | continuation, entry_stack, 3);
    *saved_pb = cpu->PB;
    cpu->PB = target_bank;
    qv_call_mx_check(cpu, expected_m, expected_x, function_name, site_pc24);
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
