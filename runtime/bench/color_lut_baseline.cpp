/*
 * Three plain loops that serve as floors: a per-pixel repack followed by a table lookup, a bare
 * masked lookup, and a sum of pow calls.
 */
#include "color_lut_baseline.h"

#include <math.h>

void baseline_map_pixels(const uint32 *table, const uint32 *source, uint32 *destination, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32 p = source[i];
        // The top five bits of bytes 2, 1 and 0 land in bits 0-4, 5-9 and 10-14; for example, p =
        // 0x000000FF gives index 0x7C00.
        const uint32 color = ((p >> 19) & 0x1F) | ((p >> 6) & 0x3E0) | ((p << 7) & 0x7C00);
        destination[i] = (p & 0xFF000000u) | table[color];
    }
}

void baseline_table_lookup(const uint32 *table, const uint32 *source, uint32 *destination, size_t count) {
    for (size_t i = 0; i < count; ++i) destination[i] = table[source[i] & 0x7FFF];
}

double baseline_power_evaluations(int count) {
    double sum = 0;
    for (int i = 0; i < count; ++i) sum += pow((i & 0x7FFF) / 32767.0, 1.0 / 2.4);
    return sum;
}
