/* Sound programs and samples laid out in the ROM for the sound CPU's loader, uploaded straight into a
 * 64 KiB audio RAM image, with optional per-thread write tracking. */
#ifndef QUORVELIND_SPC_UPLOAD_H
#define QUORVELIND_SPC_UPLOAD_H

#include "quorvelind/game/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The most data blocks one block list may hold, and the most pool bytes (entry lengths plus their two-byte
 * headers) that may be skipped to reach one sample entry. */
#define QV_SPC_MAX_BLOCKS 512
#define QV_SPC_MAX_POOL_SCAN 0x60000

/* What a block-list upload found at its terminator. */
typedef struct QvSpcUploadResult {
    uint16 entry_point;   /* the terminator's destination word: where the uploaded program starts */
    uint16 block_count;   /* data blocks before the terminator */
    uint64 script_offset; /* the ROM offset just after the terminator, where the loader's data goes on */
} QvSpcUploadResult;

QV_STATIC_ASSERT(offsetof(QvSpcUploadResult, entry_point) == 0, "QvSpcUploadResult.entry_point");
QV_STATIC_ASSERT(offsetof(QvSpcUploadResult, block_count) == 2, "QvSpcUploadResult.block_count");
QV_STATIC_ASSERT(offsetof(QvSpcUploadResult, script_offset) == 8, "QvSpcUploadResult.script_offset");
QV_STATIC_ASSERT(sizeof(QvSpcUploadResult) == 16, "QvSpcUploadResult size");

/* ROM bytes are read at their offset modulo the ROM size and audio RAM addresses wrap at 16 bits, so no
 * argument can make these read or write outside the two buffers; aram is always the whole 64 KiB image.
 * The caller serialises access to the audio RAM. */

/* Write tracking: while the calling thread has armed a bitmap of at least 8,192 bytes, every audio RAM byte
 * that an upload on that thread writes sets bit (a & 7) of bitmap byte (a >> 3); marks are only ever set.
 * A smaller bitmap is kept as given but marks nothing. Uploads on other threads are not marked. */
void qv_spc_upload_begin_write_tracking(uint8_t *bitmap, size_t bitmap_byte_size);
void qv_spc_upload_end_write_tracking(void);

/* Uploads the block list at source_offset: blocks {length, destination, data} with little-endian 16-bit
 * words, ended by a block of length 0 whose destination is the entry point. False with the result left
 * untouched for a null argument or a ROM size of 0; false with the result zero for more than
 * QV_SPC_MAX_BLOCKS data blocks (those already copied stay in the audio RAM). */
bool qv_spc_upload_image(const uint8_t *rom, size_t rom_size, size_t source_offset, uint8_t *aram,
                         QvSpcUploadResult *result);
/* Copies byte_count (at most 65,536) ROM bytes to destination. */
bool qv_spc_upload_copy_rom(const uint8_t *rom, size_t rom_size, size_t source_offset, uint8_t *aram,
                            uint16_t destination, size_t byte_count);
/* Lays segment_count samples end to end from first_destination; segment i is the pool entry whose index is
 * script byte i, the pool being entries {16-bit length, data} from pool_offset. The last segment's
 * destination and length go to the out pointers that are not null (first_destination and 0 without
 * segments). False when reaching an entry would skip more than QV_SPC_MAX_POOL_SCAN pool bytes. */
bool qv_spc_upload_samples(const uint8_t *rom, size_t rom_size, size_t script_offset, uint8_t segment_count,
                           size_t pool_offset, uint16_t first_destination, uint8_t *aram,
                           uint16_t *last_destination, uint16_t *last_length);

#ifdef __cplusplus
}
#endif

#endif
