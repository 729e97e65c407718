// The controller ports of the machine: gamepads and mice answering serial and automatic reads. The runtime
// defines the port functions (rt-pads); SwapInputBits belongs to the emulation core (snes.h).
#pragma once

#include "quorvelind/game/types.h"
#include "quorvelind/runner/input.h"

extern "C" {

struct Snes;
struct SaveLoadInfo;

typedef struct SnesInputPort {
    uint32 packet;  // latched serial data, shifted out from bit 31 down
    int32 pending_x;
    int32 pending_y;
    uint16 auto_result;
    uint8 device;  // a QvInputDevice value
    uint8 buttons;
    uint8 sensitivity;
    uint8 cursor;
    uint8 sign_x;
    uint8 sign_y;
} SnesInputPort;

void snes_input_reset(struct Snes *snes);
void snes_input_submit(struct Snes *snes, unsigned port, unsigned device, unsigned buttons, int32 dx,
                       int32 dy);
void snes_input_latch(struct Snes *snes, bool high);
uint8 snes_input_read(struct Snes *snes, unsigned port);
void snes_input_auto_read(struct Snes *snes);
uint16 snes_input_auto_result(const struct Snes *snes, unsigned port);
void snes_input_saveload(struct Snes *snes, struct SaveLoadInfo *info);

}  // extern "C"
