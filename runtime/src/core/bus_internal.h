// What the bus shares with machine start-up and shut-down: its view of the cartridge RAM.
#pragma once

namespace quorvelind {

// The bus decides how it reaches cartridge RAM (no RAM, its own LoROM and ROM-less windows, or the HiROM
// window) once, from g_sram, g_sram_size and the mapping of g_snes's cartridge, instead of at every access.
// Whoever changes any of them calls this afterwards: machine start-up once it has published the cartridge
// RAM, shut-down once it has cleared it (and a test that publishes them by hand).
void bus_cartridge_ram_changed();

}  // namespace quorvelind
