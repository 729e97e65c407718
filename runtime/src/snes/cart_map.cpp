// The cartridge decoder's exported forms: the inline decoders behind a call, for callers outside the hot
// paths.
#include "snes/cart_map.h"

#include "snes/cart_map_internal.h"

extern "C" {

QvCartAddress qv_cart_map_read(QvCartMapping mapping, uint8 bank, uint16 address, uint32 rom_size,
                               uint32 ram_size) {
    return qv_cart_map_read_inline(mapping, bank, address, rom_size, ram_size);
}

QvCartAddress qv_cart_map_write(QvCartMapping mapping, uint8 bank, uint16 address, uint32 ram_size) {
    return qv_cart_map_write_inline(mapping, bank, address, ram_size);
}

}  // extern "C"
