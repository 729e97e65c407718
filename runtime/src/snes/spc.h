// The SPC700 sound CPU. It belongs to the emulation core (the minimal host stands in for it); the runtime's
// audio processor steps it and reads and writes fields of its record.
#pragma once

#include "quorvelind/game/types.h"

extern "C" {

struct SaveLoadInfo;
typedef struct Apu Apu;
typedef struct Spc Spc;

// Emulation core: creation (null on failure), release, reset, one instruction (its cycles; 0 counts as 1)
// and the snapshot record.
Spc *spc_init(Apu *apu);
void spc_free(Spc *spc);
void spc_reset(Spc *spc);
int spc_runOpcode(Spc *spc);
void spc_saveload(Spc *spc, struct SaveLoadInfo *info);

}  // extern "C"
