// Resolving the ROM from the command line, rom.cfg and QUORVELIND_ROM with the CRC-32 and SHA-256 checks,
// each run as a real child process in a temporary game folder (APPIMAGE names the executable there).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

#include "game_folder.h"
#include "quorvelind/game/bootstrap.h"

namespace {

using namespace qvtest;

// Builds the exact stderr line expected when the CRC-32 check fails, with both values formatted by
// hex_crc, so the tests compare whole output and not substrings.
std::string crc_mismatch(uint32_t expected, uint32_t got) {
    return "[Launcher] ROM CRC32 mismatch: expected " + hex_crc(expected) + ", got " + hex_crc(got) + ".\n";
}

// Builds the line printed after a failed check when the path is still used; `kind` is the text the
// tests pass, "CRC32" or "SHA-256".
std::string warning(const char *kind, const std::string &path) {
    return std::string("[Launcher] Warning: ") + kind + " mismatch for '" + path + "'; continuing.\n";
}

// Every entry in the folder, to show that no temporary was left behind.
std::vector<std::string> entries(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    // Sorted because directory_iterator order is unspecified; without it, comparing against a
    // fixed vector would depend on the file system.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LauncherArgument, IsCheckedButUsedAndRememberedEvenWhenTheCheckFails) {
    GameFolder folder;
    Roms roms(folder);
    folder.picker("zenity", {});
    // The probe takes the check kind, the expected digest and the output capacity, followed by the
    // launcher's own arguments.
    ProbeRun good = folder.run({"crc", roms.crc_hex(), "4096", roms.good});
    EXPECT_EQ(good.result(), 1);
    EXPECT_EQ(good.output(), roms.good);
    EXPECT_EQ(good.err, "");
    EXPECT_EQ(read_text(folder.cache()), roms.good + "\n");

    // An option after the path does not displace it as the ROM argument.
    ProbeRun bad = folder.run({"crc", roms.crc_hex(), "4096", roms.bad, "--fullscreen"});
    EXPECT_EQ(bad.result(), 1);
    EXPECT_EQ(bad.output(), roms.bad);
    EXPECT_EQ(bad.err, roms.mismatch() + warning("CRC32", roms.bad));
    EXPECT_EQ(read_text(folder.cache()), roms.bad + "\n");

    // The SHA-256 check keeps the same rule: report the mismatch, warn and continue with the given
    // path.
    ProbeRun sha = folder.run({"sha", hex_sha(roms.good_bytes), "4096", roms.bad});
    EXPECT_EQ(sha.result(), 1);
    EXPECT_EQ(sha.err, "[Launcher] ROM SHA-256 mismatch.\n" + warning("SHA-256", roms.bad));
    EXPECT_TRUE(folder.picker_calls("zenity").empty());
}

TEST(LauncherArgument, IsMadeAbsoluteOrKeptAsGivenButNeverCut) {
    GameFolder folder;
    Roms roms(folder);
    write_text(folder.run_dir() + "/good.sfc", roms.good_bytes);
    // With capacity `joined`, the joined path of run_dir() + 1 + 8 characters leaves no byte for
    // the terminator, so it cannot be used; "good.sfc" needs 9 bytes and fits, so it is kept as
    // given. With capacity 8, even "good.sfc" plus its terminator does not fit.
    const size_t joined = folder.run_dir().size() + 1 + 8;  // run folder, '/', "good.sfc"
    struct Case {
        std::string arg;
        size_t capacity;
        int result;
        std::string output;
    };
    for (const Case &c : {
             Case{"good.sfc", 4096, 1, folder.run_dir() + "/good.sfc"},
             Case{folder.run_dir() + "/good.sfc", 4096, 1, folder.run_dir() + "/good.sfc"},
             Case{"good.sfc", joined, 1, "good.sfc"},  // too long when joined: used as given
             Case{"good.sfc", 8, 0, ""},               // does not fit at all: no resolution
         }) {
        std::filesystem::remove(folder.cache());
        ProbeRun run = folder.run({"crc", roms.crc_hex(), std::to_string(c.capacity), c.arg});
        EXPECT_EQ(run.result(), c.result) << c.arg << " " << c.capacity;
        EXPECT_EQ(run.output(), c.output) << c.arg << " " << c.capacity;
        EXPECT_EQ(read_text(folder.cache()), c.result ? std::optional(c.output + "\n") : std::nullopt);
        EXPECT_EQ(run.err, "");
    }
}

TEST(LauncherArgument, OptionsAndEmptyArgumentsAreNotRomPaths) {
    GameFolder folder;
    Roms roms(folder);
    // An option, an empty string and an --option=value form are all passed over as ROM paths. The
    // cache is reset before each run, so the cached good path must win every time.
    for (const char *arg : {"-v", "", "--rom=x.sfc"}) {
        write_text(folder.cache(), roms.good + "\n");
        ProbeRun run = folder.run({"crc", roms.crc_hex(), "4096", arg});
        EXPECT_EQ(run.result(), 1) << arg;
        EXPECT_EQ(run.output(), roms.good) << arg;
    }
}

TEST(LauncherCache, NamesTheRomUntilItFailsTheCheck) {
    GameFolder folder;
    Roms roms(folder);
    folder.picker("zenity", {});
    // Only the first line counts, without its carriage returns; the file is rewritten plainly.
    write_text(folder.cache(), roms.good + "\r\r\nsomething else\n");
    ProbeRun cached = folder.run({"crc", roms.crc_hex(), "4096"});
    EXPECT_EQ(cached.result(), 1);
    EXPECT_EQ(cached.output(), roms.good);
    EXPECT_EQ(cached.err, "");
    EXPECT_EQ(read_text(folder.cache()), roms.good + "\n");

    // A remembered ROM that no longer passes is dropped for QUORVELIND_ROM.
    write_text(folder.cache(), roms.bad + "\n");
    folder.set_env("QUORVELIND_ROM", roms.good);
    ProbeRun dropped = folder.run({"crc", roms.crc_hex(), "4096"});
    EXPECT_EQ(dropped.result(), 1);
    EXPECT_EQ(dropped.output(), roms.good);
    // Only the mismatch line appears, with no "continuing" warning: a cached entry that fails is
    // dropped rather than used.
    EXPECT_EQ(dropped.err, roms.mismatch());
    EXPECT_EQ(read_text(folder.cache()), roms.good + "\n");
    EXPECT_TRUE(folder.picker_calls("zenity").empty());
}

TEST(LauncherCache, WithoutAnExpectedDigestEvenAMissingFileIsAccepted) {
    GameFolder folder;
    const std::string missing = folder.root() + "/missing.sfc";
    // "0" for the CRC and "null" for the SHA-256 give no expected digest, so no check is made and
    // even a path to a missing file is returned.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"crc", "0", "4096"}, std::vector<std::string>{"sha", "null", "4096"}}) {
        write_text(folder.cache(), missing + "\n");
        ProbeRun run = folder.run(args);
        EXPECT_EQ(run.result(), 1) << args[0];
        EXPECT_EQ(run.output(), missing) << args[0];
    }
}

// With a 64-byte buffer a path may have 63 characters. A longer line cut to 63 would name `cut`, a ROM
// that passes: it must not be taken.
TEST(LauncherCache, ALineLongerThanTheBufferIsNoAnswer) {
    GameFolder folder;
    const std::string image = rom_image(1024, 3);
    // Sized so that root + '/' + name is exactly 63 characters; with the terminator it fills the
    // 64-byte buffer passed below.
    const std::string name(63 - folder.root().size() - 1, 'r');
    const std::string cut = folder.rom(name, image);
    ASSERT_EQ(cut.size(), 63u);
    const std::string crc = hex_crc(crc_of(image));

    write_text(folder.cache(), cut + "\n");
    ProbeRun fits = folder.run({"crc", crc, "64"});
    EXPECT_EQ(fits.result(), 1);
    EXPECT_EQ(fits.output(), cut);

    // The first 63 characters of this line are `cut`. The run must fail and leave the cache
    // untouched, instead of taking the truncated path that would pass.
    write_text(folder.cache(), cut + "-and-more.sfc\n");
    ProbeRun longer = folder.run({"crc", crc, "64"});
    EXPECT_EQ(longer.result(), 0);
    EXPECT_EQ(longer.output(), "");
    EXPECT_EQ(longer.err, "");
    EXPECT_EQ(read_text(folder.cache()), cut + "-and-more.sfc\n");
}

TEST(LauncherCache, IsReplacedWholeNeverWrittenThroughALink) {
    GameFolder folder;
    Roms roms(folder);
    write_text(folder.root() + "/outside", "outside text\n");
    // rom.cfg is made a symlink to a file outside the game folder. After the run the outside file
    // is unchanged, rom.cfg is a regular file, and no temporary remains beside it.
    ASSERT_EQ(symlink((folder.root() + "/outside").c_str(), folder.cache().c_str()), 0);
    ProbeRun run = folder.run({"crc", roms.crc_hex(), "4096", roms.good});
    EXPECT_EQ(run.result(), 1);
    EXPECT_EQ(read_text(folder.root() + "/outside"), "outside text\n");
    EXPECT_FALSE(std::filesystem::is_symlink(folder.cache()));
    EXPECT_EQ(read_text(folder.cache()), roms.good + "\n");
    EXPECT_EQ(entries(folder.game()), std::vector<std::string>{"rom.cfg"});
}

TEST(LauncherCache, AWriteThatFailsIsSilentAndLeavesNothingBehind) {
    GameFolder folder;
    Roms roms(folder);
    // A folder where rom.cfg should be: the rename fails and the temporary must go.
    ASSERT_EQ(mkdir(folder.cache().c_str(), 0755), 0);
    ProbeRun blocked = folder.run({"crc", roms.crc_hex(), "4096", roms.good});
    EXPECT_EQ(blocked.result(), 1);
    EXPECT_EQ(blocked.output(), roms.good);
    EXPECT_EQ(blocked.err, "");
    // The blocking folder survives; the failure is neither reported nor repaired.
    EXPECT_TRUE(std::filesystem::is_directory(folder.cache()));
    EXPECT_EQ(entries(folder.game()), std::vector<std::string>{"rom.cfg"});

    // The executable's folder is gone.
    folder.set_env("APPIMAGE", folder.root() + "/gone/game.AppImage");
    ProbeRun gone = folder.run({"crc", roms.crc_hex(), "4096", roms.good});
    EXPECT_EQ(gone.result(), 1);
    EXPECT_EQ(gone.err, "");
    // The launcher does not create the executable's missing folder to hold its cache.
    EXPECT_FALSE(std::filesystem::exists(folder.root() + "/gone"));
}

// A folder under `root` whose path has exactly `length` characters, made one level at a time relative to
// the folder above it.
std::string deep_folder(const std::string &root, size_t length) {
    std::string path = root;
    // Each level is created and opened relative to its parent's O_PATH descriptor, so no single
    // call is given the full long path.
    int parent = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (parent >= 0 && path.size() < length) {
        // Each name takes at most 200 characters, leaving one for the '/' that precedes it.
        size_t take = std::min<size_t>(length - path.size() - 1, 200);
        // If exactly one character would remain after this name, the next name would be empty,
        // since it needs one byte for its '/'. Example: 202 remaining gives take 200 and would
        // leave 1, so take becomes 199; the next step then has 2 remaining and makes a
        // one-character name.
        if (length - path.size() - 1 - take == 1) --take;  // never leave room for an empty name
        const std::string name(take, 'd');
        const int child = mkdirat(parent, name.c_str(), 0755) == 0
                              ? openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                              : -1;
        close(parent);
        parent = child;
        path += "/" + name;
    }
    // Any failed mkdirat or openat leaves parent at -1, and the test cannot continue without the
    // folder.
    if (parent < 0) abort();
    close(parent);
    return path;
}

TEST(LauncherCache, IsWrittenInAFolderWhosePathNearlyFillsTheLimit) {
    // The longest cache path is 4,095 characters; a temporary named beside it by its whole path would not
    // fit the 4,096-byte limit from about a dozen characters below that.
    for (size_t cache_length : {size_t{4095}, size_t{4084}}) {
        GameFolder folder;
        Roms roms(folder);
        // The folder's length is cache_length minus 8, then "/" and "rom.cfg" (7 characters) bring
        // the cache path to exactly cache_length.
        const std::string game = deep_folder(folder.root(), cache_length - 8) + "/";
        folder.set_env("APPIMAGE", game + "g");
        const std::string cache = game + "rom.cfg";
        ASSERT_EQ(cache.size(), cache_length);
        ProbeRun run = folder.run({"crc", roms.crc_hex(), "4096", roms.good});
        EXPECT_EQ(run.result(), 1) << cache_length;
        EXPECT_EQ(run.err, "") << cache_length;
        EXPECT_EQ(read_text(cache), roms.good + "\n") << cache_length;
        // Only rom.cfg remains, so any temporary used for the write was removed even at this
        // depth.
        EXPECT_EQ(entries(game), std::vector<std::string>{"rom.cfg"}) << cache_length;

        // It names the ROM at the next start.
        ProbeRun again = folder.run({"crc", roms.crc_hex(), "4096"});
        EXPECT_EQ(again.output(), roms.good) << cache_length;
    }
}

TEST(LauncherCache, LivesInTheWorkingDirectoryWithoutAnExecutableFolder) {
    GameFolder folder;
    Roms roms(folder);
    // APPIMAGE names no folder, so the cache is read from and written to the working directory.
    folder.set_env("APPIMAGE", "game.AppImage");
    write_text(folder.run_dir() + "/rom.cfg", roms.good + "\n");
    ProbeRun run = folder.run({"crc", roms.crc_hex(), "4096"});
    EXPECT_EQ(run.result(), 1);
    EXPECT_EQ(run.output(), roms.good);
    // A failing argument is still remembered, here in the working directory's rom.cfg; the game
    // folder's cache is never created.
    EXPECT_EQ(folder.run({"crc", roms.crc_hex(), "4096", roms.bad}).result(), 1);
    EXPECT_EQ(read_text(folder.run_dir() + "/rom.cfg"), roms.bad + "\n");
    EXPECT_FALSE(std::filesystem::exists(folder.cache()));
}

TEST(LauncherEnvironment, ARelativeValueIsRememberedAbsolute) {
    GameFolder folder;
    Roms roms(folder);
    write_text(folder.run_dir() + "/good.sfc", roms.good_bytes);
    // The relative value is taken against the working directory, and the cache stores the absolute
    // form.
    folder.set_env("QUORVELIND_ROM", "good.sfc");
    ProbeRun run = folder.run({"crc", roms.crc_hex(), "4096"});
    EXPECT_EQ(run.result(), 1);
    EXPECT_EQ(run.output(), folder.run_dir() + "/good.sfc");
    EXPECT_EQ(read_text(folder.cache()), folder.run_dir() + "/good.sfc\n");
}

TEST(LauncherEnvironment, ARejectedValueIsNotOfferedAgainButThePlayerIsAsked) {
    GameFolder folder;
    Roms roms(folder);
    folder.set_env("QUORVELIND_ROM", roms.bad);
    const std::string mismatch = roms.mismatch();

    // With no picker registered, the rejected value leaves nothing to choose: the result is 0 and
    // no cache is written.
    ProbeRun nobody_to_ask = folder.run({"crc", roms.crc_hex(), "4096"});
    EXPECT_EQ(nobody_to_ask.result(), 0);
    EXPECT_EQ(nobody_to_ask.output(), "");
    EXPECT_EQ(nobody_to_ask.err, mismatch);
    EXPECT_FALSE(std::filesystem::exists(folder.cache()));

    folder.picker("zenity", {picked(roms.good)});
    ProbeRun asked = folder.run({"crc", roms.crc_hex(), "4096"});
    EXPECT_EQ(asked.result(), 1);
    EXPECT_EQ(asked.output(), roms.good);
    EXPECT_EQ(asked.err, mismatch);
    // The picker runs exactly once, and the value that was just rejected is not offered again.
    EXPECT_EQ(folder.picker_calls("zenity").size(), 1u);
    EXPECT_EQ(read_text(folder.cache()), roms.good + "\n");
}

TEST(LauncherEnvironment, AValueLongerThanTheBufferFailsWithoutAsking) {
    GameFolder folder;
    Roms roms(folder);
    folder.picker("zenity", {picked(roms.good)});
    folder.set_env("QUORVELIND_ROM", roms.good);
    // The capacity equals the path's length, leaving no byte for the terminator. Resolution fails
    // without the picker being run.
    ProbeRun run = folder.run({"crc", roms.crc_hex(), std::to_string(roms.good.size())});
    EXPECT_EQ(run.result(), 0);
    EXPECT_EQ(run.output(), "");
    EXPECT_TRUE(folder.picker_calls("zenity").empty());
}

// The argument path makes each case visible: accepted quietly, rejected with the check's own line, or
// rejected without one when there is no payload to hash.
TEST(LauncherRomCheck, HashesTheImageWithoutItsCopierHeader) {
    GameFolder folder;
    struct Case {
        size_t size;
        bool crc_of_tail;  // expect the CRC of bytes 512 on rather than of the whole file
        bool accepted;
    };
    for (const Case &c : {Case{1536, true, true}, Case{1536, false, false}, Case{1024, false, true},
                          Case{2048, false, true}, Case{3584, true, true}, Case{512, false, false}}) {
        // The size doubles as the seed, so each case gets different bytes.
        const std::string bytes = rom_image(c.size, (unsigned)c.size);
        const std::string path = folder.rom("check.smc", bytes);
        const uint32_t expected = crc_of(c.crc_of_tail ? bytes.substr(512) : bytes);
        // The launcher skips a 512-byte header when size % 1024 == 512. That applies to 1536 and
        // 3584 (tail hashed) and to 512 (empty tail), but not to 1024 or 2048. A case is accepted
        // only where `expected` was computed the same way.
        const uint32_t hashed = crc_of(c.size % 1024 == 512 ? bytes.substr(512) : bytes);
        ProbeRun run = folder.run({"crc", hex_crc(expected), "4096", path});
        EXPECT_EQ(run.result(), 1);
        EXPECT_EQ(run.err, c.accepted ? "" : crc_mismatch(expected, hashed) + warning("CRC32", path))
            << c.size;
    }
    // Likewise, the SHA-256 check hashes only the bytes after a 512-byte header.
    const std::string header_only = rom_image(1536, 9);
    const std::string path = folder.rom("header.smc", header_only);
    ProbeRun sha = folder.run({"sha", hex_sha(header_only.substr(512)), "4096", path});
    EXPECT_EQ(sha.err, "");

    // An empty file, a missing one and a folder have no payload (a folder opens, and may claim a size
    // near 2^63 when sought to its end).
    const std::string empty = folder.rom("empty.sfc", "");
    // Here only the warning appears, with no mismatch line, for an empty file, a missing file and
    // a folder alike.
    for (const std::string &no_payload : {empty, folder.root() + "/missing.sfc", folder.root()}) {
        ProbeRun crc = folder.run({"crc", "1234ABCD", "4096", no_payload});
        EXPECT_EQ(crc.err, warning("CRC32", no_payload));
        ProbeRun sha256 = folder.run({"sha", hex_sha(""), "4096", no_payload});
        EXPECT_EQ(sha256.err, warning("SHA-256", no_payload));
    }
}

// These are in-process calls to the library functions. The output buffer still holding "keep"
// shows that no refused call wrote to it.
TEST(LauncherResolve, RefusesANullOutputOrNoCapacityAtOnce) {
    char output[8] = "keep";
    char *argv[] = {(char *)"game", (char *)"/rom.sfc", nullptr};
    EXPECT_EQ(quorvelind_launcher_resolve_rom(2, argv, nullptr, 64, 0), 0);
    EXPECT_EQ(quorvelind_launcher_resolve_rom(2, argv, output, 0, 0), 0);
    EXPECT_EQ(quorvelind_launcher_resolve_rom_sha256(2, argv, output, 0, nullptr), 0);
    EXPECT_EQ(quorvelind_launcher_resolve_rom_sha256_multi(2, argv, output, 0, nullptr, 0), 0);
    // The buffer size is real here, so the refusal comes from the null pointer and count of one in
    // the last two arguments.
    EXPECT_EQ(quorvelind_launcher_resolve_rom_sha256_multi(2, argv, output, sizeof output, nullptr, 1), 0);
    EXPECT_STREQ(output, "keep");
}

TEST(LauncherResolve, RunsFromTheProgramsOwnFolder) {
    GameFolder folder;
    Roms roms(folder);
    const std::string program = folder.game() + "/game";
    // QV_BOOTSTRAP_PROBE is the probe executable's path from the build. It is copied into the game
    // folder, and APPIMAGE is unset.
    std::filesystem::copy_file(QV_BOOTSTRAP_PROBE, program);
    chmod(program.c_str(), 0755);
    folder.set_env("APPIMAGE", std::nullopt);
    ProbeRun run = folder.run({"crc", roms.crc_hex(), "4096", roms.good}, program);
    EXPECT_EQ(run.result(), 1);
    // The cache lands beside the copied program, showing that the executable's own folder is used
    // when APPIMAGE is absent.
    EXPECT_EQ(read_text(folder.cache()), roms.good + "\n");
}

}  // namespace
