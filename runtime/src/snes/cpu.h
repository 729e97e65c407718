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

Cpu *cpu_init(void);
void cpu_free(Cpu *cpu);
void cpu_reset(Cpu *cpu);
uint8 cpu_getFlags(Cpu *cpu);
void cpu_setFlags(Cpu *cpu, uint8 value);
void cpu_saveload(Cpu *cpu, struct SaveLoadInfo *info);

}  // extern "C"
