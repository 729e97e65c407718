// The snapshot visitor and the typed field routines that every component record uses. One code path per
// record both saves and loads: the visitor's direction decides which way each field's bytes move. The
// runtime defines these (rt-snapshot); the top-level snapshot routine and its byte-moving callback belong
// to the emulation core.
#pragma once

#include "quorvelind/game/types.h"

extern "C" {

struct SaveLoadInfo;

// Saving: appends count bytes taken from data. Loading: fills count bytes at data from the stream, or sets
// `failed` when the stream cannot supply them. Must move nothing once `failed` is set.
typedef void (*SaveLoadInfoFunc)(struct SaveLoadInfo *info, void *data, size_t count);

typedef struct SaveLoadInfo {
    SaveLoadInfoFunc func;  // null: no bytes can move
    bool saving;
    bool portable;  // field by field; otherwise legacy records copy whole memory blocks
    bool failed;    // sticky
    uint32 format_version;
} SaveLoadInfo;

void saveload_bytes(SaveLoadInfo *info, void *data, size_t count);
void saveload_u8(SaveLoadInfo *info, uint8 *value);
void saveload_i8(SaveLoadInfo *info, int8 *value);
void saveload_bool(SaveLoadInfo *info, bool *value);
void saveload_u16(SaveLoadInfo *info, uint16 *value);
void saveload_i16(SaveLoadInfo *info, int16 *value);
void saveload_u32(SaveLoadInfo *info, uint32 *value);
void saveload_i32(SaveLoadInfo *info, int32 *value);
void saveload_u64(SaveLoadInfo *info, uint64 *value);
void saveload_f64(SaveLoadInfo *info, double *value);
void saveload_u16_array(SaveLoadInfo *info, uint16 *values, size_t count);
void saveload_i16_array(SaveLoadInfo *info, int16 *values, size_t count);
void saveload_u32_array(SaveLoadInfo *info, uint32 *values, size_t count);
// Reads the magic and version words at the stream's start; false for a foreign stream. It reads 8 bytes
// unchecked: callers hand it at least 8, and treat a shorter stream as a failed load without calling it.
bool saveload_decode_snapshot_header(const uint8 *bytes, uint32 magic, uint32 portable_version,
                                     uint32 legacy_version, bool *portable);

}  // extern "C"
