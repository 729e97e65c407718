/* What every runner-facing header shares: the machine the runner services are given, and the numbering of
 * the machine's memories. */
#ifndef QUORVELIND_RUNNER_BASE_H
#define QUORVELIND_RUNNER_BASE_H

#include "quorvelind/game/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The emulated machine; opaque outside the runtime. The runner core's emitters and providers take it
 * first. A runner handle (QvRunnerHandle) is the machine's own address. */
struct Snes;

typedef uint32 QvMemoryRegion;
enum {
    QV_MEMORY_WRAM = 0,
    QV_MEMORY_SRAM = 1,
    QV_MEMORY_ROM = 2,
    QV_MEMORY_APU_RAM = 3,
    QV_MEMORY_DSP_REGISTERS = 4,
    QV_MEMORY_VRAM = 5,
    QV_MEMORY_CGRAM = 6,
    QV_MEMORY_OAM = 7,
    QV_MEMORY_HIGH_OAM = 8
};

#ifdef __cplusplus
}
#endif

#endif
