// The floors that the colour lookup is measured against, in a translation unit of their own so that without
// LTO each is a real call, like a call into the runtime's objects.
#pragma once

#include <stddef.h>

#include "quorvelind/game/types.h"

// The same mapping as a host would write it inline: per pixel, the 15-bit colour from the top five bits of
// each channel, one look-up, the alpha byte kept.
void baseline_map_pixels(const uint32 *table, const uint32 *source, uint32 *destination, size_t count);

// One look-up per pixel indexed by its low 15 bits: the least any mapping through the table can cost.
void baseline_table_lookup(const uint32 *table, const uint32 *source, uint32 *destination, size_t count);

// `count` evaluations of pow on values spread over 0..1.
double baseline_power_evaluations(int count);
