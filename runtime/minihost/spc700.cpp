// Stand-in for the emulation core's SPC700: it runs the test's program of steps (g_minihost.spc_program),
// one step per instruction, each with its cycle count and at most one access through the audio
// processor's bus, and calls the core's opcode hooks as the real core does.
#include <stdlib.h>

#include <initializer_list>

#include "minihost.h"
#include "snes/apu.h"
#include "snes/saveload.h"
#include "snes/spc.h"

extern "C" {

Spc *spc_init(Apu *apu) {
    if (g_minihost.fail_spc_init) return nullptr;
    Spc *spc = static_cast<Spc *>(calloc(1, sizeof(Spc)));
    if (spc != nullptr) spc->apu = apu;
    return spc;
}

void spc_free(Spc *spc) {
    free(spc);
}

// Registers cleared, the program from its start, and the program counter from the reset vector.
void spc_reset(Spc *spc) {
    if (spc == nullptr) return;
    Apu *apu = spc->apu;
    *spc = Spc{};
    spc->apu = apu;
    spc->pc = (uint16)(apu_cpuRead(apu, 0xFFFE) | apu_cpuRead(apu, 0xFFFF) << 8);
    spc->instructionPc = spc->pc;
}

int spc_runOpcode(Spc *spc) {
    if (spc->stopped) return 0;
    spc->instructionPc = spc->pc;
    if (g_spc_opcode_patch_hook != nullptr) g_spc_opcode_patch_hook(spc, spc->pc);
    static constexpr SpcStep kIdle{2, SpcAccess::None, 0, 0};
    const SpcStep *program = g_minihost.spc_program;
    const uint32 length = g_minihost.spc_program_length;
    if (spc->step >= length) spc->step = 0;  // round again
    const SpcStep &step = program != nullptr && length != 0 ? program[spc->step++] : kIdle;
    ++spc->instructions;
    switch (step.access) {
        case SpcAccess::None:
            break;
        case SpcAccess::Read:
            spc->a = apu_cpuRead(spc->apu, step.address);
            spc->z = spc->a == 0;
            spc->n = (spc->a & 0x80) != 0;
            break;
        case SpcAccess::Write:
            apu_cpuWrite(spc->apu, step.address, step.value);
            break;
        case SpcAccess::WriteA:
            apu_cpuWrite(spc->apu, step.address, spc->a);
            break;
        case SpcAccess::Stop:
            spc->stopped = true;
            break;
    }
    ++spc->pc;
    int cycles = step.cycles;
    if (g_spc_opcode_cycle_hook != nullptr) cycles = g_spc_opcode_cycle_hook(spc, spc->instructionPc, cycles);
    spc->cyclesUsed = cycles;
    return cycles;
}

void spc_saveload(Spc *spc, SaveLoadInfo *info) {
    if (spc == nullptr) return;
    saveload_u8(info, &spc->a);
    saveload_u8(info, &spc->x);
    saveload_u8(info, &spc->y);
    saveload_u8(info, &spc->sp);
    saveload_u16(info, &spc->pc);
    for (bool *flag : {&spc->c, &spc->z, &spc->i, &spc->h, &spc->b, &spc->p, &spc->v, &spc->n, &spc->stopped})
        saveload_bool(info, flag);
    saveload_u16(info, &spc->instructionPc);
    saveload_i32(info, &spc->cyclesUsed);
    saveload_u32(info, &spc->step);
    saveload_u64(info, &spc->instructions);
}

}  // extern "C"
