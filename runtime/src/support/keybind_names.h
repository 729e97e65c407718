// Key names of keybinds.ini and the scancodes (USB HID keyboard usage IDs) they stand for.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace quorvelind {

// Longest normalised key name kept; longer values are cut.
constexpr size_t kKeyNameLength = 63;

// Lower-cases `value` and drops blanks, '-' and '_' ("Left Bracket" -> "leftbracket"), keeping at most
// kKeyNameLength characters. `output` holds kKeyNameLength + 1 bytes.
void normalize_name(const char *value, char *output);
// The scancode of a normalised name; 0 (unbound) for a name that is not known.
int32_t parse_scancode(const char *normalized);
// The name written for a scancode ("X", "F5", "Right Shift"); "None" for anything without a name.
const char *format_scancode(int32_t scancode);

}  // namespace quorvelind
