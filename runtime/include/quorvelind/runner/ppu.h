/* The runner's PPU services: the binding of the PPU providers to a machine, sprite rasterising and
 * resolving, and the scanout of a frame with scanline HDMA and its presentation digest. */
#ifndef QUORVELIND_RUNNER_PPU_H
#define QUORVELIND_RUNNER_PPU_H

#include "quorvelind/game/types.h"
#include "quorvelind/runner/base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Installs (enabled) or removes the runtime's PPU providers for the machine. */
void qv_runner_bind_ppu_services(struct Snes *machine, bool enabled);

#ifdef __cplusplus
}
#endif

#endif
