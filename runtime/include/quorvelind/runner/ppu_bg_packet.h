/* The background packet that the PPU scanout and the scene renderer begin and the PPU renderer fills. */
#ifndef QUORVELIND_RUNNER_PPU_BG_PACKET_H
#define QUORVELIND_RUNNER_PPU_BG_PACKET_H

#include <string.h>

#include "quorvelind/game/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags, both of the request (request_flags) and of what the packet holds (owned_sources, header word 2). */
#define QV_PPU_BG_PACKET_TILES 0x1u
#define QV_PPU_BG_PACKET_VALIDATE_TILES 0x2u
#define QV_PPU_BG_PACKET_FULL_ADD 0x4u

/* Geometry: the largest picture (640 x 352), the header, the row table of three rows per picture row, and
 * the arena after it. */
#define QV_PPU_BG_PACKET_WIDTH 640u
#define QV_PPU_BG_PACKET_HEIGHT 352u
#define QV_PPU_BG_PACKET_HEADER_WORDS 8u
#define QV_PPU_BG_PACKET_ROW_WORDS 8u
#define QV_PPU_BG_PACKET_ROWS 1056u
#define QV_PPU_BG_PACKET_ARENA_BASE 8456u
#define QV_PPU_BG_PACKET_CELL_WORDS 9u
#define QV_PPU_BG_PACKET_PIXEL_STRIDE 720u
#define QV_PPU_BG_PACKET_FULL_ADD_ROW_WORDS 644u
#define QV_PPU_BG_PACKET_WORDS 1266152u

/* Header words. */
#define QV_PPU_BG_PACKET_WORD_WIDTH 0u
#define QV_PPU_BG_PACKET_WORD_HEIGHT 1u
#define QV_PPU_BG_PACKET_WORD_FLAGS 2u
#define QV_PPU_BG_PACKET_WORD_ARENA_BASE 3u

typedef struct QvPpuBgPacket {
    uint32 request_flags; /* what the caller asks of the renderer; never touched by a begin */
    uint32 owned_sources;
    uint32 last_palette[3];
    uint32 words[QV_PPU_BG_PACKET_WORDS];
} QvPpuBgPacket;

QV_STATIC_ASSERT(QV_PPU_BG_PACKET_HEADER_WORDS + QV_PPU_BG_PACKET_ROWS * QV_PPU_BG_PACKET_ROW_WORDS ==
                     QV_PPU_BG_PACKET_ARENA_BASE,
                 "the arena follows the header and the row table");
QV_STATIC_ASSERT(sizeof(QvPpuBgPacket) == 20 + 4 * (size_t)QV_PPU_BG_PACKET_WORDS, "QvPpuBgPacket size");
QV_STATIC_ASSERT(offsetof(QvPpuBgPacket, owned_sources) == 4, "QvPpuBgPacket.owned_sources");
QV_STATIC_ASSERT(offsetof(QvPpuBgPacket, last_palette) == 8, "QvPpuBgPacket.last_palette");
QV_STATIC_ASSERT(offsetof(QvPpuBgPacket, words) == 20, "QvPpuBgPacket.words");

/* Starts a frame: clears what the packet owns, its palette memory, the header and the row table (33,840
 * bytes with the two fields before the words), then records the picture size and the arena base. The arena
 * itself is left as it was; the renderer writes what it uses. */
static inline void QvPpuBgPacket_Begin(QvPpuBgPacket *packet, uint32 width, uint32 height) {
    packet->owned_sources = 0;
    memset(packet->last_palette, 0, sizeof packet->last_palette);
    memset(packet->words, 0, QV_PPU_BG_PACKET_ARENA_BASE * sizeof packet->words[0]);
    packet->words[QV_PPU_BG_PACKET_WORD_WIDTH] = width;
    packet->words[QV_PPU_BG_PACKET_WORD_HEIGHT] = height;
    packet->words[QV_PPU_BG_PACKET_WORD_ARENA_BASE] = QV_PPU_BG_PACKET_ARENA_BASE;
}

#ifdef __cplusplus
}
#endif

#endif
