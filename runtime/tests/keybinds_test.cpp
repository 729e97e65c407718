// The key bindings file beside the executable: the default file, reading sections, keys and key names, the
// joypad mask, and files that must never be emptied or followed. Real files in temporary folders.
#include <grp.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>

#include "game_folder.h"
#include "quorvelind/game/bootstrap.h"
#include "stderr_and_child.h"
#include "support/keybind_names.h"

namespace {

using namespace qvtest;

const char kDefaultFile[] =
    "# SNES controller bindings. Use None to leave a button unbound.\n"
    "\n"
    "[player1]\n"
    "a       = X\n"
    "b       = Z\n"
    "x       = S\n"
    "y       = A\n"
    "l       = C\n"
    "r       = V\n"
    "start   = Return\n"
    "select  = Right Shift\n"
    "up      = Up\n"
    "down    = Down\n"
    "left    = Left\n"
    "right   = Right\n"
    "\n"
    "[player2]\n"
    "a       = None\n"
    "b       = None\n"
    "x       = None\n"
    "y       = None\n"
    "l       = None\n"
    "r       = None\n"
    "start   = None\n"
    "select  = None\n"
    "up      = None\n"
    "down    = None\n"
    "left    = None\n"
    "right   = None\n"
    "\n";

constexpr PlayerBinds kPlayer1Defaults = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79};

bool same(const PlayerBinds &a, const PlayerBinds &b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

// Initialises from a keybinds.ini holding `text` and returns the bindings.
KeyBinds load(const GameFolder &folder, const std::string &text) {
    write_text(folder.game() + "/keybinds.ini", text);
    keybinds_init((folder.game() + "/game").c_str());
    return *keybinds_get();
}

TEST(KeyBindsFile, IsWrittenWithTheDefaultsWhenMissingAndNeverRewritten) {
    GameFolder folder;
    const std::string file = folder.game() + "/keybinds.ini";
    keybinds_init((folder.game() + "/game").c_str());
    EXPECT_EQ(read_text(file), kDefaultFile);
    EXPECT_TRUE(same(keybinds_get()->p1, kPlayer1Defaults));
    EXPECT_TRUE(same(keybinds_get()->p2, PlayerBinds{}));

    // Reading the file it wrote gives the same bindings and leaves the file as it was.
    write_text(file, std::string(kDefaultFile) + "# the player's own note\n");
    keybinds_init((folder.game() + "/game").c_str());
    EXPECT_TRUE(same(keybinds_get()->p1, kPlayer1Defaults));
    EXPECT_EQ(read_text(file), std::string(kDefaultFile) + "# the player's own note\n");
}

TEST(KeyBindsFile, ReadsKnownSectionsAndButtonsAndSkipsEverythingElse) {
    GameFolder folder;
    const std::string text =
        "a = Q\n"  // before any section: ignored
        "[player2]\n"
        "  A =  W  \r\n"  // keys are trimmed and case-blind
        "b=E\n"
        "; comment\n"
        "# b = R\n"
        "x Y\n"        // no '='
        "turbo = T\n"  // not a button
        "[Player1]\n"  // section names are case-sensitive: selects nothing
        "y = U\n"
        "[player1\n"  // no ']': selects nothing
        "l = I\n"
        "[player1] trailing words\n"
        "start = Space\n"
        "start = Tab\n"        // a later line wins
        "select = Nonsense\n"  // an unknown name unbinds
        "[player2]\n"
        "b = F5\n";
    KeyBinds binds = load(folder, text);
    PlayerBinds p1 = kPlayer1Defaults;
    p1.start = 43;
    p1.select = 0;
    PlayerBinds p2 = {};
    p2.a = 26;
    p2.b = 62;
    EXPECT_TRUE(same(binds.p1, p1));
    EXPECT_TRUE(same(binds.p2, p2));

    // A longer line is read in pieces of 255 bytes, each a line of its own.
    binds = load(folder, "[player2]\n#" + std::string(254, '#') + "r = P\n");
    EXPECT_EQ(binds.p2.r, 19);
}

TEST(KeyBindsFile, KeyNamesAreNormalisedBeforeTheyAreLookedUp) {
    GameFolder folder;
    struct Case {
        const char *value;
        int32_t scancode;
    };
    for (const Case &c : {
             Case{"x", 27},
             Case{"Z", 29},
             Case{"f", 9},
             Case{"1", 30},
             Case{"9", 38},
             Case{"0", 39},
             Case{"F1", 58},
             Case{"f9", 66},
             Case{"F10", 67},
             Case{"f 1 2", 69},
             Case{"F13", 0},
             Case{"F0", 0},
             Case{"F1x", 0},
             Case{"Fx", 0},
             Case{"Enter", 40},
             Case{"ESC", 41},
             Case{"Left Bracket", 47},
             Case{"left-bracket", 47},
             Case{"RIGHT_BRACKET", 48},
             Case{"Grave", 53},
             Case{"r ctrl", 228},
             Case{"Right GUI", 231},
             Case{"None", 0},
             Case{"unknown", 0},
             Case{"", 0},
             Case{"Hyper", 0},
         }) {
        KeyBinds binds = load(folder, std::string("[player1]\nup = ") + c.value + "\n");
        EXPECT_EQ(binds.p1.up, c.scancode) << c.value;
    }
    // Blanks, dashes and underscores are dropped before the 63-character cut; a long value is no name.
    EXPECT_EQ(load(folder, "[player1]\nup = " + std::string(100, '-') + " _Space\n").p1.up, 44);
    EXPECT_EQ(load(folder, "[player1]\nup = " + std::string(200, 'q') + "\n").p1.up, 0);
}

TEST(KeyBindsNames, EveryWrittenNameReadsBackToItsScancode) {
    for (int32_t scancode = -1; scancode < 300; ++scancode) {
        const char *written = quorvelind::format_scancode(scancode);
        char normalized[quorvelind::kKeyNameLength + 1];
        quorvelind::normalize_name(written, normalized);
        const int32_t expected = strcmp(written, "None") == 0 ? 0 : scancode;
        EXPECT_EQ(quorvelind::parse_scancode(normalized), expected) << scancode << " " << written;
    }
    struct Case {
        int32_t scancode;
        const char *name;
    };
    for (const Case &c : {Case{4, "A"}, Case{30, "1"}, Case{39, "0"}, Case{47, "Left Bracket"},
                          Case{50, "None"}, Case{57, "None"}, Case{69, "F12"}, Case{70, "None"},
                          Case{227, "Left GUI"}, Case{232, "None"}, Case{0, "None"}})
        EXPECT_STREQ(quorvelind::format_scancode(c.scancode), c.name) << c.scancode;
}

TEST(KeyBindsMask, SetsTheControllerBitOfEveryHeldBoundKey) {
    GameFolder folder;
    keybinds_init((folder.game() + "/game").c_str());
    struct Case {
        int scancode;
        uint16_t mask;
    };
    uint8_t keys[232] = {};
    uint16_t all = 0;
    for (const Case &c :
         {Case{29, 0x800}, Case{4, 0x400}, Case{229, 0x200}, Case{40, 0x100}, Case{82, 0x80}, Case{81, 0x40},
          Case{80, 0x20}, Case{79, 0x10}, Case{27, 0x8}, Case{22, 0x4}, Case{6, 0x2}, Case{25, 0x1}}) {
        uint8_t one[232] = {};
        one[c.scancode] = 0xFF;
        EXPECT_EQ(keybinds_read_player(one, 1), c.mask) << c.scancode;
        keys[c.scancode] = 1;
        all |= c.mask;
    }
    EXPECT_EQ(keybinds_read_player(keys, 1), all);
    EXPECT_EQ(all, 0xFFF);
    keys[0] = 1;  // unbound buttons hold 0, which is never read as a key
    EXPECT_EQ(keybinds_read_player(keys, 2), 0);
    EXPECT_EQ(keybinds_read_player(keys, 0), 0);
    EXPECT_EQ(keybinds_read_player(keys, 3), 0);
    EXPECT_EQ(keybinds_read_player(nullptr, 1), 0);

    KeyBinds binds = load(folder, "[player2]\nb = F12\n");
    uint8_t f12[232] = {};
    f12[69] = 1;
    EXPECT_EQ(keybinds_read_player(f12, 2), 0x800);
    EXPECT_EQ(keybinds_read_player(f12, 1), 0);
    EXPECT_EQ(binds.p2.b, 69);
}

TEST(KeyBindsFile, ANameThatCannotBeReadIsNeverEmptiedOrFollowed) {
    struct Case {
        const char *what;
        void (*arrange)(const GameFolder &);
    };
    const Case cases[] = {
        {"folder",
         [](const GameFolder &f) { ASSERT_EQ(mkdir((f.game() + "/keybinds.ini").c_str(), 0755), 0); }},
        {"dangling link",
         [](const GameFolder &f) {
             ASSERT_EQ(symlink((f.root() + "/planted").c_str(), (f.game() + "/keybinds.ini").c_str()), 0);
         }},
        {"missing folder", [](const GameFolder &f) { std::filesystem::remove_all(f.game()); }},
    };
    for (const Case &c : cases) {
        GameFolder folder;
        c.arrange(folder);
        keybinds_init((folder.game() + "/game").c_str());
        EXPECT_TRUE(same(keybinds_get()->p1, kPlayer1Defaults)) << c.what;
        EXPECT_FALSE(std::filesystem::exists(folder.root() + "/planted")) << c.what;
    }
    // A link to a real file is read, never rewritten.
    GameFolder folder;
    write_text(folder.root() + "/shared.ini", "[player1]\na = K\n");
    ASSERT_EQ(symlink((folder.root() + "/shared.ini").c_str(), (folder.game() + "/keybinds.ini").c_str()), 0);
    keybinds_init((folder.game() + "/game").c_str());
    EXPECT_EQ(keybinds_get()->p1.a, 14);
    EXPECT_EQ(read_text(folder.root() + "/shared.ini"), "[player1]\na = K\n");
}

// A file that is there but cannot be read (write permission only) keeps the defaults in force and keeps
// its bytes: it is neither emptied nor written again. Root reads every file, so under root the call runs in
// a child that has become an unprivileged user, who owns the file and may write in its folder.
TEST(KeyBindsFile, AFileThatCannotBeReadIsNeverEmptiedOrRewritten) {
    constexpr uid_t kNobody = 65534;
    GameFolder folder;
    const std::string file = folder.game() + "/keybinds.ini";
    const std::string text = "[player1]\na = K\n";
    write_text(file, text);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chmod(folder.root().c_str(), 0755), 0);
        ASSERT_EQ(chown(folder.game().c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(chmod(file.c_str(), 0200), 0);
    constexpr int kCannotShow = 77;
    ChildOutcome outcome = run_in_child([&] {
        if (root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            return kCannotShow;
        if (access(file.c_str(), R_OK) == 0 || access(file.c_str(), W_OK) != 0) return kCannotShow;
        keybinds_init((folder.game() + "/game").c_str());
        return same(keybinds_get()->p1, kPlayer1Defaults) ? 0 : 1;
    });
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    if (outcome.exited && outcome.status == kCannotShow)
        GTEST_SKIP() << "the file stays readable to this user, or the child could not give up root";
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0) << "the defaults stay in force";
    EXPECT_EQ(read_text(file), text);
}

TEST(KeyBindsPath, IsTheFolderOfTheGivenPathOrTheWorkingDirectory) {
    GameFolder folder;
    std::string deep;  // a folder of exactly 4,083 characters, separator included
    while (deep.size() < 4083 - 201) deep += "/" + std::string(200, 'd');
    deep += "/" + std::string(4083 - deep.size() - 2, 'e') + "/";
    ASSERT_EQ(deep.size(), 4083u);
    struct Case {
        std::optional<std::string> path;
        std::string file;  // where the defaults are written, relative to the root
    };
    for (const Case &c : {
             Case{std::nullopt, "/run/keybinds.ini"}, Case{"game", "/run/keybinds.ini"},
             Case{folder.root() + "/game/game", "/game/keybinds.ini"},
             Case{folder.root() + "/game\\game.exe", "/game\\keybinds.ini"},
             Case{"../game/", "/game/keybinds.ini"},
             Case{deep + "game", ""},  // fits, in a folder that does not exist: nothing is written
             Case{deep.substr(0, 4082) + "x/game", "/run/keybinds.ini"},  // 4,084: the working directory
         }) {
        ChildOutcome outcome = run_in_child([&] {
            if (chdir(folder.run_dir().c_str()) != 0) return 9;
            keybinds_init(c.path ? c.path->c_str() : nullptr);
            return same(keybinds_get()->p1, kPlayer1Defaults) ? 0 : 1;
        });
        EXPECT_EQ(outcome.status, 0);
        for (const char *candidate : {"/run/keybinds.ini", "/game/keybinds.ini", "/game\\keybinds.ini"}) {
            const std::string path = folder.root() + candidate;
            EXPECT_EQ(read_text(path).has_value(), c.file == candidate)
                << candidate << " for " << c.path.value_or("null").substr(0, 40);
            std::filesystem::remove(path);
        }
    }
}

TEST(KeyBindsState, EverythingIsUnboundBeforeInitialisation) {
    GameFolder folder;
    ProbeRun before = folder.run({"keys"});
    EXPECT_EQ(before.values["p1"], "0,0,0,0,0,0,0,0,0,0,0,0");
    EXPECT_EQ(before.values["p2"], "0,0,0,0,0,0,0,0,0,0,0,0");
    EXPECT_EQ(before.values["mask1"], "0");
    EXPECT_EQ(before.values["mask2"], "0");
    EXPECT_FALSE(std::filesystem::exists(folder.run_dir() + "/keybinds.ini"));

    ProbeRun after = folder.run({"keys", "null"});
    EXPECT_EQ(after.values["p1"], "27,29,22,4,6,25,40,229,82,81,80,79");
    EXPECT_EQ(after.values["mask1"], "4095");
    EXPECT_EQ(after.err, "");
    EXPECT_EQ(read_text(folder.run_dir() + "/keybinds.ini"), kDefaultFile);
}

}  // namespace
