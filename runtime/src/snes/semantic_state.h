// The machine's semantic state as the emulation core serialises it for the semantic digest: a writer the
// runtime hands it, and the two state writers the emulation core supplies.
#pragma once

#include "quorvelind/game/types.h"

extern "C" {

struct Snes;
typedef struct SnesSemanticWriter SnesSemanticWriter;

// Emulation core: write the machine's main and audio state through the writer; failure shows in its
// `failed` flag.
bool snes_write_semantic_main_state_v3(const struct Snes *snes, SnesSemanticWriter *writer);
bool snes_write_semantic_apu_state_v2(const struct Snes *snes, SnesSemanticWriter *writer);

}  // extern "C"
