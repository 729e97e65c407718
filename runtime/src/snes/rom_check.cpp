// ROM analysis and preparation. A file may carry a 512-byte copier header and use either memory map, so the
// internal header is looked for at four places and the likeliest one, by a score of how plausible its
// fields are, decides the mapping and where the game data starts. The image handed to the cartridge is a
// power of two long, its tail mirrored as the cartridge's address lines would repeat it.
#include <stdlib.h>
#include <string.h>

#include "snes/little_endian.h"
#include "snes/rom.h"

namespace {

using quorvelind::load_le16;

struct Location {
    size_t offset;
    QvCartMapping mapping;
    size_t payload_offset;
};

// In the order they are tried; an equal score keeps the earlier one.
constexpr Location locations[] = {
    {0x7FC0, QV_CART_MAPPING_LOROM, 0},
    {0x81C0, QV_CART_MAPPING_LOROM, QV_ROM_COPIER_HEADER_SIZE},
    {0xFFC0, QV_CART_MAPPING_HIROM, 0},
    {0x101C0, QV_CART_MAPPING_HIROM, QV_ROM_COPIER_HEADER_SIZE},
};

// Offsets within the internal header.
constexpr size_t kMapMode = 0x15, kCartType = 0x16, kRomSizeExponent = 0x17, kRamSizeExponent = 0x18,
                 kDestination = 0x19, kVersion = 0x1B, kComplement = 0x1C, kChecksum = 0x1E,
                 kResetVector = 0x3C;
constexpr size_t kTitleLength = 21;
constexpr size_t kMinimumCapacity = 0x8000;
constexpr size_t kMaximumCapacity = (size_t)1 << 30;

bool fits(size_t header_offset, size_t size) {
    return header_offset <= size && size - header_offset >= QV_ROM_HEADER_SIZE;
}

// Only called for a location that fits.
int16 score_header(const uint8 *bytes, size_t size, size_t h) {
    const uint8 *header = bytes + h;
    const uint8 map_mode = header[kMapMode];
    const uint8 cart_type = header[kCartType];
    const uint16 reset = load_le16(header + kResetVector);
    int score = 0;
    if ((map_mode & 0xE0) == 0x20) score += 9;
    const uint8 map_kind = map_mode & 0x0F;
    score += map_kind <= 3 || map_kind == 5 ? 5 : -2;
    score += cart_type <= 0x5F || cart_type >= 0xE0 ? 5 : -2;
    const uint8 content = cart_type & 0x0F;
    score += content <= 6 || content == 9 || content == 10 ? 5 : -2;
    score += header[kDestination] < 21 ? 5 : -2;
    score += (uint16)(load_le16(header + kChecksum) + load_le16(header + kComplement)) == 0xFFFF ? 8 : -6;
    score += reset >= 0x8000 ? 8 : -20;
    score -= 4;
    // The first instruction the reset vector reaches, in the file as this location would map it.
    const size_t target = h - 0x7FC0 + (reset & 0x7FFF);
    uint8 opcode = 0xFF;
    if (target >= size) {
        score -= 14;
    } else {
        opcode = bytes[target];
        if (opcode == 0x78 || opcode == 0x18) score += 6;  // SEI, CLC
    }
    if (opcode == 0x4C || opcode == 0x5C || opcode == 0x9C) score += 3;  // JMP, JML, STZ
    if (opcode == 0x00 || opcode == 0xFF || opcode == 0xDB) score -= 6;  // BRK, SBC long, STP
    return (int16)score;
}

uint32 decode_capacity(uint8 exponent) {
    return exponent < 22 ? (uint32)1024 << exponent : 0;
}

char printable_title_byte(uint8 b) {
    return b >= 0x20 && b <= 0x7E ? (char)b : '.';
}

bool is_pal_destination(uint8 code) {
    return (code >= 2 && code <= 12) || code == 17;
}

// 0 when the payload is larger than the largest image.
size_t expanded_size(size_t payload_size) {
    if (payload_size > kMaximumCapacity) return 0;
    size_t capacity = kMinimumCapacity;
    while (capacity < payload_size) capacity <<= 1;
    return capacity;
}

// Fills the space after the payload the way a smaller chip repeats in a larger address space: each set bit
// of the used length, from the lowest, repeats the block just before the end.
void mirror_to_capacity(uint8 *data, size_t used, size_t capacity) {
    for (size_t n = 1; used < capacity; n <<= 1) {
        if (used & n) {
            memcpy(data + used, data + used - n, n);
            used += n;
        }
    }
}

}  // namespace

extern "C" {

QvRomStatus qv_rom_analyze(const uint8 *bytes, size_t size, QvRomInfo *info) {
    if (bytes == nullptr || info == nullptr) return QV_ROM_INVALID_ARGUMENT;
    if (size < QV_ROM_MINIMUM_SIZE) return QV_ROM_TOO_SMALL;
    const Location *chosen = nullptr;
    int16 best = 0;
    for (const Location &location : locations) {
        if (!fits(location.offset, size)) continue;
        const int16 score = score_header(bytes, size, location.offset);
        if (chosen == nullptr || score > best) {
            chosen = &location;
            best = score;
        }
    }
    if (chosen == nullptr) return QV_ROM_TOO_SMALL;

    const uint8 *header = bytes + chosen->offset;
    QvRomInfo out;
    memset(&out, 0, sizeof out);
    out.mapping = chosen->mapping;
    out.header_offset = chosen->offset;
    out.payload_offset = chosen->payload_offset;
    out.payload_size = size - chosen->payload_offset;
    out.declared_rom_size = decode_capacity(header[kRomSizeExponent]);
    out.ram_size = (header[kCartType] & 0x0F) != 0 ? decode_capacity(header[kRamSizeExponent]) : 0;
    out.header_score = best;
    out.region = header[kDestination];
    out.version = header[kVersion];
    out.pal = is_pal_destination(header[kDestination]);
    for (size_t i = 0; i < kTitleLength; ++i) out.title[i] = printable_title_byte(header[i]);
    out.title[kTitleLength] = '\0';
    *info = out;
    return QV_ROM_OK;
}

QvRomStatus qv_rom_prepare(const uint8 *bytes, size_t size, QvRomImage *image) {
    if (image == nullptr) return QV_ROM_INVALID_ARGUMENT;
    memset(image, 0, sizeof *image);
    QvRomInfo info;
    const QvRomStatus status = qv_rom_analyze(bytes, size, &info);
    if (status != QV_ROM_OK) return status;
    const size_t capacity = expanded_size(info.payload_size);
    if (capacity == 0) return QV_ROM_TOO_LARGE;
    uint8 *data = static_cast<uint8 *>(malloc(capacity));
    if (data == nullptr) return QV_ROM_OUT_OF_MEMORY;
    memcpy(data, bytes + info.payload_offset, info.payload_size);
    mirror_to_capacity(data, info.payload_size, capacity);
    image->data = data;
    image->size = capacity;
    image->info = info;
    return QV_ROM_OK;
}

void qv_rom_release(QvRomImage *image) {
    if (image == nullptr) return;
    free(image->data);
    memset(image, 0, sizeof *image);
}

const char *qv_rom_status_string(QvRomStatus status) {
    switch (status) {
        case QV_ROM_OK:
            return "ok";
        case QV_ROM_INVALID_ARGUMENT:
            return "invalid argument";
        case QV_ROM_TOO_SMALL:
            return "ROM is smaller than 32 KiB";
        case QV_ROM_TOO_LARGE:
            return "ROM is too large for the runner ABI";
        case QV_ROM_OUT_OF_MEMORY:
            return "out of memory";
        default:
            return "unknown ROM error";
    }
}

}  // extern "C"
