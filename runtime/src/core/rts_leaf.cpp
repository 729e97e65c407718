// The native RTS leaf: hand-written code calls a generated routine that ends in RTS as if the game had
// executed a JSR to it, and learns whether it came back cleanly.
#include "core/execution_internal.h"
#include "core/stack_access.h"

using namespace quorvelind;

extern "C" int cpu_invoke_rts_leaf(CpuState *cpu, RecompFunction leaf, uint32 continuation_pc24) {
    if (cpu == nullptr || leaf == nullptr || cpu->emulation || cpu->S < 2 || cpu->S >= 0x2000) return 0;
    if (continuation_pc24 >= 0x1000000 || (continuation_pc24 >> 16) != cpu->PB) return 0;

    uint16 saved_stack = cpu->S;
    uint8 saved_bank = cpu->PB;
    uint8 saved_hrv = cpu->host_return_valid;
    // The word a JSR pushes is the address of its last byte: the continuation less one.
    uint16 return_word = static_cast<uint16>(continuation_pc24 - 1);
    stack_write8(cpu, cpu->S, static_cast<uint8>(return_word >> 8));
    cpu->S = static_cast<uint16>(cpu->S - 1);
    stack_write8(cpu, cpu->S, static_cast<uint8>(return_word));
    cpu->S = static_cast<uint16>(cpu->S - 1);
    cpu->host_return_valid = 1;

    CpuReturnScope scope;
    cpu_return_scope_begin(&scope, cpu, continuation_pc24, saved_stack, 2);
    RecompReturn result = leaf(cpu);
    int clean = result == RECOMP_RETURN_NORMAL && cpu->S == saved_stack && cpu->PB == saved_bank &&
                g_cpu_return_scope == &scope && !scope.adjusted_return;
    cpu_return_scope_end(&scope);
    if (clean) cpu->host_return_valid = saved_hrv;
    return clean;
}
