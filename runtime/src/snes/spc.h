// The SPC700 sound CPU. It belongs to the emulation core (the minimal host stands in for it); the runtime's
// audio processor steps it and reads and writes fields of its record.
#pragma once

#include "quorvelind/game/types.h"

extern "C" {

struct SaveLoadInfo;
typedef struct Apu Apu;

// Emulation core: the sound CPU's record. The runtime reads and writes the fields up to cyclesUsed; the
// rest is the core's own.
typedef struct Spc {
    Apu *apu;  // the audio processor whose bus the sound CPU uses
    uint8 a;
    uint8 x;
    uint8 y;
    uint8 sp;
    uint16 pc;
    // Status flags (packed into the status byte as C, Z, I, H, B, P, V, N from bit 0 up).
    bool c;
    bool z;
    bool i;
    bool h;
    bool b;
    bool p;
    bool v;
    bool n;
    bool stopped;
    uint16 instructionPc;  // address of the instruction under way
    int cyclesUsed;        // cycles of that instruction
    uint32 step;           // the core's own: its position in the program it runs
    uint64 instructions;   // the core's own: instructions run since the reset
} Spc;

// Emulation core: creation (null on failure), release, reset, one instruction (its cycles; 0 counts as 1)
// and the snapshot record.
Spc *spc_init(Apu *apu);
void spc_free(Spc *spc);
void spc_reset(Spc *spc);
int spc_runOpcode(Spc *spc);
void spc_saveload(Spc *spc, struct SaveLoadInfo *info);

}  // extern "C"
