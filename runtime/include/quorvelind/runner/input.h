/* Controller input as the runner submits it to the machine's ports. */
#ifndef QUORVELIND_RUNNER_INPUT_H
#define QUORVELIND_RUNNER_INPUT_H

#include "quorvelind/game/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The device plugged into a controller port. */
typedef uint32 QvInputDevice;
enum { QV_INPUT_DEVICE_GAMEPAD = 0, QV_INPUT_DEVICE_NONE = 1, QV_INPUT_DEVICE_MOUSE = 2 };

#ifdef __cplusplus
}
#endif

#endif
