// The cartridge address decoder: the one vocabulary for cartridge addressing in the runtime. The exported
// decoders are defined by the runtime (rt-busmap); their inline twins are in cart_map_internal.h.
#pragma once

#include "quorvelind/game/types.h"

extern "C" {

typedef uint32 QvCartMapping;
enum { QV_CART_MAPPING_NONE = 0, QV_CART_MAPPING_LOROM = 1, QV_CART_MAPPING_HIROM = 2 };

typedef uint32 QvCartRegion;
enum { QV_CART_REGION_UNMAPPED = 0, QV_CART_REGION_ROM = 1, QV_CART_REGION_SRAM = 2 };

typedef struct QvCartAddress {
    QvCartRegion region;
    uint32 offset;  // byte offset into the region's buffer; 0 when unmapped
} QvCartAddress;

// Runtime: the decoder's exported forms, with the rules of qv_cart_map_read_inline /
// qv_cart_map_write_inline.
QvCartAddress qv_cart_map_read(QvCartMapping mapping, uint8 bank, uint16 address, uint32 rom_size,
                               uint32 ram_size);
QvCartAddress qv_cart_map_write(QvCartMapping mapping, uint8 bank, uint16 address, uint32 ram_size);

}  // extern "C"
