// The controller ports of the machine.
#pragma once

#include "quorvelind/game/types.h"

extern "C" {

typedef uint32 QvInputDevice;
enum { QV_INPUT_DEVICE_GAMEPAD = 0, QV_INPUT_DEVICE_NONE = 1, QV_INPUT_DEVICE_MOUSE = 2 };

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

}  // extern "C"
