// Snapshot field routines. The in-place routines move a value's own memory; the copying routines move a
// little-endian copy, so the stream's byte order does not depend on the host's, and store it back only
// after a load that did not fail, so a failed load leaves the destination exactly as it was.
#include "snes/saveload.h"

#include <string.h>

#include "snes/little_endian.h"

namespace {

bool can_move(const SaveLoadInfo *info) {
    return info->func != nullptr && !info->failed;
}

// One value of `width` bytes (at most 8) through a little-endian copy; `bits` is the value on entry and
// the loaded value on a successful load. A null visitor moves and stores nothing. A visitor without callback
// loads the copy as it started: the value itself for the wider routines, 0 for a bool.
bool move_copy(SaveLoadInfo *info, uint64 *bits, unsigned width) {
    if (info == nullptr) return false;
    uint8 bytes[8];
    for (unsigned i = 0; i < width; ++i) bytes[i] = (uint8)(*bits >> (8 * i));
    if (can_move(info)) info->func(info, bytes, width);
    if (info->saving || info->failed) return false;
    uint64 loaded = 0;
    for (unsigned i = 0; i < width; ++i) loaded |= (uint64)bytes[i] << (8 * i);
    *bits = loaded;
    return true;
}

template <typename T>
void move_scalar(SaveLoadInfo *info, T *value) {
    uint64 bits = 0;
    memcpy(&bits, value, sizeof(T));  // x86-64 is little-endian: the low bytes hold the value
    if (move_copy(info, &bits, sizeof(T))) memcpy(value, &bits, sizeof(T));
}

template <typename T>
void move_array(SaveLoadInfo *info, T *values, size_t count) {
    for (size_t i = 0; i < count; ++i) move_scalar(info, &values[i]);
}

}  // namespace

extern "C" {

void saveload_bytes(SaveLoadInfo *info, void *data, size_t count) {
    if (info != nullptr && can_move(info)) info->func(info, data, count);
}

void saveload_u8(SaveLoadInfo *info, uint8 *value) {
    saveload_bytes(info, value, 1);
}

void saveload_i8(SaveLoadInfo *info, int8 *value) {
    saveload_bytes(info, value, 1);
}

// A bool travels as one byte, 0 or 1; any non-zero byte loads as true. The load copy starts at 0, so a
// visitor that moves no bytes loads false.
void saveload_bool(SaveLoadInfo *info, bool *value) {
    uint64 bits = info != nullptr && info->saving && *value ? 1 : 0;
    if (move_copy(info, &bits, 1)) *value = bits != 0;
}

void saveload_u16(SaveLoadInfo *info, uint16 *value) {
    move_scalar(info, value);
}

void saveload_i16(SaveLoadInfo *info, int16 *value) {
    move_scalar(info, value);
}

void saveload_u32(SaveLoadInfo *info, uint32 *value) {
    move_scalar(info, value);
}

void saveload_i32(SaveLoadInfo *info, int32 *value) {
    move_scalar(info, value);
}

void saveload_u64(SaveLoadInfo *info, uint64 *value) {
    move_scalar(info, value);
}

// The bit pattern moves unchanged, so NaN payloads and signed zeros survive.
void saveload_f64(SaveLoadInfo *info, double *value) {
    uint64 bits;
    memcpy(&bits, value, sizeof bits);
    saveload_u64(info, &bits);
    memcpy(value, &bits, sizeof bits);
}

void saveload_u16_array(SaveLoadInfo *info, uint16 *values, size_t count) {
    move_array(info, values, count);
}

void saveload_i16_array(SaveLoadInfo *info, int16 *values, size_t count) {
    move_array(info, values, count);
}

void saveload_u32_array(SaveLoadInfo *info, uint32 *values, size_t count) {
    move_array(info, values, count);
}

// The portable version is compared first, so equal version numbers mean a portable stream.
bool saveload_decode_snapshot_header(const uint8 *bytes, uint32 magic, uint32 portable_version,
                                     uint32 legacy_version, bool *portable) {
    if (bytes == nullptr || portable == nullptr || quorvelind::load_le32(bytes) != magic) return false;
    const uint32 version = quorvelind::load_le32(bytes + 4);
    if (version == portable_version)
        *portable = true;
    else if (version == legacy_version)
        *portable = false;
    else
        return false;
    return true;
}

}  // extern "C"
