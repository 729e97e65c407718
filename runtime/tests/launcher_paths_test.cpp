// Absolute paths, the executable's folder (APPIMAGE or /proc/self/exe) and anchoring the working directory
// there, observed through real child processes in temporary game folders.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>

#include "game_folder.h"
#include "quorvelind/game/bootstrap.h"
#include "stderr_and_child.h"

namespace {

using namespace qvtest;

// Appended straight onto a folder path, so it begins with the separator; the anchor tests plant
// links or folders under this name and check that nothing is left here after a start.
const char kProbeName[] = "/.quorvelind-write-probe";

// Aborts the test binary when a setup call fails, so no case runs against a half-built folder.
void must(int rc) {
    if (rc != 0) abort();
}

// The expected joined paths below are built from this, so a failing getcwd aborts the run.
std::string working_directory() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) abort();
    return cwd;
}

// A copy of the probe inside the game folder, so that /proc/self/exe names that folder.
std::string install_probe(const GameFolder &folder) {
    std::string copy = folder.game() + "/game";
    // Named "game" so that /proc/self/exe, and with it the executable folder, resolves to the game
    // folder.
    std::filesystem::copy_file(QV_BOOTSTRAP_PROBE, copy);
    chmod(copy.c_str(), 0755);
    return copy;
}

// Absolute paths are copied as they are, relative ones get the working directory and one '/' in
// front, and "." or ".." stay in the text; a result needs a capacity above its length, so
// "/abs/rom.sfc" (12 characters) fits in 13 and not in 12.
TEST(LauncherAbsolutePath, JoinsRelativePathsToTheWorkingDirectoryWithoutNormalising) {
    const std::string cwd = working_directory();
    struct Case {
        const char *path;
        size_t capacity;
        int result;
        std::string output;
    };
    // With a working directory of 10 characters this is 21: capacity 22 succeeds and 21 fails.
    const size_t joined = cwd.size() + 1 + 10;  // cwd, '/', "roms/a.sfc"
    for (const Case &c : {
             Case{"/abs/rom.sfc", 13, 1, "/abs/rom.sfc"},
             Case{"/abs/rom.sfc", 12, 0, ""},  // the length must stay below capacity
             Case{"roms/a.sfc", 4096, 1, cwd + "/roms/a.sfc"},
             Case{"./x/../y", 4096, 1, cwd + "/./x/../y"},
             Case{"roms/a.sfc", joined + 1, 1, cwd + "/roms/a.sfc"},
             Case{"roms/a.sfc", joined, 0, ""},
             Case{"", 4096, 0, ""},
         }) {
        // Each case starts from an empty buffer, and a failing case expects to still find it
        // empty.
        char output[4096] = "";
        EXPECT_EQ(quorvelind_abspath(c.path, output, c.capacity), c.result) << c.path << " " << c.capacity;
        EXPECT_EQ(output, c.output) << c.path << " " << c.capacity;
    }
    char output[16] = "";
    // A null path, a null buffer and a zero capacity each give 0.
    EXPECT_EQ(quorvelind_abspath(nullptr, output, sizeof output), 0);
    EXPECT_EQ(quorvelind_abspath("a", nullptr, 16), 0);
    EXPECT_EQ(quorvelind_abspath("a", output, 0), 0);
}

TEST(LauncherAbsolutePath, FailsForRelativePathsWhenTheWorkingDirectoryIsGone) {
    GameFolder folder;
    // Runs in a child because it changes the working directory and then removes it; 9 marks a
    // setup that failed rather than a wrong answer.
    ChildOutcome outcome = run_in_child([&] {
        std::string gone = folder.root() + "/gone";
        if (mkdir(gone.c_str(), 0755) != 0 || chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) return 9;
        char output[64];
        if (quorvelind_abspath("a.sfc", output, sizeof output) != 0) return 1;
        // Only relative paths need the working directory, so an absolute one still succeeds once
        // it is gone.
        return quorvelind_abspath("/a.sfc", output, sizeof output) == 1 ? 0 : 2;
    });
    EXPECT_EQ(outcome.status, 0);
}

// Both '/' and '\' count as separators, the leaf is appended after the last one, and a path with
// no separator has no folder at all.
TEST(LauncherExecutableFolder, IsAppImageCutAfterItsLastSeparator) {
    GameFolder folder;
    const std::string long_dir = "/" + std::string(200, 'd');
    std::string long_image;  // 4,095 characters: the longest that still has a folder
    while (long_image.size() + long_dir.size() < 4090) long_image += long_dir;
    long_image += "/" + std::string(4094 - long_image.size(), 'g');
    ASSERT_EQ(long_image.size(), 4095u);
    const std::string long_folder = long_image.substr(0, long_image.rfind('/') + 1);
    struct Case {
        std::string image;
        const char *leaf;
        size_t capacity;
        int result;
        std::string output;
    };
    for (const Case &c : {
             Case{"/opt/Game/game.AppImage", "rom.cfg", 64, 1, "/opt/Game/rom.cfg"},
             Case{"C:\\Games\\game.exe", "rom.cfg", 64, 1, "C:\\Games\\rom.cfg"},
             Case{"/opt/a\\b/game", "", 64, 1, "/opt/a\\b/"},
             Case{"/opt/game", "rom.cfg", 13, 1, "/opt/rom.cfg"}, Case{"/opt/game", "rom.cfg", 12, 0, ""},
             Case{"game.AppImage", "rom.cfg", 64, 0, ""},  // no separator, no folder
             Case{long_image, "", 4096, 1, long_folder},
             Case{long_image + "x", "", 8192, 0, ""},  // 4,096 characters
         }) {
        folder.set_env("APPIMAGE", c.image);
        ProbeRun run = folder.run({"exedir", c.leaf, std::to_string(c.capacity)});
        EXPECT_EQ(run.result(), c.result) << c.image.substr(0, 40);
        EXPECT_EQ(run.output(), c.output) << c.image.substr(0, 40);
        EXPECT_EQ(run.err, "");
    }
    char output[16] = "x";
    // A null leaf gives 0.
    EXPECT_EQ(quorvelind_exe_dir_path(nullptr, output, sizeof output), 0);
}

TEST(LauncherExecutableFolder, IsTheFolderOfTheRunningProgramWithoutAppImage) {
    GameFolder folder;
    const std::string program = install_probe(folder);
    // An unset and an empty APPIMAGE are both expected to fall back to the running program's own
    // folder.
    for (std::optional<std::string> image : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        folder.set_env("APPIMAGE", image);
        ProbeRun run = folder.run({"exedir", "rom.cfg", "4096"}, program);
        EXPECT_EQ(run.result(), 1);
        EXPECT_EQ(run.output(), folder.game() + "/rom.cfg");
    }
}

// Also when a start that was killed between creating and removing its probe left the probe file behind:
// that does not make the folder read-only for every later start.
TEST(LauncherAnchor, MovesTheWorkingDirectoryBesideTheProgramAndLeavesNoProbe) {
    // The second pass plants an empty probe file first, and the start must still succeed and
    // remove it.
    for (bool probe_left_behind : {false, true}) {
        GameFolder folder;
        const std::string program = install_probe(folder);
        folder.set_env("APPIMAGE", std::nullopt);
        if (probe_left_behind) write_text(folder.game() + kProbeName, "");
        ProbeRun run = folder.run({"anchor"}, program);
        EXPECT_EQ(run.result(), 1) << probe_left_behind;
        EXPECT_EQ(run.values["cwd"], folder.game()) << probe_left_behind;
        EXPECT_EQ(run.err, "[Launcher] Config/saves anchored to '" + folder.game() + "/'.\n")
            << probe_left_behind;
        // symlink_status also sees a dangling link, so any entry left under the probe name fails
        // this check.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder.game() + kProbeName)))
            << probe_left_behind;
    }
}

TEST(LauncherAnchor, RefusesAFolderItCannotProveWritableAndStaysPut) {
    struct Case {
        const char *what;
        void (*arrange)(GameFolder &);
        std::string folder;  // relative to the root
    };
    // Each case takes the probe name or the folder away; "keep" keeping its text shows that a link
    // was not written through, and "planted" never appearing shows that a dangling link was not
    // followed.
    const Case cases[] = {
        {"link to a file",
         [](GameFolder &f) { must(symlink((f.root() + "/keep").c_str(), (f.game() + kProbeName).c_str())); },
         "/game/"},
        {"dangling link",
         [](GameFolder &f) {
             must(symlink((f.root() + "/planted").c_str(), (f.game() + kProbeName).c_str()));
         },
         "/game/"},
        {"folder", [](GameFolder &f) { must(mkdir((f.game() + kProbeName).c_str(), 0755)); }, "/game/"},
        {"removed folder",
         [](GameFolder &f) {
             // Made and then removed again, so APPIMAGE names a folder that no longer exists; the
             // message still reports it as "/gone/".
             must(mkdir((f.root() + "/gone").c_str(), 0755));
             f.set_env("APPIMAGE", f.root() + "/gone/game.AppImage");
             must(rmdir((f.root() + "/gone").c_str()));
         },
         "/gone/"},
    };
    for (const Case &c : cases) {
        GameFolder folder;
        write_text(folder.root() + "/keep", "keep");
        c.arrange(folder);
        ProbeRun run = folder.run({"anchor"});
        EXPECT_EQ(run.result(), 0) << c.what;
        EXPECT_EQ(run.values["cwd"], folder.run_dir()) << c.what;
        EXPECT_EQ(run.err,
                  "[Launcher] Executable directory is not writable: " + folder.root() + c.folder + "\n")
            << c.what;
        EXPECT_EQ(read_text(folder.root() + "/keep"), "keep") << c.what;
        EXPECT_FALSE(std::filesystem::exists(folder.root() + "/planted")) << c.what;
    }
}

TEST(LauncherAnchor, RefusesAFolderWhoseProbePathDoesNotFit) {
    GameFolder folder;
    // 4,080 characters of folder: the probe's name takes it past 4,096.
    std::string image;
    while (image.size() < 4080 - 201) image += "/" + std::string(200, 'd');
    // The loop stops at 4,020 characters, 59 'e' bring the folder to 4,080, and "/game" follows;
    // the 24-character probe name would reach 4,104, and the message names the folder with its
    // trailing '/', the first 4,081 characters.
    image += "/" + std::string(4079 - image.size(), 'e') + "/game";
    folder.set_env("APPIMAGE", image);
    ProbeRun run = folder.run({"anchor"});
    EXPECT_EQ(run.result(), 0);
    EXPECT_EQ(run.err, "[Launcher] Executable directory is not writable: " + image.substr(0, 4081) + "\n");
}

TEST(LauncherAnchor, ReportsAFolderItCannotEnter) {
    GameFolder folder;
    // A backslash separates for the launcher but not for the system: the probe lands in the game folder as
    // "sub\.quorvelind-write-probe", while "sub\" is no folder to enter.
    const std::string directory = folder.game() + "/sub\\";
    folder.set_env("APPIMAGE", directory + "game.exe");
    ProbeRun run = folder.run({"anchor"});
    EXPECT_EQ(run.result(), 0);
    EXPECT_EQ(run.values["cwd"], folder.run_dir());
    // Unlike "not writable", this message is given for a folder where the probe was written but
    // which could not then be entered.
    EXPECT_EQ(run.err, "[Launcher] Could not use executable directory: " + directory + "\n");
}

TEST(LauncherAnchor, IsSilentWithoutAnExecutableFolder) {
    GameFolder folder;
    // With no separator there is no executable folder, so the start stays where it is and prints
    // nothing.
    folder.set_env("APPIMAGE", "game.AppImage");
    ProbeRun run = folder.run({"anchor"});
    EXPECT_EQ(run.result(), 0);
    EXPECT_EQ(run.values["cwd"], folder.run_dir());
    EXPECT_EQ(run.err, "");
}

}  // namespace
