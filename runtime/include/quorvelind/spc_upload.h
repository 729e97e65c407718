/* Sound programs and samples laid out in the ROM for the sound CPU's loader, uploaded straight into a
 * 64 KiB audio RAM image, with optional per-thread write tracking. */
#ifndef QUORVELIND_SPC_UPLOAD_H
#define QUORVELIND_SPC_UPLOAD_H

#include "quorvelind/game/types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct QvSpcUploadResult;

void qv_spc_upload_begin_write_tracking(uint8_t *bitmap, size_t bitmap_byte_size);
void qv_spc_upload_end_write_tracking(void);
bool qv_spc_upload_image(const uint8_t *rom, size_t rom_size, size_t source_offset, uint8_t *aram,
                         struct QvSpcUploadResult *result);
bool qv_spc_upload_copy_rom(const uint8_t *rom, size_t rom_size, size_t source_offset, uint8_t *aram,
                            uint16_t destination, size_t byte_count);
bool qv_spc_upload_samples(const uint8_t *rom, size_t rom_size, size_t script_offset, uint8_t segment_count,
                           size_t pool_offset, uint16_t first_destination, uint8_t *aram,
                           uint16_t *last_destination, uint16_t *last_length);

#ifdef __cplusplus
}
#endif

#endif
