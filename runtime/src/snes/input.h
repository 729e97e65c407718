// The controller ports of the machine: gamepads and mice answering serial and automatic reads. The runtime
// defines everything here (rt-pads); the emulation core calls the latch, read and automatic-read entry
// points from its register handlers, the runner core's input submit calls snes_input_submit, and
// SwapInputBits belongs to the emulation core (snes.h).
#pragma once

#include "quorvelind/game/types.h"
#include "quorvelind/runner/input.h"

extern "C" {

struct Snes;
struct SaveLoadInfo;

// Runtime: one port inside the machine (Snes.inputPorts).
typedef struct SnesInputPort {
    uint32 packet;  // latched serial data, shifted out from bit 31 down
    int32 pending_x;
    int32 pending_y;
    uint16 auto_result;
    uint8 device;       // a QvInputDevice value
    uint8 buttons;      // mouse buttons (bits 0 and 1)
    uint8 sensitivity;  // mouse sensitivity 0-2
    uint8 cursor;       // bits shifted out since the latch, 0-32
    uint8 sign_x;       // last direction: 0x80 negative, 0 positive
    uint8 sign_y;
} SnesInputPort;

// Runtime: the port entry points. A port index outside 0 and 1 is refused (reads answer 0).
void snes_input_reset(struct Snes *snes);
void snes_input_submit(struct Snes *snes, unsigned port, unsigned device, unsigned buttons, int32 dx,
                       int32 dy);
void snes_input_latch(struct Snes *snes, bool high);
uint8 snes_input_read(struct Snes *snes, unsigned port);
void snes_input_auto_read(struct Snes *snes);
uint16 snes_input_auto_result(const struct Snes *snes, unsigned port);
void snes_input_saveload(struct Snes *snes, struct SaveLoadInfo *info);

}  // extern "C"
