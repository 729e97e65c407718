/* What a game executable calls at start-up, before the machine exists: finding, verifying and remembering
 * the player's ROM, anchoring configuration and saves beside the executable, and the controller key
 * bindings. */
#ifndef QUORVELIND_GAME_BOOTSTRAP_H
#define QUORVELIND_GAME_BOOTSTRAP_H

#include "quorvelind/game/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ROM launcher: 1 for success, 0 for failure. Reports are single "[Launcher]" lines on standard error. */
int quorvelind_abspath(const char *path, char *output, size_t capacity);
int quorvelind_exe_dir_path(const char *leaf, char *output, size_t capacity);
int quorvelind_anchor_to_exe_dir(void);
int quorvelind_launcher_resolve_rom(int argc, char **argv, char *output, size_t capacity,
                                    uint32_t expected_crc);
int quorvelind_launcher_resolve_rom_sha256(int argc, char **argv, char *output, size_t capacity,
                                           const uint8_t *expected_sha256);
int quorvelind_launcher_resolve_rom_sha256_multi(int argc, char **argv, char *output, size_t capacity,
                                                 const uint8_t (*hashes)[32], size_t hash_count);

/* Controller key bindings, read from keybinds.ini beside the executable (written with the defaults when it
 * is missing). A binding is a USB HID keyboard usage ID; 0 or below leaves the button unbound. */
typedef struct PlayerBinds {
    int32_t a;
    int32_t b;
    int32_t x;
    int32_t y;
    int32_t l;
    int32_t r;
    int32_t start;
    int32_t select;
    int32_t up;
    int32_t down;
    int32_t left;
    int32_t right;
} PlayerBinds;
QV_STATIC_ASSERT(sizeof(PlayerBinds) == 48, "PlayerBinds is twelve 32-bit scancodes");
QV_STATIC_ASSERT(offsetof(PlayerBinds, start) == 24 && offsetof(PlayerBinds, right) == 44,
                 "PlayerBinds field order");

typedef struct KeyBinds {
    PlayerBinds p1;
    PlayerBinds p2;
} KeyBinds;
QV_STATIC_ASSERT(sizeof(KeyBinds) == 96 && offsetof(KeyBinds, p2) == 48, "KeyBinds layout");

/* Resets to the defaults, then loads the file or, when there is none, creates it. Reports nothing. */
void keybinds_init(const char *executable_path);
const struct KeyBinds *keybinds_get(void);
/* The 12-bit joypad mask of player 1 or 2; keyboard_state is indexed by scancode and covers 0 to 231. */
uint16_t keybinds_read_player(const uint8_t *keyboard_state, int player);

#ifdef __cplusplus
}
#endif

#endif
