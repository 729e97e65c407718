// The machine's own 65816 register block (the `cpu` of the machine). Not the CpuState that generated code
// runs on; nothing copies between the two. The runtime defines it (rt-cpuregs).
#pragma once

#include "quorvelind/game/types.h"

extern "C" {

struct SaveLoadInfo;

typedef struct Cpu {
    uint16 a;
    uint16 x;
    uint16 y;
    uint16 sp;
    uint16 pc;
    uint16 dp;
    uint8 k;   // program bank
    uint8 db;  // data bank (read by IndirPtrDB)
    bool c;
    bool z;
    bool v;
    bool n;
    bool i;
    bool d;
    bool xf;
    bool mf;
    bool e;
} Cpu;

// Runtime: a zero-filled block (null when allocation fails), its release (null accepted), and the power-on
// values (the program counter is not loaded from the reset vector here).
Cpu *cpu_init(void);
void cpu_free(Cpu *cpu);
void cpu_reset(Cpu *cpu);
// Runtime: the status byte N V M X D I Z C (bit 7 to 0), packed and unpacked; `e` is not part of it. In
// emulation mode unpacking forces M and X, keeps the stack in page 1 and clears the index high bytes.
uint8 cpu_getFlags(Cpu *cpu);
void cpu_setFlags(Cpu *cpu, uint8 value);
// Runtime: the snapshot record: 23 bytes field by field (portable) or a 24-byte block (legacy).
void cpu_saveload(Cpu *cpu, struct SaveLoadInfo *info);

}  // extern "C"
