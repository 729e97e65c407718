// ROM analysis, preparation and load: the internal header is scored at its four possible places, the
// mapping and payload decided, a power-of-two image built and loaded into the cartridge. The runtime defines
// these (rt-romcheck, rt-romload).
#pragma once

#include "quorvelind/game/types.h"
#include "snes/cart_map.h"

extern "C" {

struct Snes;

typedef uint32 QvRomStatus;
enum {
    QV_ROM_OK = 0,
    QV_ROM_INVALID_ARGUMENT = 1,
    QV_ROM_TOO_SMALL = 2,
    QV_ROM_TOO_LARGE = 3,
    QV_ROM_OUT_OF_MEMORY = 4
};

enum { QV_ROM_MINIMUM_SIZE = 32768, QV_ROM_COPIER_HEADER_SIZE = 512, QV_ROM_HEADER_SIZE = 64 };

// What the chosen internal header says, and where the game data lies in the file.
typedef struct QvRomInfo {
    QvCartMapping mapping;     // LoROM or HiROM
    size_t header_offset;      // file offset of the chosen header
    size_t payload_offset;     // 0, or 512 behind a copier header
    size_t payload_size;       // file size minus payload_offset
    uint32 declared_rom_size;  // bytes; 0 when the exponent is out of range
    uint32 ram_size;           // bytes of cartridge RAM; 0 when the cartridge type has none
    int16 header_score;
    uint8 region;  // destination code
    uint8 version;
    bool pal;
    char title[22];  // the 21 title bytes made printable, then a zero
} QvRomInfo;

// A power-of-two image of the payload, its tail mirrored up to the size. A released or failed image is all
// zero.
typedef struct QvRomImage {
    uint8 *data;  // owned
    size_t size;
    QvRomInfo info;
} QvRomImage;

// Runtime: analysis of a ROM file; the record is untouched on failure.
QvRomStatus qv_rom_analyze(const uint8 *bytes, size_t size, QvRomInfo *info);
// Runtime: analysis and the power-of-two image; the record is zeroed first and stays zero on failure.
QvRomStatus qv_rom_prepare(const uint8 *bytes, size_t size, QvRomImage *image);
// Runtime: frees the image's buffer and zeroes the record (null accepted).
void qv_rom_release(QvRomImage *image);
// Runtime: the fixed text of a status.
const char *qv_rom_status_string(QvRomStatus status);

// Runtime: prepares the bytes and loads the image into the machine's cartridge; true only when the
// cartridge took the new image.
bool snes_loadRom(struct Snes *snes, const uint8 *data, int length);

}  // extern "C"
