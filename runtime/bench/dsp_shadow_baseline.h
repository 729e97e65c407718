// The floor the cubic shadow is measured against, in a translation unit of its own so that without LTO it
// is a real call, like a call into the runtime's objects.
#pragma once

#include "snes/dsp.h"

// Mixes the eight hardware voices once by their nearest sample in integer arithmetic, the plainest mix
// an S-DSP makes, and writes the stereo pair.
void baseline_nearest_mix(const Dsp *dsp, int *left, int *right);
