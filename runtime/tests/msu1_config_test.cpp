// Where the MSU-1 finds its files: the QUORVELIND_MSU1 switch (read at msu1_init, tested in children),
// a path prefix, the track set of a folder, and the base taken from the ROM path. Each base is observed
// the way a game sees it: through the data file that it names.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <gtest/gtest.h>

#include "msu1_files.h"
#include "snes/msu1.h"
#include "stderr_and_child.h"

namespace {

using namespace qvtest;

uint8 first_data_byte() {
    return msu1_read(0x2001);
}

// A folder whose path is exactly `length` characters long, made of nested folders under `root`.
std::string long_folder(const std::string &root, size_t length) {
    std::string path = root;
    while (path.size() < length) {
        size_t take = std::min<size_t>(length - path.size() - 1, 200);
        if (length - path.size() - 1 - take == 1) --take;  // never leave room for an empty name
        path += '/';
        path.append(take, 'd');
        if (mkdir(path.c_str(), 0700) != 0) abort();
    }
    return path;
}

TEST(Msu1Switch, AutomaticValuesWaitForTheRomPath) {
    TempDir dir;
    write_bytes(dir / "game.msu", {0x42});
    for (const char *value : {"1", "on", "auto", "true", "TRUE", "Auto", "oN"}) {
        ChildOutcome outcome = run_in_child([&] {
            setenv("QUORVELIND_MSU1", value, 1);
            msu1_init();
            if (msu1_enabled()) return 1;
            msu1_set_rom_path((dir / "game.sfc").c_str());
            if (!msu1_enabled()) return 2;
            return first_data_byte() == 0x42 ? 0 : 3;
        });
        EXPECT_EQ(outcome.status, 0) << value;
    }
}

TEST(Msu1Switch, OtherValuesArePathPrefixesEvenZeroAndOff) {
    TempDir dir;
    write_bytes(dir / "0.msu", {0x30});
    write_bytes(dir / "off.msu", {0x4F});
    write_bytes(dir / "game.msu", {0x47});
    struct Case {
        const char *value;
        uint8 data;
    };
    const std::string prefix = dir / "game";
    for (const Case &c : {Case{"0", 0x30}, Case{"off", 0x4F}, Case{prefix.c_str(), 0x47}}) {
        ChildOutcome outcome = run_in_child([&] {
            if (chdir(dir.path().c_str()) != 0) return 9;
            setenv("QUORVELIND_MSU1", c.value, 1);
            msu1_init();
            if (!msu1_enabled()) return 1;
            msu1_set_rom_path("elsewhere.sfc");  // only the automatic base listens
            return first_data_byte() == c.data ? 0 : 2;
        });
        EXPECT_EQ(outcome.status, 0) << c.value;
    }
}

TEST(Msu1Switch, UnsetOrEmptyLeavesTheExpansionOff) {
    ChildOutcome outcome = run_in_child([] {
        unsetenv("QUORVELIND_MSU1");
        msu1_init();
        msu1_set_rom_path("/tmp/game.sfc");
        if (msu1_enabled() || msu1_read(0x2002) != 0) return 1;
        setenv("QUORVELIND_MSU1", "", 1);
        msu1_init();
        msu1_set_rom_path("/tmp/game.sfc");
        return msu1_enabled() ? 2 : 0;
    });
    EXPECT_EQ(outcome.status, 0);
}

TEST(Msu1Switch, IsReadWhenInitRunsAndNotAfter) {
    TempDir dir;
    write_bytes(dir / "a.msu", {0xAA});
    write_bytes(dir / "b.msu", {0xBB});
    ChildOutcome outcome = run_in_child([&] {
        setenv("QUORVELIND_MSU1", (dir / "a").c_str(), 1);
        msu1_init();
        setenv("QUORVELIND_MSU1", (dir / "b").c_str(), 1);
        if (first_data_byte() != 0xAA) return 1;
        msu1_init();  // starts over: files closed, the new value read
        if (first_data_byte() != 0xBB) return 2;
        unsetenv("QUORVELIND_MSU1");
        msu1_init();
        return msu1_enabled() ? 3 : 0;
    });
    EXPECT_EQ(outcome.status, 0);
}

TEST(Msu1RomPath, BaseIsTheRomPathWithoutItsExtension) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "v1.2").c_str(), 0700), 0);
    struct Case {
        std::string rom;
        std::string data_file;
    };
    const Case cases[] = {
        {dir / "game.sfc", dir / "game.msu"},
        {dir / "name.v1.sfc", dir / "name.v1.msu"},
        {dir / "v1.2/game", dir / "v1.2/game.msu"},  // a '.' in a folder name is not an extension
        {dir / "v1.2/song.smc", dir / "v1.2/song.msu"},
        {dir / "x.y\\game", dir / "x.y\\game.msu"},  // nor before a backslash
        // Relative to the working folder, without one separator or the other.
        {"plain.sfc", dir / "plain.msu"},
        {"v.2\\tune", dir / "v.2\\tune.msu"},
        {"v.2\\song.smc", dir / "v.2\\song.msu"},
    };
    uint8 marker = 1;
    for (const Case &c : cases) write_bytes(c.data_file, {marker++});
    marker = 1;
    for (const Case &c : cases) {
        ChildOutcome outcome = run_in_child([&] {
            if (chdir(dir.path().c_str()) != 0) return uint8{0xEE};
            setenv("QUORVELIND_MSU1", "auto", 1);
            msu1_init();
            msu1_set_rom_path(c.rom.c_str());
            msu1_set_rom_path((dir / "other.sfc").c_str());  // a base exists: ignored
            return first_data_byte();
        });
        EXPECT_EQ(outcome.status, marker++) << c.rom;
    }
}

TEST(Msu1RomPath, EmptyOrOverlongRomPathChangesNothing) {
    ChildOutcome outcome = run_in_child([] {
        setenv("QUORVELIND_MSU1", "auto", 1);
        msu1_init();
        msu1_set_rom_path(nullptr);
        msu1_set_rom_path("");
        msu1_set_rom_path(std::string(1024, 'r').c_str());
        if (msu1_enabled()) return 1;
        msu1_set_rom_path(std::string(1023, 'r').c_str());
        return msu1_enabled() ? 0 : 2;
    });
    EXPECT_EQ(outcome.status, 0);
}

TEST(Msu1Base, PrefixLimitsAreRefusedWholeNeverCut) {
    EXPECT_FALSE(msu1_configure_base(nullptr));
    EXPECT_FALSE(msu1_configure_base(""));
    EXPECT_FALSE(msu1_enabled());
    TempDir dir;
    const std::string prefix = long_folder(dir.path(), 1018) + "/game";
    ASSERT_EQ(prefix.size(), 1023u);
    write_bytes(prefix + ".msu", {0x17});  // a name of 1,027 characters
    EXPECT_FALSE(msu1_configure_base((prefix + "X").c_str()));
    EXPECT_FALSE(msu1_enabled());
    EXPECT_EQ(first_data_byte(), 0);
    EXPECT_TRUE(msu1_configure_base(prefix.c_str()));
    EXPECT_TRUE(msu1_enabled());
    EXPECT_EQ(first_data_byte(), 0x17);
    // Not automatic: the ROM path is ignored.
    msu1_set_rom_path((dir / "other.sfc").c_str());
    EXPECT_TRUE(msu1_configure_base(prefix.c_str()));
    EXPECT_EQ(first_data_byte(), 0x17);
    msu1_shutdown();
    EXPECT_FALSE(msu1_enabled());
}

// Each case lists the folder's files; every base name that could be chosen has a data file with its own
// byte, and the folder's own prefix (no track set found) has 'P'.
TEST(Msu1Base, FolderGivesTheBaseWithTheMostTracks) {
    struct Case {
        std::vector<std::string> files;
        std::string chosen;  // empty: the folder itself stays the prefix
    };
    const Case cases[] = {
        {{"a-1.pcm", "a-2.pcm", "b-1.pcm", "c.pcm", "c.msu"}, "a"},
        {{"my-game-12.pcm", "my-game-3.pcm", "other-1.pcm"}, "my-game"},
        {{"x-1.PCM", "x-2.Pcm", "y-1.pcm"}, "x"},
        {{"-12.pcm", "ab1.pcm", "ab-.pcm", "ab-1.pcx", "ab-1x.pcm", "ab-1.pcm.bak", "a-1pcm"}, ""},
        {{}, ""},
    };
    for (const Case &c : cases) {
        TempDir root;
        const std::string folder = root / "set";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        for (const std::string &name : c.files) write_bytes(folder + "/" + name, {});
        write_bytes(folder + ".msu", {'P'});
        for (const char *name : {"a", "b", "my-game", "other", "x", "y", "ab"})
            write_bytes(folder + "/" + name + ".msu", {(uint8)name[0]});
        ASSERT_TRUE(msu1_configure_base(folder.c_str()));
        EXPECT_EQ(first_data_byte(), c.chosen.empty() ? 'P' : c.chosen[0]) << c.files.size();
        if (c.chosen.empty()) continue;
        // A folder given with trailing separators finds the same set.
        ASSERT_TRUE(msu1_configure_base((folder + "//").c_str()));
        EXPECT_EQ(first_data_byte(), c.chosen[0]);
    }
    msu1_shutdown();
}

TEST(Msu1Base, TieGoesToTheNameListedFirst) {
    TempDir root;
    const std::string folder = root / "set";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const char *name : {"a-1.pcm", "b-1.pcm", "b-2.pcm", "a-2.pcm"})
        write_bytes(folder + "/" + name, {});
    write_bytes(folder + "/a.msu", {'a'});
    write_bytes(folder + "/b.msu", {'b'});
    char first = 0;
    DIR *listing = opendir(folder.c_str());
    while (const dirent *entry = readdir(listing))
        if (first == 0 && entry->d_name[1] == '-') first = entry->d_name[0];
    closedir(listing);
    ASSERT_TRUE(msu1_configure_base(folder.c_str()));
    EXPECT_EQ(first_data_byte(), (uint8)first);
    msu1_shutdown();
}

// The composed "<folder>/<name>" would pass 1,023 characters: the folder stays the prefix, rather than a
// cut path that names some other file.
TEST(Msu1Base, FolderBaseThatDoesNotFitIsNotCut) {
    TempDir root;
    const std::string folder = long_folder(root.path(), 1010);
    write_bytes(folder + "/abcdefghijklmnopqrstuvwxyz-1.pcm", {});
    write_bytes(folder + ".msu", {'P'});
    write_bytes(folder + "/abcdefghijkl.msu", {'X'});  // where the cut base would point
    ASSERT_TRUE(msu1_configure_base(folder.c_str()));
    EXPECT_EQ(first_data_byte(), 'P');
    msu1_shutdown();
}

}  // namespace
