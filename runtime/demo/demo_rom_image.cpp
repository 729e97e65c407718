// The demo ROM, assembled from rom/demo.s at build time and embedded in the program, so that the demo needs
// no file beside it. QV_DEMO_ROM_FILE names the image (set by CMakeLists.txt).
#include "demo_game.h"

asm(".pushsection .rodata\n"
    ".balign 64\n"
    "qv_demo_rom_begin:\n"
    ".incbin \"" QV_DEMO_ROM_FILE
    "\"\n"
    "qv_demo_rom_end:\n"
    ".popsection\n");

extern "C" const uint8 qv_demo_rom_begin[];
extern "C" const uint8 qv_demo_rom_end[];

namespace demo {

const uint8 *rom_image() {
    return qv_demo_rom_begin;
}

size_t rom_image_size() {
    return (size_t)(qv_demo_rom_end - qv_demo_rom_begin);
}

}  // namespace demo
