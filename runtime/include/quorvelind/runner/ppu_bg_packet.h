/* The background packet that the PPU scanout and the scene renderer begin and the PPU renderer fills. */
#ifndef QUORVELIND_RUNNER_PPU_BG_PACKET_H
#define QUORVELIND_RUNNER_PPU_BG_PACKET_H

#include "quorvelind/game/types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct QvPpuBgPacket;

#ifdef __cplusplus
}
#endif

#endif
