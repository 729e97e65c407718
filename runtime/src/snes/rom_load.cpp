// The ROM load entry of machine start-up: prepare the image, hand it to the cartridge.
#include <stdint.h>
#include <stdio.h>

#include "snes/rom.h"
#include "snes/snes.h"

extern "C" {

// The cartridge takes sizes as int: an image is at most 1 GiB, but a declared RAM size of 2 GiB (exponent
// 21) does not fit and fails the load before anything is allocated for it. Success means the cartridge
// holds the new image; a cartridge that refused keeps its previous ROM, which is never reported as loaded.
bool snes_loadRom(Snes *snes, const uint8 *data, int length) {
    if (snes == nullptr || length < 0 || data == nullptr || snes->cart == nullptr) return false;
    QvRomImage image;
    const QvRomStatus status = qv_rom_prepare(data, (size_t)length, &image);
    if (status != QV_ROM_OK) {
        fprintf(stderr, "Failed to load ROM: %s\n", qv_rom_status_string(status));
        return false;
    }
    bool loaded = false;
    if (image.size <= INT32_MAX && image.info.ram_size <= INT32_MAX) {
        loaded = quorvelind::cart_replace_image(snes->cart, (int)image.info.mapping, image.data,
                                                (int)image.size, (int)image.info.ram_size);
    }
    qv_rom_release(&image);
    return loaded;
}

}  // extern "C"
