// A stand-in game executable for the launcher and key binding tests: the tests copy it into temporary game
// folders (or point APPIMAGE there), run it with the environment they choose, and read what it prints.
//
//   bootstrap-probe abspath <path> <capacity>
//   bootstrap-probe exedir <leaf> <capacity>
//   bootstrap-probe anchor
//   bootstrap-probe crc <expected hex> <capacity> [game arguments...]
//   bootstrap-probe sha <expected hex | null> <capacity> [game arguments...]
//   bootstrap-probe multi <hex,hex,... | none | null> <capacity> [game arguments...]
//   bootstrap-probe keys [executable path | null]   (no path: before keybinds_init)
//
// Standard output gets "key=value" lines: result, output, cwd; for keys the 24 bindings and two masks.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "quorvelind/game/bootstrap.h"

namespace {

// Hex pairs to bytes; the words "null" and "none" give no bytes.
std::vector<uint8_t> digest_bytes(const char *hex) {
    std::vector<uint8_t> bytes;
    if (strcmp(hex, "null") == 0 || strcmp(hex, "none") == 0) return bytes;
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2)
        bytes.push_back((uint8_t)strtoul(std::string(hex + i, 2).c_str(), nullptr, 16));
    return bytes;
}

int print_path_result(int result, const char *output) {
    printf("result=%d\noutput=%s\n", result, output);
    return 0;
}

int print_bindings() {
    const KeyBinds *binds = keybinds_get();
    const PlayerBinds *players[] = {&binds->p1, &binds->p2};
    for (int p = 0; p < 2; ++p) {
        const PlayerBinds &b = *players[p];
        printf("p%d=%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d\n", p + 1, b.a, b.b, b.x, b.y, b.l, b.r, b.start,
               b.select, b.up, b.down, b.left, b.right);
    }
    uint8_t all_down[256];
    memset(all_down, 1, sizeof all_down);
    printf("mask1=%d\nmask2=%d\n", keybinds_read_player(all_down, 1), keybinds_read_player(all_down, 2));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    const std::string command = argv[1];
    if (command == "keys") {
        if (argc > 2) keybinds_init(strcmp(argv[2], "null") == 0 ? nullptr : argv[2]);
        return print_bindings();
    }
    if (command == "anchor") {
        int result = quorvelind_anchor_to_exe_dir();
        char cwd[4096];
        printf("result=%d\ncwd=%s\n", result, getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?");
        return 0;
    }
    if (argc < 4) return 2;
    size_t capacity = strtoul(argv[3], nullptr, 10);
    std::vector<char> output(capacity + 1, '\0');
    if (command == "abspath")
        return print_path_result(quorvelind_abspath(argv[2], output.data(), capacity), output.data());
    if (command == "exedir")
        return print_path_result(quorvelind_exe_dir_path(argv[2], output.data(), capacity), output.data());

    // The game's own argument vector: argv[0], then whatever follows the capacity.
    std::vector<char *> game_argv = {(char *)"game"};
    for (int i = 4; i < argc; ++i) game_argv.push_back(argv[i]);
    game_argv.push_back(nullptr);
    int game_argc = (int)game_argv.size() - 1;
    std::vector<uint8_t> digest = digest_bytes(argv[2]);
    int result = 0;
    if (command == "crc") {
        result = quorvelind_launcher_resolve_rom(game_argc, game_argv.data(), output.data(), capacity,
                                                 (uint32_t)strtoul(argv[2], nullptr, 16));
    } else if (command == "sha") {
        const uint8_t *expected = strcmp(argv[2], "null") == 0 ? nullptr : digest.data();
        result = quorvelind_launcher_resolve_rom_sha256(game_argc, game_argv.data(), output.data(), capacity,
                                                        expected);
    } else if (command == "multi") {
        // "none": an empty list; "null": a null list that claims one digest.
        bool null_list = strcmp(argv[2], "null") == 0;
        std::vector<uint8_t> list;
        for (const char *item = argv[2]; !null_list && strcmp(argv[2], "none") != 0 && *item != '\0';) {
            std::vector<uint8_t> one = digest_bytes(std::string(item, strcspn(item, ",")).c_str());
            list.insert(list.end(), one.begin(), one.end());
            item += strcspn(item, ",");
            if (*item == ',') ++item;
        }
        const uint8_t(*hashes)[32] =
            null_list ? nullptr : reinterpret_cast<const uint8_t(*)[32]>(list.data());
        size_t count = null_list ? 1 : list.size() / 32;
        result = quorvelind_launcher_resolve_rom_sha256_multi(game_argc, game_argv.data(), output.data(),
                                                              capacity, hashes, count);
    } else {
        return 2;
    }
    return print_path_result(result, output.data());
}
