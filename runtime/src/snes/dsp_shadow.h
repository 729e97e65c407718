// The cubic audio shadow of the S-DSP's hardware voices, run inside audio sample production; it replaces
// the canonical output once verified. The runtime defines it (rt-dspshadow).
#pragma once

#include "quorvelind/game/types.h"

extern "C" {

struct Dsp;
typedef struct DspShadow DspShadow;

DspShadow *dsp_shadow_create(void);
void dsp_shadow_free(DspShadow *shadow);

}  // extern "C"
