// Floors the audio benchmarks are measured against, each in its own translation unit so that a call stays
// a real call, the same shape as a call into the runtime's objects.
#pragma once

#include "quorvelind/game/types.h"

// Does nothing with its arguments: the cost of calling a recording entry point at all.
void baseline_audio_event(uint8 address, uint8 value);
