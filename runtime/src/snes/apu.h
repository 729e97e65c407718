// The audio processor: the sound CPU's side of the APU (its bus, timers, port queue and stepping), which owns
// the SPC700 and S-DSP records of the emulation core. The runtime defines these (rt-audioproc); the hook
// slots are filled by game registration and called by the audio processor.
#pragma once

#include "quorvelind/game/types.h"

extern "C" {

struct SaveLoadInfo;
typedef struct Apu Apu;

Apu *apu_init(void);
void apu_free(Apu *apu);
void apu_reset(Apu *apu);
void apu_clearPortQueue(Apu *apu);
void apu_schedulePortWrite(Apu *apu, uint8 port, uint8 value, uint64 target_sample);
void apu_cycle(Apu *apu);
void apu_runCycles(Apu *apu, uint32 count);
uint8 apu_cpuRead(Apu *apu, uint16 address);
void apu_cpuWrite(Apu *apu, uint16 address, uint8 value);
void apu_markRamWritten(Apu *apu, uint16 address, uint32 count);
uint64 apu_cycle_count(const Apu *apu);
uint64 snes_apu_cycle_count(void);
void apu_saveload(Apu *apu, struct SaveLoadInfo *info);

}  // extern "C"
