// Key names read from and written to keybinds.ini. Every written name reads back to its scancode.
#include "support/keybind_names.h"

#include <string.h>

#include <array>

namespace quorvelind {

namespace {

// Pairs a key name with its scancode; both name tables below use it.
struct NamedKey {
    const char *name;
    int32_t scancode;
};

// Accepted spellings, compared after normalisation.
constexpr NamedKey kReadNames[] = {
    {"none", 0},        {"unknown", 0},      {"return", 40},       {"enter", 40},       {"escape", 41},
    {"esc", 41},        {"backspace", 42},   {"tab", 43},          {"space", 44},       {"minus", 45},
    {"equals", 46},     {"leftbracket", 47}, {"rightbracket", 48}, {"backslash", 49},   {"semicolon", 51},
    {"apostrophe", 52}, {"grave", 53},       {"comma", 54},        {"period", 55},      {"slash", 56},
    {"right", 79},      {"left", 80},        {"down", 81},         {"up", 82},          {"leftctrl", 224},
    {"lctrl", 224},     {"leftshift", 225},  {"lshift", 225},      {"leftalt", 226},    {"lalt", 226},
    {"leftgui", 227},   {"rightctrl", 228},  {"rctrl", 228},       {"rightshift", 229}, {"rshift", 229},
    {"rightalt", 230},  {"ralt", 230},       {"rightgui", 231},
};
// Pins the read table at 38 spellings, so adding or removing one means updating this check too.
static_assert(sizeof kReadNames / sizeof kReadNames[0] == 38);

// One name per scancode, found by first match in format_scancode. Each name normalises to a
// spelling in kReadNames, for example "Left Bracket" to "leftbracket" and so back to 47.
constexpr NamedKey kWrittenNames[] = {
    {"Return", 40},        {"Escape", 41},       {"Backspace", 42},  {"Tab", 43},
    {"Space", 44},         {"Minus", 45},        {"Equals", 46},     {"Left Bracket", 47},
    {"Right Bracket", 48}, {"Backslash", 49},    {"Semicolon", 51},  {"Apostrophe", 52},
    {"Grave", 53},         {"Comma", 54},        {"Period", 55},     {"Slash", 56},
    {"Right", 79},         {"Left", 80},         {"Down", 81},       {"Up", 82},
    {"Left Ctrl", 224},    {"Left Shift", 225},  {"Left Alt", 226},  {"Left GUI", 227},
    {"Right Ctrl", 228},   {"Right Shift", 229}, {"Right Alt", 230}, {"Right GUI", 231},
};

// Letters A to Z are 4 to 29, digits 1 to 9 are 30 to 38, 0 is 39, and F1 to F12 are 58 to 69.
constexpr int32_t kLetterA = 4;
constexpr int32_t kDigit1 = 30;
constexpr int32_t kDigit0 = 39;
constexpr int32_t kF1 = 58;
constexpr int32_t kF12 = 69;

// The written names of letter and digit scancodes, in scancode order: "A" to "Z", "1" to "9", "0".
struct CharacterName {
    char text[2];
};
// The array has 36 entries: 26 letters, then the ten digits. Value-initialisation leaves text[1]
// zero, so each entry is a one-character C string.
constexpr auto kCharacterNames = [] {
    std::array<CharacterName, kDigit0 - kLetterA + 1> names{};
    for (int i = 0; i < 26; ++i) names[i].text[0] = (char)('A' + i);
    for (int i = 0; i < 9; ++i) names[26 + i].text[0] = (char)('1' + i);
    names[35].text[0] = '0';
    return names;
}();
constexpr const char *kFunctionKeyNames[] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                             "F7", "F8", "F9", "F10", "F11", "F12"};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// Only kept characters count toward the limit, so the NUL lands at index 63 at most.
void normalize_name(const char *value, char *output) {
    size_t length = 0;
    for (const char *c = value; *c != '\0' && length < kKeyNameLength; ++c) {
        if (*c == ' ' || *c == '-' || *c == '_') continue;
        output[length++] = (*c >= 'A' && *c <= 'Z') ? (char)(*c - 'A' + 'a') : *c;
    }
    output[length] = '\0';
}

// Expects lower case. "c" gives 4 + 2 = 6 and "f5" gives 57 + 5 = 62. "f10" gives 58 + 9 + 0 = 67.
// Any other "f" plus digit, such as "f0" or "f13", returns 0 without searching the table. An empty
// name finds no match and gives 0.
int32_t parse_scancode(const char *name) {
    size_t length = strlen(name);
    if (length == 1 && name[0] >= 'a' && name[0] <= 'z') return kLetterA + (name[0] - 'a');
    if (length == 1 && name[0] >= '1' && name[0] <= '9') return kDigit1 + (name[0] - '1');
    if (length == 1 && name[0] == '0') return kDigit0;
    if (name[0] == 'f' && is_digit(name[1])) {
        if (length == 2 && name[1] != '0') return kF1 - 1 + (name[1] - '0');
        if (length == 3 && name[1] == '1' && name[2] >= '0' && name[2] <= '2')
            return kF1 + 9 + (name[2] - '0');
        return 0;
    }
    for (const NamedKey &key : kReadNames)
        if (strcmp(key.name, name) == 0) return key.scancode;
    return 0;
}

// 29 indexes entry 25, "Z". A scancode of 0 or one without a name, such as 50, gives "None", which
// reads back as 0.
const char *format_scancode(int32_t scancode) {
    if (scancode >= kLetterA && scancode <= kDigit0) return kCharacterNames[scancode - kLetterA].text;
    if (scancode >= kF1 && scancode <= kF12) return kFunctionKeyNames[scancode - kF1];
    for (const NamedKey &key : kWrittenNames)
        if (key.scancode == scancode) return key.name;
    return "None";
}

}  // namespace quorvelind
