#include "baseline.h"

#include <string.h>

// Each only touches the array: the floor that any bus access has to be compared with.
uint8 baseline_load8(const uint8 *array, uint8, uint16 address) {
    return array[address];
}

uint16 baseline_load16(const uint8 *array, uint8, uint16 address) {
    uint16 v;
    memcpy(&v, array + address, 2);
    return v;
}

void baseline_store8(uint8 *array, uint8, uint16 address, uint8 value) {
    array[address] = value;
}

void baseline_store16(uint8 *array, uint8, uint16 address, uint16 value) {
    memcpy(array + address, &value, 2);
}
