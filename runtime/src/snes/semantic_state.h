// The machine's semantic state as the emulation core serialises it for the semantic digest: a writer the
// runtime hands it, and the two state writers the emulation core supplies.
#pragma once

#include <stddef.h>

#include "quorvelind/game/types.h"

extern "C" {

struct Snes;

// Runtime: the sink of the semantic state serialisation. A write that finds `failed` set or `write` null,
// or whose callback answers false, sets `failed` and moves nothing; once failed, no further bytes are
// written, so a failure anywhere in the stream shows at its end.
typedef bool (*SnesSemanticWriteFunc)(void *context, const uint8 *bytes, size_t count);
typedef struct SnesSemanticWriter {
    SnesSemanticWriteFunc write;
    void *context;
    bool failed;
} SnesSemanticWriter;

// Emulation core: write the machine's main and audio state through the writer, little-endian, the same
// bytes for the same state; failure shows in the writer's `failed` flag (the answers are not relied on).
// The audio state is written under the APU lock, which its caller holds.
bool snes_write_semantic_main_state_v3(const struct Snes *snes, SnesSemanticWriter *writer);
bool snes_write_semantic_apu_state_v2(const struct Snes *snes, SnesSemanticWriter *writer);

}  // extern "C"
