// The cartridge: the loaded ROM image and the battery-backed cartridge RAM. The runtime defines it
// (rt-cartmem).
#pragma once

#include "quorvelind/game/types.h"
#include "snes/cart_map.h"

extern "C" {

struct Snes;
struct SaveLoadInfo;

typedef struct Cart {
    struct Snes *snes;  // the owning machine (for events)
    uint8 type;         // a QvCartMapping value
    uint8 *rom;         // owned; null when no ROM was loaded
    uint32 romSize;
    uint8 *ram;  // owned; null when there is no cartridge RAM
    uint32 ramSize;
} Cart;

// Runtime: a zero-filled cartridge bound to the machine (null when allocation fails), its release with both
// buffers (null accepted), and a reset that does nothing (cartridge RAM survives it).
Cart *cart_init(struct Snes *snes);
void cart_free(Cart *cart);
void cart_reset(Cart *cart);
// Runtime: replaces ROM and RAM with a copy of the ROM bytes and zeroed RAM; a refused or failed load
// changes nothing.
void cart_load(Cart *cart, int mapping, const uint8 *rom, int rom_size, int ram_size);
// Runtime: decoded access; unmapped reads answer 0, writes reach only cartridge RAM (with a memory-write
// event when the runner wants one).
uint8 cart_read(Cart *cart, uint8 bank, uint16 address);
void cart_write(Cart *cart, uint8 bank, uint16 address, uint8 value);
// Runtime: the snapshot record, the whole RAM in one callback call (no size: a load needs the same RAM size).
void cart_saveload(Cart *cart, struct SaveLoadInfo *info);

}  // extern "C"

namespace quorvelind {
// cart_load that tells whether the cartridge took the new buffers (false: refused or out of memory, the
// previous contents kept).
bool cart_replace_image(Cart *cart, int mapping, const uint8 *rom, int rom_size, int ram_size);
}  // namespace quorvelind
