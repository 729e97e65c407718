// BPS patch application. The patch comes from outside: every number is guarded against 64-bit overflow,
// every copy is checked against the buffer it reads and the one it writes before it runs, and all three
// CRC-32 values must match, so a patch that does not fit its source yields nothing at all rather than a
// partly patched image.
#include <stdlib.h>
#include <string.h>

#include "quorvelind/game/generated_support.h"
#include "quorvelind/support/crc32.h"

namespace {

static_assert(sizeof(size_t) == sizeof(uint64), "target sizes are allocated as they are decoded");

constexpr size_t k_footer_size = 12;                        // source CRC, target CRC, patch CRC
constexpr size_t k_smallest_patch = 4 + 3 + k_footer_size;  // magic and three one-byte numbers

enum Action : uint64 { k_source_read = 0, k_target_read = 1, k_source_copy = 2, k_target_copy = 3 };

uint32 read32(const uint8 *p) {
    return static_cast<uint32>(p[0]) | static_cast<uint32>(p[1]) << 8 | static_cast<uint32>(p[2]) << 16 |
           static_cast<uint32>(p[3]) << 24;
}

// The commands of a patch, read up to (never into) its footer.
struct PatchCursor {
    const uint8 *patch;
    size_t pos;
    size_t footer;

    // A BPS number: seven bits per byte, least significant first, the last byte marked by bit 7; each
    // continuation also adds the next scale, so that every value has exactly one encoding.
    bool decode_bps_integer(uint64 *value_out) {
        uint64 value = 0;
        uint64 scale = 1;
        for (;;) {
            if (pos >= footer) return false;
            const uint8 byte = patch[pos++];
            uint64 digit;
            if (__builtin_mul_overflow(static_cast<uint64>(byte & 0x7F), scale, &digit) ||
                __builtin_add_overflow(value, digit, &value))
                return false;
            if (byte & 0x80) break;
            if (scale > (uint64{1} << 57) - 1) return false;
            scale <<= 7;
            if (__builtin_add_overflow(value, scale, &value)) return false;
        }
        *value_out = value;
        return true;
    }

    // A relative step: bit 0 set subtracts, clear adds, the amount being the rest of the number.
    bool step(int64_t *offset) {
        uint64 number;
        if (!decode_bps_integer(&number)) return false;
        const int64_t amount = static_cast<int64_t>(number >> 1);
        return (number & 1) ? !__builtin_sub_overflow(*offset, amount, offset)
                            : !__builtin_add_overflow(*offset, amount, offset);
    }
};

// Copies length bytes from earlier in the target as if byte by byte, so that an overlapping range repeats
// the distance bytes before the output position. The bytes from `from` on are periodic with that distance
// up to what has been written, so each memcpy may take everything written so far: the chunks double.
void copy_within_target(uint8 *target, size_t from, size_t out, size_t length) {
    const size_t distance = out - from;
    for (size_t done = 0; done < length;) {
        const size_t chunk = length - done < distance + done ? length - done : distance + done;
        memcpy(target + out + done, target + from, chunk);
        done += chunk;
    }
}

// Runs the commands into target. Every check comes before the copy it guards.
bool run_commands(PatchCursor &cursor, const uint8 *source, size_t source_size, uint8 *target,
                  size_t target_size) {
    size_t out = 0;
    int64_t source_offset = 0;
    int64_t target_offset = 0;
    while (cursor.pos < cursor.footer && out < target_size) {
        uint64 command;
        if (!cursor.decode_bps_integer(&command)) return false;
        const size_t length = (command >> 2) + 1;
        if (length > target_size - out) return false;
        switch (command & 3) {
            case k_source_read:
                if (out > source_size || length > source_size - out) return false;
                memcpy(target + out, source + out, length);
                break;
            case k_target_read:
                if (length > cursor.footer - cursor.pos) return false;
                memcpy(target + out, cursor.patch + cursor.pos, length);
                cursor.pos += length;
                break;
            case k_source_copy: {
                if (!cursor.step(&source_offset) || source_offset < 0) return false;
                const size_t from = static_cast<size_t>(source_offset);
                if (from > source_size || length > source_size - from) return false;
                memcpy(target + out, source + from, length);
                source_offset += static_cast<int64_t>(length);
                break;
            }
            case k_target_copy: {
                if (!cursor.step(&target_offset) || target_offset < 0) return false;
                const size_t from = static_cast<size_t>(target_offset);
                if (from >= out) return false;
                copy_within_target(target, from, out, length);
                target_offset += static_cast<int64_t>(length);
                break;
            }
        }
        out += length;
    }
    return cursor.pos == cursor.footer && out == target_size;
}

}  // namespace

extern "C" {

uint8 *ApplyBps(const uint8 *source, size_t source_size, const uint8 *patch, size_t patch_size,
                size_t *output_size) {
    if (output_size == nullptr) return nullptr;
    *output_size = 0;
    if (source == nullptr || patch == nullptr || patch_size < k_smallest_patch ||
        memcmp(patch, "BPS1", 4) != 0)
        return nullptr;
    const size_t footer = patch_size - k_footer_size;
    if (crc32_compute(source, source_size) != read32(patch + footer)) return nullptr;
    if (crc32_compute(patch, patch_size - 4) != read32(patch + footer + 8)) return nullptr;

    PatchCursor cursor{patch, 4, footer};
    uint64 declared_source_size;
    uint64 target_size;
    uint64 metadata_size;
    if (!cursor.decode_bps_integer(&declared_source_size) || !cursor.decode_bps_integer(&target_size) ||
        !cursor.decode_bps_integer(&metadata_size))
        return nullptr;
    if (declared_source_size != source_size || target_size > QV_BPS_MAX_TARGET_SIZE ||
        metadata_size > footer - cursor.pos)
        return nullptr;
    cursor.pos += metadata_size;

    uint8 *target = static_cast<uint8 *>(malloc(target_size != 0 ? target_size : 1));
    if (target == nullptr) return nullptr;
    if (!run_commands(cursor, source, source_size, target, target_size) ||
        crc32_compute(target, target_size) != read32(patch + footer + 4)) {
        free(target);
        return nullptr;
    }
    *output_size = target_size;
    return target;
}

}  // extern "C"
