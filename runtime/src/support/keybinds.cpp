// The controller key bindings: two players' twelve buttons, loaded from keybinds.ini beside the executable
// (created with the defaults when missing), and the joypad mask of the keys held down.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "quorvelind/game/bootstrap.h"
#include "support/keybind_names.h"

namespace {

struct Button {
    const char *name;  // the key in keybinds.ini
    int32_t PlayerBinds::*field;
    uint16_t mask;  // the console's controller bit, shifted down to 12 bits
};

constexpr Button kButtons[] = {
    {"a", &PlayerBinds::a, 0x8},           {"b", &PlayerBinds::b, 0x800},
    {"x", &PlayerBinds::x, 0x4},           {"y", &PlayerBinds::y, 0x400},
    {"l", &PlayerBinds::l, 0x2},           {"r", &PlayerBinds::r, 0x1},
    {"start", &PlayerBinds::start, 0x100}, {"select", &PlayerBinds::select, 0x200},
    {"up", &PlayerBinds::up, 0x80},        {"down", &PlayerBinds::down, 0x40},
    {"left", &PlayerBinds::left, 0x20},    {"right", &PlayerBinds::right, 0x10},
};

// X, Z, S, A, C, V, Return, Right Shift and the arrows; player 2 starts unbound.
constexpr PlayerBinds kPlayer1Defaults = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79};

constexpr char kFileName[] = "keybinds.ini";
constexpr size_t kConfigPathCapacity = 4096;

KeyBinds g_key_binds;  // all unbound until keybinds_init
char g_config_path[kConfigPathCapacity];

void derive_config_path(const char *executable_path) {
    size_t directory_length = 0;
    if (executable_path != nullptr)
        for (size_t i = 0; executable_path[i] != '\0'; ++i)
            if (executable_path[i] == '/' || executable_path[i] == '\\') directory_length = i + 1;
    if (directory_length > kConfigPathCapacity - sizeof kFileName) directory_length = 0;
    if (directory_length != 0) memcpy(g_config_path, executable_path, directory_length);
    memcpy(g_config_path + directory_length, kFileName, sizeof kFileName);
}

// White space as key binding lines are trimmed of it: the six white-space characters of the C locale.
bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char *trim(char *text) {
    while (is_white_space(*text)) ++text;
    size_t length = strlen(text);
    while (length > 0 && is_white_space(text[length - 1])) text[--length] = '\0';
    return text;
}

const Button *find_button(char *key) {
    for (char *c = key; *c != '\0'; ++c)
        if (*c >= 'A' && *c <= 'Z') *c = (char)(*c - 'A' + 'a');
    for (const Button &button : kButtons)
        if (strcmp(button.name, key) == 0) return &button;
    return nullptr;
}

void load_bindings(FILE *file) {
    // A longer line arrives in pieces of 255 bytes, each read as a line of its own.
    char line[256];
    PlayerBinds *section = nullptr;  // keys outside a known section are ignored
    while (fgets(line, sizeof line, file) != nullptr) {
        char *text = trim(line);
        if (text[0] == '\0' || text[0] == '#' || text[0] == ';') continue;
        if (text[0] == '[') {
            char *end = strchr(text, ']');
            section = nullptr;
            if (end == nullptr) continue;
            *end = '\0';
            if (strcmp(text + 1, "player1") == 0) section = &g_key_binds.p1;
            if (strcmp(text + 1, "player2") == 0) section = &g_key_binds.p2;
            continue;
        }
        char *equals = section != nullptr ? strchr(text, '=') : nullptr;
        if (equals == nullptr) continue;
        *equals = '\0';
        const Button *button = find_button(trim(text));
        if (button == nullptr) continue;
        char name[quorvelind::kKeyNameLength + 1];
        quorvelind::normalize_name(trim(equals + 1), name);
        section->*button->field = quorvelind::parse_scancode(name);
    }
}

bool print_player(FILE *file, const char *header, const PlayerBinds &binds) {
    if (fprintf(file, "[%s]\n", header) < 0) return false;
    for (const Button &button : kButtons)
        if (fprintf(file, "%-7s = %s\n", button.name, quorvelind::format_scancode(binds.*button.field)) < 0)
            return false;
    return fputs("\n", file) >= 0;
}

// Creates the file only where nothing exists under its name: a file that is there but cannot be read, or a
// link, is never emptied or followed. A file left half written is removed, so the next start writes it again.
void write_defaults(const char *path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return;
    FILE *file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        unlink(path);
        return;
    }
    bool written = fputs("# SNES controller bindings. Use None to leave a button unbound.\n\n", file) >= 0 &&
                   print_player(file, "player1", kPlayer1Defaults) &&
                   print_player(file, "player2", PlayerBinds{});
    if (fclose(file) != 0 || !written) unlink(path);
}

}  // namespace

extern "C" {

void keybinds_init(const char *executable_path) {
    g_key_binds.p1 = kPlayer1Defaults;
    g_key_binds.p2 = PlayerBinds{};
    derive_config_path(executable_path);
    FILE *file = fopen(g_config_path, "rbe");
    if (file == nullptr) {
        write_defaults(g_config_path);
        return;
    }
    load_bindings(file);
    fclose(file);
}

const KeyBinds *keybinds_get(void) {
    return &g_key_binds;
}

uint16_t keybinds_read_player(const uint8_t *keyboard_state, int player) {
    if (keyboard_state == nullptr || (player != 1 && player != 2)) return 0;
    const PlayerBinds &binds = player == 1 ? g_key_binds.p1 : g_key_binds.p2;
    uint16_t mask = 0;
    for (const Button &button : kButtons) {
        int32_t scancode = binds.*button.field;
        if (scancode >= 1 && keyboard_state[scancode] != 0) mask |= button.mask;
    }
    return mask;
}

}  // extern "C"
