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

/* Controller key bindings, read from and written to keybinds.ini beside the executable. */
struct KeyBinds;
void keybinds_init(const char *executable_path);
const struct KeyBinds *keybinds_get(void);
uint16_t keybinds_read_player(const uint8_t *keyboard_state, int player);

#ifdef __cplusplus
}
#endif

#endif
