// Sound programs and samples placed straight into the audio RAM image, as the sound CPU's loader would
// have placed them byte by byte through the ports. ROM reads run on from the start of the ROM instead of
// past its end, and audio RAM addresses wrap at 16 bits, so no data in the ROM can move a read or a write
// outside either buffer. Offsets are reduced modulo the ROM size once, up front, so that no later sum can
// wrap around size_t and land somewhere else than the modulo says.
#include <string.h>

#include "quorvelind/spc_upload.h"

namespace {

constexpr size_t k_aram_size = 0x10000;
constexpr size_t k_bitmap_bytes = k_aram_size / 8;

// Armed per thread: an upload marks only the bitmap of the thread that runs it.
thread_local uint8_t *t_bitmap = nullptr;
thread_local size_t t_bitmap_size = 0;

uint8_t *bitmap_in_force() {
    return t_bitmap_size >= k_bitmap_bytes ? t_bitmap : nullptr;
}

void mark(uint8_t *bitmap, uint16_t destination, size_t length) {
    if (bitmap == nullptr) return;
    for (size_t i = 0; i < length; ++i) {
        const uint16_t a = static_cast<uint16_t>(destination + i);
        bitmap[a >> 3] |= static_cast<uint8_t>(1u << (a & 7));
    }
}

struct Rom {
    const uint8_t *bytes;
    size_t size;

    uint8_t at(size_t offset) const { return bytes[offset % size]; }
    uint16_t word(size_t offset) const { return static_cast<uint16_t>(at(offset) | at(offset + 1) << 8); }
    size_t advance(size_t offset, size_t by) const { return (offset + by) % size; }

    // Copies length bytes (at most 64 KiB) from offset, in runs that stop at the end of the ROM and at the
    // end of the audio RAM.
    void copy(size_t offset, uint8_t *aram, uint16_t destination, size_t length, uint8_t *bitmap) const {
        mark(bitmap, destination, length);
        offset %= size;
        size_t at_aram = destination;
        while (length != 0) {
            size_t run = length;
            if (run > size - offset) run = size - offset;
            if (run > k_aram_size - at_aram) run = k_aram_size - at_aram;
            memcpy(aram + at_aram, bytes + offset, run);
            length -= run;
            offset = advance(offset, run);
            at_aram = (at_aram + run) % k_aram_size;
        }
    }
};

}  // namespace

extern "C" {

void qv_spc_upload_begin_write_tracking(uint8_t *bitmap, size_t bitmap_byte_size) {
    t_bitmap = bitmap;
    t_bitmap_size = bitmap_byte_size;
}

void qv_spc_upload_end_write_tracking(void) {
    t_bitmap = nullptr;
    t_bitmap_size = 0;
}

bool qv_spc_upload_image(const uint8_t *rom, size_t rom_size, size_t source_offset, uint8_t *aram,
                         QvSpcUploadResult *result) {
    if (rom == nullptr || rom_size == 0 || aram == nullptr || result == nullptr) return false;
    *result = QvSpcUploadResult{};
    uint8_t *bitmap = bitmap_in_force();
    const Rom source{rom, rom_size};
    size_t block = source_offset % rom_size;
    for (uint16_t blocks = 0;; ++blocks) {
        const uint16_t length = source.word(block);
        const uint16_t destination = source.word(block + 2);
        if (length == 0) {
            result->entry_point = destination;
            result->block_count = blocks;
            result->script_offset = source.advance(block, 4);
            return true;
        }
        if (blocks == QV_SPC_MAX_BLOCKS) return false;
        source.copy(block + 4, aram, destination, length, bitmap);
        block = source.advance(block, 4 + size_t{length});
    }
}

bool qv_spc_upload_copy_rom(const uint8_t *rom, size_t rom_size, size_t source_offset, uint8_t *aram,
                            uint16_t destination, size_t byte_count) {
    if (byte_count > k_aram_size || aram == nullptr || rom == nullptr || rom_size == 0) return false;
    Rom{rom, rom_size}.copy(source_offset, aram, destination, byte_count, bitmap_in_force());
    return true;
}

bool qv_spc_upload_samples(const uint8_t *rom, size_t rom_size, size_t script_offset, uint8_t segment_count,
                           size_t pool_offset, uint16_t first_destination, uint8_t *aram,
                           uint16_t *last_destination, uint16_t *last_length) {
    if (aram == nullptr || rom == nullptr || rom_size == 0) return false;
    uint8_t *bitmap = bitmap_in_force();
    const Rom source{rom, rom_size};
    script_offset %= rom_size;
    pool_offset %= rom_size;
    uint16_t destination = first_destination;
    uint16_t length = 0;
    for (unsigned segment = 0; segment < segment_count; ++segment) {
        const unsigned pool_index = source.at(script_offset + segment);
        size_t skipped = 0;
        for (unsigned i = 0; i < pool_index; ++i) {
            skipped += 2 + size_t{source.word(pool_offset + skipped)};
            if (skipped > QV_SPC_MAX_POOL_SCAN) return false;
        }
        destination = static_cast<uint16_t>(destination + length);
        const size_t entry = pool_offset + skipped;
        length = source.word(entry);
        source.copy(entry + 2, aram, destination, length, bitmap);
    }
    if (last_destination != nullptr) *last_destination = destination;
    if (last_length != nullptr) *last_length = length;
    return true;
}

}  // extern "C"
