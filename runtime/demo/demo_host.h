// The host side of the demo: what a game executable and its runner do around the game on the minimal
// host. It registers the game, starts the machine with the ROM, and runs frames: scripted controller input,
// the game's run_frame, a drawn frame, and the runner's frame boundary.
#pragma once

#include "quorvelind/game/types.h"

struct Snes;

namespace demo {

// Registers the demo's module and starts the machine with its ROM; null (after a message on standard
// error) when either is refused.
Snes *start_machine();

// Runs `count` frames from frame number `first` on (the script's frame numbers).
void run_frames(Snes *machine, uint32 first, uint32 count);

// CRC-32 of the 128 KiB of work RAM.
uint32 work_ram_checksum();

}  // namespace demo
