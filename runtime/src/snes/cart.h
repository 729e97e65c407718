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

Cart *cart_init(struct Snes *snes);
void cart_free(Cart *cart);
void cart_reset(Cart *cart);
void cart_load(Cart *cart, int mapping, const uint8 *rom, int rom_size, int ram_size);
uint8 cart_read(Cart *cart, uint8 bank, uint16 address);
void cart_write(Cart *cart, uint8 bank, uint16 address, uint8 value);
void cart_saveload(Cart *cart, struct SaveLoadInfo *info);

}  // extern "C"
