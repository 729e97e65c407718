// The floor that the MSU-1 mixer is measured against, in a translation unit of its own so that without LTO
// it is a real call, like a call into the runtime's objects.
#pragma once

#include "quorvelind/game/types.h"

// Adds `count` samples of `source` into `out`, saturating: the work of mixing without any track reading.
void baseline_add_samples(int16 *out, const int16 *source, int count);
