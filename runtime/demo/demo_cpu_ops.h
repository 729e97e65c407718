// The small inline helpers that the demo's recompiled functions use for flags, status bits and the
// emulated stack, as a recompiler's support header would provide them. Memory goes through the runtime's
// bus access; the stack lives in bank 0.
#pragma once

#include "quorvelind/game/cpu.h"
#include "quorvelind/game/runtime.h"

namespace demo {

inline void set_nz16(CpuState *cpu, uint16 value) {
    cpu->_flag_N = (uint8)(value >> 15);
    cpu->_flag_Z = value == 0;
}

inline void set_nz8(CpuState *cpu, uint8 value) {
    cpu->_flag_N = (uint8)(value >> 7);
    cpu->_flag_Z = value == 0;
}

// The status byte N V M X D I Z C from the separate flags.
inline uint8 status_byte(const CpuState *cpu) {
    return (uint8)(cpu->_flag_N << 7 | cpu->_flag_V << 6 | cpu->m_flag << 5 | cpu->x_flag << 4 |
                   cpu->_flag_D << 3 | cpu->_flag_I << 2 | cpu->_flag_Z << 1 | cpu->_flag_C);
}

// PLP and RTI in native mode: 8-bit index registers lose their high bytes.
inline void set_status_byte(CpuState *cpu, uint8 p) {
    cpu->_flag_N = p >> 7 & 1;
    cpu->_flag_V = p >> 6 & 1;
    cpu->m_flag = p >> 5 & 1;
    cpu->x_flag = p >> 4 & 1;
    cpu->_flag_D = p >> 3 & 1;
    cpu->_flag_I = p >> 2 & 1;
    cpu->_flag_Z = p >> 1 & 1;
    cpu->_flag_C = p & 1;
    cpu->P = p;
    if (cpu->x_flag) {
        cpu->X &= 0xFF;
        cpu->Y &= 0xFF;
    }
}

inline void rep(CpuState *cpu, uint8 bits) {
    set_status_byte(cpu, (uint8)(status_byte(cpu) & ~bits));
}

inline void sep(CpuState *cpu, uint8 bits) {
    set_status_byte(cpu, (uint8)(status_byte(cpu) | bits));
}

// XCE: the carry and the emulation bit trade places; emulation mode forces 8-bit registers.
inline void xce(CpuState *cpu) {
    const uint8 carry = cpu->_flag_C;
    cpu->_flag_C = cpu->emulation;
    cpu->emulation = carry;
    if (cpu->emulation) sep(cpu, 0x30);
}

inline uint16 direct(const CpuState *cpu, uint8 offset) {
    return (uint16)(cpu->D + offset);
}

inline void push8(CpuState *cpu, uint8 value) {
    cpu_write8(cpu, 0x00, cpu->S, value);
    cpu->S = (uint16)(cpu->S - 1);
}

inline void push16(CpuState *cpu, uint16 value) {
    push8(cpu, (uint8)(value >> 8));
    push8(cpu, (uint8)value);
}

inline uint8 pull8(CpuState *cpu) {
    cpu->S = (uint16)(cpu->S + 1);
    return cpu_read8(cpu, 0x00, cpu->S);
}

inline uint16 pull16(CpuState *cpu) {
    const uint8 low = pull8(cpu);
    return (uint16)(low | pull8(cpu) << 8);
}

// CMP / CPX in 16 bits.
inline void compare16(CpuState *cpu, uint16 reg, uint16 operand) {
    cpu->_flag_C = reg >= operand;
    set_nz16(cpu, (uint16)(reg - operand));
}

// SBC in 16 bits, binary mode.
inline uint16 subtract16(CpuState *cpu, uint16 a, uint16 operand) {
    const uint32 result = (uint32)a - operand - (cpu->_flag_C ? 0u : 1u);
    cpu->_flag_V = (((a ^ operand) & (a ^ result)) & 0x8000) != 0;
    cpu->_flag_C = result <= 0xFFFF;
    set_nz16(cpu, (uint16)result);
    return (uint16)result;
}

// Function entry: the name on the function-name stack, and the entry S and host_return_valid at its level.
// A function that an indirect JSR reaches through the dispatcher first takes the return context its caller
// left, so that its RTS returns to that caller like a direct call.
struct Activation {
    uint16 entry_stack;
    uint8 hrv;
    const char *name;
};

inline Activation enter(CpuState *cpu, const char *name, bool inherits_context = false) {
    Activation a{cpu->S, cpu->host_return_valid, name};
    if (inherits_context) cpu_take_tailcall_return_context(&a.entry_stack, &a.hrv);
    RecompStackPush(name);
    g_cpu_entry_s[g_recomp_stack_top - 1] = a.entry_stack;
    g_cpu_entry_hrv[g_recomp_stack_top - 1] = a.hrv;
    return a;
}

// Every callee of the demo runs with 16-bit registers.
constexpr int kCalleeM = 0;
constexpr int kCalleeX = 0;

// JSR abs at `site` (bank 0): the return scope, the callee called directly, the leave. A non-negative
// answer is what the caller returns at once (after leave_early).
inline int jsr(CpuState *cpu, const Activation &caller, uint32 site, RecompFunction callee,
               const char *name) {
    CpuReturnScope scope;
    const uint16 call_stack = qv_call_enter(cpu, &scope, (uint16)(site + 2), (uint16)(site + 3),
                                            caller.entry_stack, kCalleeM, kCalleeX, name, site);
    return qv_call_leave(cpu, &scope, callee(cpu), call_stack);
}

// JSL long at `site` to a routine of bank `bank`.
inline int jsl(CpuState *cpu, const Activation &caller, uint32 site, uint8 bank, RecompFunction callee,
               const char *name) {
    CpuReturnScope scope;
    uint8 saved_pb = 0;
    const uint16 call_stack =
        qv_call_enter_long(cpu, &scope, &saved_pb, bank, (uint16)(site + 3), (uint16)(site + 4),
                           caller.entry_stack, kCalleeM, kCalleeX, name, site);
    return qv_call_leave_long(cpu, &scope, callee(cpu), call_stack, saved_pb);
}

// JSR (abs,X): the target is known only at run time and runs through the dispatcher, inheriting this
// call's return context. When nothing took the context (a miss), it is dropped here so that no later
// dispatch inherits it.
inline int jsr_indirect(CpuState *cpu, const Activation &caller, uint32 site, uint32 target) {
    CpuReturnScope scope;
    const uint16 call_stack = qv_call_enter(cpu, &scope, (uint16)(site + 2), (uint16)(site + 3),
                                            caller.entry_stack, kCalleeM, kCalleeX, "indirect", site);
    cpu_tailcall_inherit_return_context(cpu->S, 1);
    const RecompReturn result = cpu_dispatch_pc_from(cpu, target, cpu->S, site);
    if (result != RECOMP_RETURN_TAILCALL) cpu_take_tailcall_return_context(nullptr, nullptr);
    return qv_call_leave(cpu, &scope, result, call_stack);
}

// Any way out of a function other than its own RTS or RTL pops its name first.
inline RecompReturn leave_early(int code) {
    RecompStackPop();
    return (RecompReturn)code;
}

// RTS and RTL at `source`; the exit width check expects M0X0.
inline RecompReturn rts(CpuState *cpu, const Activation &self, uint32 source) {
    return qv_return_native(cpu, self.entry_stack, self.hrv, source, self.name, 0, nullptr, 0);
}

inline RecompReturn rtl(CpuState *cpu, const Activation &self, uint32 source) {
    return qv_return_native(cpu, self.entry_stack, self.hrv, source, self.name, 0, nullptr, QV_RETURN_LONG);
}

}  // namespace demo
