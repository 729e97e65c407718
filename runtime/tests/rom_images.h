// ROM files built by the tests: a zero-filled file with an internal header written at a chosen place.
#pragma once

#include <string.h>

#include <vector>

#include "quorvelind/game/types.h"

struct RomHeader {
    const char *title = "QUORVELIND TEST";
    uint8 map_mode = 0x20;
    uint8 cart_type = 0x02;  // ROM, RAM and battery
    uint8 rom_exponent = 0x08;
    uint8 ram_exponent = 0x03;
    uint8 destination = 0x01;
    uint8 version = 0x02;
    bool checksum_matches = true;
    uint16 reset = 0x8000;
    uint8 first_opcode = 0x78;  // SEI
};

// The score the rules give RomHeader{} (every plausibility test passed, SEI at the reset target).
constexpr int kGoodHeaderScore = 9 + 5 + 5 + 5 + 5 + 8 + 8 - 4 + 6;

// Writes the header at file offset h and the first opcode where that location maps the reset vector.
inline void put_header(std::vector<uint8> &file, size_t h, const RomHeader &header) {
    uint8 *p = file.data() + h;
    memset(p, ' ', 21);
    memcpy(p, header.title, strnlen(header.title, 21));
    p[0x15] = header.map_mode;
    p[0x16] = header.cart_type;
    p[0x17] = header.rom_exponent;
    p[0x18] = header.ram_exponent;
    p[0x19] = header.destination;
    p[0x1B] = header.version;
    const uint16 checksum = 0x1234;
    const uint16 complement = header.checksum_matches ? (uint16)~checksum : 0x0000;
    p[0x1C] = (uint8)complement;
    p[0x1D] = (uint8)(complement >> 8);
    p[0x1E] = (uint8)checksum;
    p[0x1F] = (uint8)(checksum >> 8);
    p[0x3C] = (uint8)header.reset;
    p[0x3D] = (uint8)(header.reset >> 8);
    const size_t target = h - 0x7FC0 + (header.reset & 0x7FFF);
    if (target < file.size()) file[target] = header.first_opcode;
}

inline std::vector<uint8> rom_file(size_t size, size_t h, const RomHeader &header = RomHeader{}) {
    std::vector<uint8> file(size, 0);
    put_header(file, h, header);
    return file;
}
