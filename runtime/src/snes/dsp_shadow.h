// The cubic audio shadow of the S-DSP's hardware voices, run inside audio sample production; it replaces
// the canonical output once verified. The runtime defines it (rt-dspshadow); the emulation core's S-DSP
// creates it, keeps it in its `shadow` field and calls dsp_shadow_process once per output sample pair.
#pragma once

#include "quorvelind/game/types.h"
#include "snes/audio_shadow.h"

extern "C" {

typedef struct Dsp Dsp;

typedef struct DspShadow {
    ShadowVerifier verifier;
    int enabled;  // from QUORVELIND_AUDIO_SHADOW at creation
} DspShadow;

// Runtime: a new shadow, armed unless QUORVELIND_AUDIO_SHADOW is unset or exactly "0"; null when the
// allocation fails.
DspShadow *dsp_shadow_create(void);
// Runtime: null accepted.
void dsp_shadow_free(DspShadow *shadow);
// Runtime: mixes the eight hardware voices with cubic interpolation, judges the mix against the canonical
// samples and writes the pair to be heard: the shadow's once proven, the canonical one otherwise (and
// always when the shadow or the DSP is null or the shadow is not armed). Null outputs: nothing happens.
void dsp_shadow_process(DspShadow *shadow, Dsp *dsp, int canonical_left, int canonical_right, int *left,
                        int *right);

}  // extern "C"
