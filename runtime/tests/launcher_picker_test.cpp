// The desktop pickers (stub zenity and kdialog programs on PATH that record their arguments) and the
// multi-digest resolution, run as real child processes in temporary game folders.
#include <gtest/gtest.h>

#include "game_folder.h"

namespace {

using namespace qvtest;

// Each recorded call is compared against these lists, so any change to the arguments passed to the
// pickers fails the tests.
const std::vector<std::string> kZenityArguments = {"--file-selection", "--title=Select SNES ROM",
                                                   "--file-filter=SNES ROMs | *.sfc *.smc *.SFC *.SMC"};
const std::vector<std::string> kKdialogArguments = {"--getopenfilename", "/",
                                                    "*.sfc *.smc *.SFC *.SMC|SNES ROMs"};

TEST(LauncherPicker, AsksZenityThenKdialogWithTheirFixedArguments) {
    GameFolder folder;
    Roms roms(folder);
    // Zenity cancels, so kdialog is asked next, and its answer is stored in the cache followed by
    // a newline.
    folder.picker("zenity", {cancelled()});
    folder.picker("kdialog", {picked(roms.good)});
    // The arguments are the expected CRC in hex and the path buffer's capacity.
    ProbeRun run = folder.run({"crc", roms.crc_hex(), "4096"});
    EXPECT_EQ(run.result(), 1);
    EXPECT_EQ(run.output(), roms.good);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(folder.picker_calls("zenity"), std::vector<std::vector<std::string>>{kZenityArguments});
    EXPECT_EQ(folder.picker_calls("kdialog"), std::vector<std::vector<std::string>>{kKdialogArguments});
    EXPECT_EQ(read_text(folder.cache()), roms.good + "\n");
}

TEST(LauncherPicker, AnswerCountsOnlyWithStatusZeroAndAWholeNonEmptyFirstLine) {
    GameFolder folder;
    Roms roms(folder);
    struct Case {
        PickerReply reply;
        bool answered;
    };
    const std::string flood(300000, 'x');  // more than a pipe holds: the picker must be read to its end
    for (const Case &c : {
             // The answer may end in "\n", "\r\n" or nothing, and later lines are ignored; a
             // non-zero status, an empty or blank first line, or a first line that does not fit
             // 4,096 bytes means no answer.
             Case{{roms.good + "\n", 0}, true}, Case{{roms.good, 0}, true},
             Case{{roms.good + "\r\n", 0}, true}, Case{{roms.good + "\nsecond line\n" + flood, 0}, true},
             Case{{roms.good + "\n", 1}, false}, Case{{"", 0}, false},
             Case{{"\n" + roms.good + "\n", 0}, false}, Case{{flood + "\n", 0}, false},
             Case{{roms.good + std::string("\0.bak\n", 6), 0},
                  false},  // a NUL would cut it to a ROM that passes
         }) {
        // Each case uses a fresh folder so that a path cached by an earlier case cannot answer it;
        // the ROM paths from `folder` are absolute and still reachable.
        GameFolder scene;
        scene.picker("zenity", {c.reply});
        ProbeRun run = scene.run({"crc", roms.crc_hex(), "4096"});
        EXPECT_EQ(run.result(), c.answered ? 1 : 0) << c.reply.text.substr(0, 60);
        EXPECT_EQ(run.output(), c.answered ? roms.good : "") << c.reply.text.substr(0, 60);
        EXPECT_EQ(read_text(scene.cache()), c.answered ? std::optional(roms.good + "\n") : std::nullopt);
        EXPECT_EQ(run.err, "");
    }
}

// With a 64-byte buffer a path may have 63 characters; `cut` is what a longer answer would be cut to, and
// it names a ROM that passes.
TEST(LauncherPicker, AnAnswerLongerThanTheBufferIsNoAnswer) {
    GameFolder folder;
    const std::string image = rom_image(1024, 3);
    // Sized so that the root, a '/' and this name come to exactly 63 characters, which the
    // assertion checks.
    const std::string cut = folder.rom(std::string(63 - folder.root().size() - 1, 'r'), image);
    ASSERT_EQ(cut.size(), 63u);
    // Zenity's 67-character answer does not fit, and is not cut down to the 63-character ROM it
    // would otherwise name; kdialog is then asked once and its answer fits.
    folder.picker("zenity", {picked(cut + ".sfc")});
    folder.picker("kdialog", {picked(cut)});
    ProbeRun run = folder.run({"crc", hex_crc(crc_of(image)), "64"});
    EXPECT_EQ(run.result(), 1);
    EXPECT_EQ(run.output(), cut);
    EXPECT_EQ(folder.picker_calls("kdialog").size(), 1u);
    EXPECT_EQ(read_text(folder.cache()), cut + "\n");
}

TEST(LauncherPicker, ARejectedPickAsksAgainUntilARomPasses) {
    GameFolder folder;
    Roms roms(folder);
    // Every rejected ROM prints one mismatch and zenity is asked again, so kdialog is never
    // reached while zenity keeps answering.
    folder.picker("zenity", {picked(roms.bad), picked(roms.bad), picked(roms.good)});
    folder.picker("kdialog", {});
    ProbeRun run = folder.run({"crc", roms.crc_hex(), "4096"});
    EXPECT_EQ(run.result(), 1);
    EXPECT_EQ(run.output(), roms.good);
    EXPECT_EQ(run.err, roms.mismatch() + roms.mismatch());
    EXPECT_EQ(folder.picker_calls("zenity").size(), 3u);
    EXPECT_TRUE(folder.picker_calls("kdialog").empty());
}

TEST(LauncherPicker, CancellingEveryPickerEndsTheResolution) {
    GameFolder folder;
    Roms roms(folder);
    folder.picker("zenity", {picked(roms.bad), cancelled()});
    folder.picker("kdialog", {cancelled()});
    // The SHA-256 mode: one bad pick, then zenity and kdialog both cancel, so the result is 0 and
    // nothing is cached.
    ProbeRun run = folder.run({"sha", hex_sha(roms.good_bytes), "4096"});
    EXPECT_EQ(run.result(), 0);
    EXPECT_EQ(run.output(), "");
    EXPECT_EQ(run.err, "[Launcher] ROM SHA-256 mismatch.\n");
    EXPECT_EQ(folder.picker_calls("zenity").size(), 2u);
    EXPECT_EQ(folder.picker_calls("kdialog").size(), 1u);
    EXPECT_FALSE(read_text(folder.cache()).has_value());
}

TEST(LauncherPicker, AnswerIsNeverHandedToTheShell) {
    GameFolder folder;
    const std::string image = rom_image(1024, 4);
    // Opened as a file name exactly as written; the missing "pwned" file in the run folder shows
    // the quotes, $() and backquotes never reached a shell.
    const std::string odd = folder.rom("it's $(touch pwned) `x`; rm -rf * .sfc", image);
    folder.picker("zenity", {picked(odd)});
    ProbeRun run = folder.run({"crc", hex_crc(crc_of(image)), "4096"});
    EXPECT_EQ(run.result(), 1);
    EXPECT_EQ(run.output(), odd);
    EXPECT_FALSE(std::filesystem::exists(folder.run_dir() + "/pwned"));
    EXPECT_EQ(read_text(folder.cache()), odd + "\n");
}

TEST(LauncherMulti, UsesTheFirstPathFoundAndOnlyWarnsWhenNoDigestMatches) {
    GameFolder folder;
    Roms roms(folder);
    // A 512-byte prefix in front of the good image still matches the good digest.
    const std::string headered = folder.rom("headered.smc", rom_image(512, 7) + roms.good_bytes);
    // A comma-separated list in which any digest may match.
    const std::string listed = hex_sha(roms.bad_bytes) + "," + hex_sha(roms.good_bytes);
    const std::string missing = folder.root() + "/missing.sfc";
    auto unrecognized = [](const std::string &path) {
        return "[Launcher] Warning: unrecognized ROM '" + path + "'; continuing.\n";
    };
    struct Case {
        std::string list;
        std::string path;
        std::string err;
    };
    for (const Case &c : {
             Case{listed, roms.good, ""}, Case{listed, headered, ""},
             Case{hex_sha(roms.good_bytes), roms.bad, unrecognized(roms.bad)},
             Case{listed, missing, unrecognized(missing)},
             Case{"none", missing, ""},  // no digests: accepted unread
         }) {
        ProbeRun run = folder.run({"multi", c.list, "4096", c.path});
        EXPECT_EQ(run.result(), 1) << c.path;
        EXPECT_EQ(run.output(), c.path);
        EXPECT_EQ(run.err, c.err) << c.path;
        EXPECT_EQ(read_text(folder.cache()), c.path + "\n");
    }
}

TEST(LauncherMulti, FallsFromCacheToEnvironmentToPickersWithoutAskingTwice) {
    GameFolder folder;
    Roms roms(folder);
    const std::string list = hex_sha(roms.good_bytes);
    folder.picker("zenity", {picked(roms.bad)});
    folder.set_env("QUORVELIND_ROM", roms.good);

    // The cache is consulted first, and a cached path is taken without being checked against the
    // list.
    write_text(folder.cache(), roms.bad + "\n");
    ProbeRun cached = folder.run({"multi", list, "4096"});
    EXPECT_EQ(cached.output(), roms.bad);  // a cached path is used even when it matches nothing

    std::filesystem::remove(folder.cache());
    ProbeRun environment = folder.run({"multi", list, "4096"});
    EXPECT_EQ(environment.output(), roms.good);
    EXPECT_EQ(environment.err, "");

    std::filesystem::remove(folder.cache());
    // A capacity equal to the path's length leaves no room for it, so the call gives 0; the single
    // zenity call counted below also shows that this run did not reach the picker.
    ProbeRun too_long = folder.run({"multi", list, std::to_string(roms.good.size())});
    EXPECT_EQ(too_long.result(), 0);

    std::filesystem::remove(folder.cache());
    // An empty QUORVELIND_ROM is passed over like an unset one, so resolution goes on to the
    // pickers.
    folder.set_env("QUORVELIND_ROM", "");
    ProbeRun picked_once = folder.run({"multi", list, "4096"});
    EXPECT_EQ(picked_once.result(), 1);
    EXPECT_EQ(picked_once.output(), roms.bad);
    EXPECT_EQ(folder.picker_calls("zenity").size(), 1u);

    std::filesystem::remove(folder.cache());
    // The zenity stub was given one answer, now used, so this run gets none, returns 0 and writes
    // no cache.
    ProbeRun nobody = folder.run({"multi", list, "4096"});  // the stub has no second answer
    EXPECT_EQ(nobody.result(), 0);
    EXPECT_EQ(nobody.output(), "");
    EXPECT_FALSE(read_text(folder.cache()).has_value());
}

}  // namespace
