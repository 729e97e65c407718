// The cartridge: its ROM and RAM buffers, the decoded bus accesses that fall on it, and its snapshot record.
#include "snes/cart.h"

#include <stdlib.h>
#include <string.h>

#include "quorvelind/runner/events.h"
#include "runner/runner_internal.h"
#include "snes/cart_map_internal.h"
#include "snes/saveload.h"

namespace quorvelind {

// Both buffers are allocated before anything is released, so running out of memory keeps the previous
// cartridge whole. Buffers come from malloc: whoever frees the cartridge uses free().
bool cart_replace_image(Cart *cart, int mapping, const uint8 *rom, int rom_size, int ram_size) {
    if (mapping != QV_CART_MAPPING_LOROM && mapping != QV_CART_MAPPING_HIROM) return false;
    if (cart == nullptr || rom == nullptr || rom_size <= 0 || ram_size < 0) return false;
    uint8 *new_rom = static_cast<uint8 *>(malloc((size_t)rom_size));
    uint8 *new_ram = ram_size > 0 ? static_cast<uint8 *>(calloc((size_t)ram_size, 1)) : nullptr;
    if (new_rom == nullptr || (ram_size > 0 && new_ram == nullptr)) {
        free(new_rom);
        free(new_ram);
        return false;
    }
    memcpy(new_rom, rom, (size_t)rom_size);
    free(cart->rom);
    free(cart->ram);
    cart->type = (uint8)mapping;
    cart->rom = new_rom;
    cart->romSize = (uint32)rom_size;
    cart->ram = new_ram;
    cart->ramSize = (uint32)ram_size;
    return true;
}

}  // namespace quorvelind

extern "C" {

Cart *cart_init(Snes *snes) {
    Cart *cart = static_cast<Cart *>(calloc(1, sizeof(Cart)));
    if (cart != nullptr) cart->snes = snes;
    return cart;
}

void cart_free(Cart *cart) {
    if (cart == nullptr) return;
    free(cart->rom);
    free(cart->ram);
    free(cart);
}

void cart_reset(Cart *) {}

void cart_load(Cart *cart, int mapping, const uint8 *rom, int rom_size, int ram_size) {
    quorvelind::cart_replace_image(cart, mapping, rom, rom_size, ram_size);
}

uint8 cart_read(Cart *cart, uint8 bank, uint16 address) {
    if (cart == nullptr) return 0;
    const QvCartAddress a = qv_cart_map_read_inline(cart->type, bank, address, cart->romSize, cart->ramSize);
    if (a.region == QV_CART_REGION_SRAM) return cart->ram != nullptr ? cart->ram[a.offset] : 0;
    if (a.region == QV_CART_REGION_ROM) return cart->rom != nullptr ? cart->rom[a.offset] : 0;
    return 0;
}

void cart_write(Cart *cart, uint8 bank, uint16 address, uint8 value) {
    if (cart == nullptr || cart->ram == nullptr || cart->ramSize == 0) return;
    const QvCartAddress a = qv_cart_map_write_inline(cart->type, bank, address, cart->ramSize);
    if (a.region != QV_CART_REGION_SRAM) return;
    if (qv_runner_event_enabled(QV_EVENT_MASK_MEMORY_WRITE)) {
        const uint8 previous = cart->ram[a.offset];
        cart->ram[a.offset] = value;
        qv_runner_emit_memory_write(cart->snes, QV_MEMORY_SRAM, a.offset, previous, value, 1);
        return;
    }
    cart->ram[a.offset] = value;
}

// The RAM moves as it is, in both forms, without the `failed` test (the callback moves nothing once it is
// set). A cartridge without RAM has nothing to move and makes no call.
void cart_saveload(Cart *cart, SaveLoadInfo *info) {
    if (cart == nullptr || info == nullptr || info->func == nullptr || cart->ram == nullptr) return;
    info->func(info, cart->ram, cart->ramSize);
}

}  // extern "C"
