// The cartridge address decoder's inline forms, for hot paths (the CPU bus's HiROM cartridge-RAM window,
// the cartridge itself); they follow the same rules as the exported qv_cart_map_read / qv_cart_map_write.
#pragma once

#include "quorvelind/game/types.h"
#include "snes/cart_map.h"

// Banks 70-7D and F0-FF below 0x8000.
static inline int qv_cart_lorom_sram_window(uint8 bank, uint16 address) {
    return address < 0x8000 && ((bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0);
}

// 0x6000-0x7FFF of the banks without bit 0x40 (00-3F, 80-BF).
static inline int qv_cart_hirom_sram_window(uint8 bank, uint16 address) {
    return (bank & 0x40) == 0 && address >= 0x6000 && address < 0x8000;
}

// Offset within a non-zero size: a mask for powers of two, else the remainder. Callers exclude size 0.
// Cartridge memories are almost always powers of two, so the mask is laid out as the straight path.
static inline uint32 qv_cart_wrap_offset(uint32 offset, uint32 size) {
    return __builtin_expect((size & (size - 1)) == 0, 1) ? offset & (size - 1) : offset % size;
}

static inline QvCartAddress qv_cart_map_unmapped(void) {
    QvCartAddress a = {QV_CART_REGION_UNMAPPED, 0};
    return a;
}

static inline QvCartAddress qv_cart_map_in(QvCartRegion region, uint32 offset, uint32 size) {
    QvCartAddress a = {region, qv_cart_wrap_offset(offset, size)};
    return a;
}

static inline QvCartAddress qv_cart_map_read_inline(QvCartMapping mapping, uint8 bank, uint16 address,
                                                    uint32 rom_size, uint32 ram_size) {
    if (mapping == QV_CART_MAPPING_LOROM) {
        if (ram_size != 0 && qv_cart_lorom_sram_window(bank, address))
            return qv_cart_map_in(QV_CART_REGION_SRAM, ((uint32)(bank & 0x0F) << 15) | address, ram_size);
        if (rom_size == 0) return qv_cart_map_unmapped();
        if (address < 0x8000 && (bank & 0x7F) < 0x40) return qv_cart_map_unmapped();
        return qv_cart_map_in(QV_CART_REGION_ROM, ((uint32)(bank & 0x7F) << 15) | (address & 0x7FFFu),
                              rom_size);
    }
    if (mapping == QV_CART_MAPPING_HIROM) {
        if (ram_size != 0 && qv_cart_hirom_sram_window(bank, address))
            return qv_cart_map_in(QV_CART_REGION_SRAM, ((uint32)(bank & 0x3F) << 13) | (address & 0x1FFFu),
                                  ram_size);
        if (rom_size == 0) return qv_cart_map_unmapped();
        if (address < 0x8000 && (bank & 0x40) == 0) return qv_cart_map_unmapped();
        return qv_cart_map_in(QV_CART_REGION_ROM, ((uint32)(bank & 0x3F) << 16) | address, rom_size);
    }
    return qv_cart_map_unmapped();
}

// Never ROM: only the mapping's RAM window is writable.
static inline QvCartAddress qv_cart_map_write_inline(QvCartMapping mapping, uint8 bank, uint16 address,
                                                     uint32 ram_size) {
    if (ram_size == 0) return qv_cart_map_unmapped();
    if (mapping == QV_CART_MAPPING_LOROM && qv_cart_lorom_sram_window(bank, address))
        return qv_cart_map_in(QV_CART_REGION_SRAM, ((uint32)(bank & 0x0F) << 15) | address, ram_size);
    if (mapping == QV_CART_MAPPING_HIROM && qv_cart_hirom_sram_window(bank, address))
        return qv_cart_map_in(QV_CART_REGION_SRAM, ((uint32)(bank & 0x3F) << 13) | (address & 0x1FFFu),
                              ram_size);
    return qv_cart_map_unmapped();
}
