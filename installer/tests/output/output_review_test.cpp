/*
 * Tests reviewOutputDirectory, which checks a proposed game folder before anything is written to
 * it. It returns the resolved path, whether the folder holds a game or already has content, up to
 * eight entry names, and a revision digest. The tests also cover renderMode and
 * renderModificationTime, whose text goes into that digest. The fixture builds an artifact, a
 * payload, a workspace and a home folder under a TempDir and points HOME at that home folder for
 * the length of each test. Most cases build a folder shape and compare the refusal message, or
 * "accepted" when the review succeeds.
 */
#include "builder-shell/internal/host/output_review.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "internal/common/sha256.h"
#include "support/temp_dir.h"

namespace builder::host {
namespace {

using builder::testing::makeDirs;
using builder::testing::makeFifo;
using builder::testing::makeSymlink;
using builder::testing::TempDir;
using builder::testing::writeFile;

// A Builder laid out in a temporary folder: the artifact, its payload and its workspace.
class OutputReviewTest : public ::testing::Test {
  protected:
    // SetUp saves HOME before overwriting it. TearDown restores the saved value, or unsets HOME if
    // there was none, so later tests see the environment they started with.
    void SetUp() override {
        writeFile(root / "builder/Builder.AppImage", "artifact");
        makeDirs(root / "payload");
        makeDirs(root / "workspace");
        makeDirs(root / "home");
        if (const char *home = std::getenv("HOME")) savedHome_ = home;
        setenv("HOME", (root / "home").c_str(), 1);
    }
    void TearDown() override {
        if (savedHome_) {
            setenv("HOME", savedHome_->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }

    // The artifact, the workspace and the payload are passed as the places a game folder must stay
    // apart from. The second element of the payload entry is empty here.
    Result<OutputReview> review(const std::string &folder) {
        return reviewOutputDirectory(
            folder,
            OutputFolders{root / "builder/Builder.AppImage", root / "workspace", {root / "payload", ""}});
    }

    std::string refusal(const std::string &folder) {
        Result<OutputReview> result = review(folder);
        return result ? std::string("accepted") : result.error().message;
    }

    TempDir root;

  private:
    std::optional<std::string> savedHome_;
};

// These messages are shared by several cases and must match the review's text exactly.
constexpr const char *kSeparate =
    "game folder must be separate from the Builder, its inputs and its workspace: bundled inputs, build "
    "workspace and game output must be separate directories";
constexpr const char *kFullPath = "Enter the full path to your game folder, or use Choose folder\u2026.";
constexpr const char *kInsideApp =
    "select the folder containing the game application, not a folder inside an application";
constexpr const char *kGameOutputNames =
    "unrecognized folder contains files with game-output names; choose a dedicated game folder to avoid "
    "replacing unrelated files";
constexpr const char *kRuntimeHelper =
    "unrecognized folder already contains a runtime helper; choose a dedicated game folder";

// Empty or relative paths ask for a full path, and a filesystem root is refused even when written
// as "/..". HOME is refused both directly and through a link. Folders that are, contain or lie
// inside the workspace, the payload or the artifact's folder, or that are the artifact itself, are
// not separate. A component ending in .AppDir or .app, in any letter case, counts as inside an
// application. "appdir" without the dot and "game/../game" are accepted.
TEST_F(OutputReviewTest, FoldersThatAreUnsafeToWriteAreRefusedWithTheirReason) {
    // The link is made before the cases so the home check can be seen to resolve it.
    makeSymlink(root / "home", root / "home-link");
    const std::pair<std::string, std::string> cases[] = {
        {"", kFullPath},
        {"relative/game", kFullPath},
        {"/", "choose a game subfolder, not a filesystem root"},
        {"/..", "choose a game subfolder, not a filesystem root"},
        {root / "home", "choose a game subfolder, not your home folder"},
        {root / "home-link", "choose a game subfolder, not your home folder"},
        {root / "workspace", kSeparate},
        {root / "workspace/game", kSeparate},
        {root.path(), kSeparate},  // contains the workspace
        {root / "payload/game", kSeparate},
        {root / "builder", kSeparate},  // holds the artifact
        {root / "builder/Builder.AppImage", kSeparate},
        {root / "Foo.AppDir/game", kInsideApp},
        {root / "X.APP", kInsideApp},
        {root / "Game.app/Contents/x", kInsideApp},
        {root / "appdir", "accepted"},
        {root / "appdir/game", "accepted"},
        {root / "game/../game", "accepted"},
    };
    for (const auto &[folder, expected] : cases) {
        EXPECT_EQ(refusal(folder), expected) << folder;
    }
}

// An unset or an empty HOME turns the home-folder check off, so the fixture's home folder is
// accepted.
TEST_F(OutputReviewTest, WithoutHomeNoFolderIsRefusedAsTheHomeFolder) {
    unsetenv("HOME");
    EXPECT_EQ(refusal(root / "home"), "accepted");
    setenv("HOME", "", 1);
    EXPECT_EQ(refusal(root / "home"), "accepted");
}

// For a folder that does not exist yet, the revision is the hex SHA-256 of the path plus a
// newline, and existing, game and entries stay unset.
TEST_F(OutputReviewTest, MissingFolderHasNoEntriesAndARevisionOfItsPathAlone) {
    Result<OutputReview> result = review(root / "new/game");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->directory, root / "new/game");
    EXPECT_FALSE(result->existing);
    EXPECT_FALSE(result->game);
    EXPECT_FALSE(result->entries.has_value());
    EXPECT_EQ(result->revision, toHex(sha256Of(root / "new/game" + "\n")));
}

// Only the existing part of the path is resolved: link becomes real, and the missing "game" is
// appended to the resolved path.
TEST_F(OutputReviewTest, SymbolicLinksOfTheExistingPartAreResolved) {
    makeDirs(root / "real");
    makeSymlink(root / "real", root / "link");
    Result<OutputReview> result = review(root / "link/game");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->directory, root / "real/game");
}

// An empty folder counts as not existing. Its revision still differs from a missing folder's
// because it also digests the folder's own line. Reviewing again without changes gives the same
// revision, and one new file changes it.
TEST_F(OutputReviewTest, EmptyFolderIsNotExistingAndAnAddedEntryChangesTheRevision) {
    makeDirs(root / "game");
    Result<OutputReview> empty = review(root / "game");
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_FALSE(empty->existing);
    EXPECT_FALSE(empty->entries.has_value());
    EXPECT_EQ(empty->revision.size(), 64u);
    EXPECT_NE(empty->revision, toHex(sha256Of(root / "game" + "\n")));

    Result<OutputReview> again = review(root / "game");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->revision, empty->revision);

    writeFile(root / "game/notes.txt", "x");
    Result<OutputReview> one = review(root / "game");
    ASSERT_TRUE(one) << one.error().message;
    EXPECT_TRUE(one->existing);
    EXPECT_EQ(one->entries, std::vector<std::string>{"notes.txt"});
    EXPECT_NE(one->revision, empty->revision);

    // Resizing an entry, without touching the folder, is a change too.
    builder::testing::TimeStamp stamp = builder::testing::mtimeOf(root / "game/notes.txt");
    writeFile(root / "game/notes.txt", "xy");
    // With the old modification time restored, only the size differs, so the revision depends on
    // each entry's size.
    builder::testing::setMtime(root / "game/notes.txt", stamp.seconds, stamp.nanoseconds);
    Result<OutputReview> resized = review(root / "game");
    ASSERT_TRUE(resized);
    EXPECT_NE(resized->revision, one->revision);
}

// Ten names are written but only eight are listed, sorted by byte value, so "Z" comes before "a"
// and "h" and "i" are dropped.
TEST_F(OutputReviewTest, EntriesListTheFirstEightNamesInByteOrder) {
    for (const char *name : {"b", "a", "Z", "c", "e", "d", "g", "f", "h", "i"})
        writeFile(root / "game" + "/" + name, "");
    Result<OutputReview> result = review(root / "game");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->entries, (std::vector<std::string>{"Z", "a", "b", "c", "d", "e", "f", "g"}));
    EXPECT_FALSE(result->game);
}

// Each case builds one marker in its own folder. Only a regular file reached without following a
// link counts, so a link to a seed file, a linked assets folder or a folder bearing the marker's
// name does not make a game. The folder still counts as existing.
TEST_F(OutputReviewTest, GameMarkersCountOnlyAsRegularFilesReachedWithoutLinks) {
    struct Case {
        const char *name;
        std::function<void(const std::string &)> build;
        bool game;
    };
    const Case cases[] = {
        {"seed file", [](const std::string &p) { writeFile(p + "/.kelvarond-seed.json", "{}"); }, true},
        {"seed link",
         [&](const std::string &p) {
             writeFile(root / "elsewhere/seed.json", "{}");
             makeSymlink(root / "elsewhere/seed.json", p + "/.kelvarond-seed.json");
         },
         false},
        {"seed folder", [](const std::string &p) { makeDirs(p + "/.kelvarond-seed.json"); }, false},
        {"assets manifest", [](const std::string &p) { writeFile(p + "/game-assets/manifest.ini", ""); },
         true},
        {"app bundle",
         [](const std::string &p) {
             writeFile(p + "/KelvarondRecomp.app/Contents/Resources/kelvarond-app.json", "");
         },
         true},
        {"app dir",
         [](const std::string &p) {
             writeFile(p + "/KelvarondRecomp.AppDir/usr/share/KelvarondRecomp/kelvarond-app.json", "");
         },
         true},
        {"assets through a linked folder",
         [&](const std::string &p) {
             writeFile(root / "elsewhere/assets/manifest.ini", "");
             makeSymlink(root / "elsewhere/assets", p + "/game-assets");
         },
         false},
        {"marker is a folder", [](const std::string &p) { makeDirs(p + "/game-assets/manifest.ini"); },
         false},
    };
    int index = 0;
    for (const Case &c : cases) {
        // Folder names are numbered by index so markers from different cases never mix.
        const std::string folder = root / ("game" + std::to_string(index++));
        makeDirs(folder);
        c.build(folder);
        Result<OutputReview> result = review(folder);
        ASSERT_TRUE(result) << c.name << ": " << result.error().message;
        EXPECT_EQ(result->game, c.game) << c.name;
        EXPECT_TRUE(result->existing) << c.name;
    }
}

// A manifest under utils/game-assets, even one reached through a link, gets the legacy message.
// Top-level entries named like game output refuse the folder: the game name alone or with a
// suffix, a ROM name in any case, or an SDL library. A runtime helper under tools gets its own
// message, whether it is a dangling link or a folder. The same library one level down, or the game
// name after a prefix, is accepted.
TEST_F(OutputReviewTest, FoldersWithGameOutputNamesAreRefusedUnlessTheyHoldAGame) {
    struct Case {
        const char *name;
        std::function<void(const std::string &)> build;
        std::string expected;
    };
    const Case cases[] = {
        {"legacy layout", [](const std::string &p) { writeFile(p + "/utils/game-assets/manifest.ini", ""); },
         "this legacy installation stores its data in utils; choose a new game subfolder, then use Import "
         "previous "
         "installation to bring its saves, settings and assets into the new layout"},
        {"legacy manifest through a link",
         [&](const std::string &p) {
             writeFile(root / "elsewhere/manifest.ini", "");
             makeDirs(p + "/utils/game-assets");
             makeSymlink(root / "elsewhere/manifest.ini", p + "/utils/game-assets/manifest.ini");
         },
         "this legacy installation stores its data in utils; choose a new game subfolder, then use Import "
         "previous "
         "installation to bring its saves, settings and assets into the new layout"},
        {"game name", [](const std::string &p) { writeFile(p + "/KelvarondRecomp", ""); }, kGameOutputNames},
        {"game name with suffix", [](const std::string &p) { writeFile(p + "/kelvarondrecomp.x86_64", ""); },
         kGameOutputNames},
        {"rom name", [](const std::string &p) { writeFile(p + "/User-Rom.SFC", ""); }, kGameOutputNames},
        {"library", [](const std::string &p) { writeFile(p + "/libSDL3.so.0", ""); }, kGameOutputNames},
        {"twentieth entry",
         [](const std::string &p) {
             // Nineteen unrelated entries do not keep the library name from being found.
             for (int i = 0; i < 19; ++i) writeFile(p + "/a" + std::to_string(100 + i), "");
             writeFile(p + "/SDL3.dll", "");
         },
         kGameOutputNames},
        {"twentieth entry of a game",
         [](const std::string &p) {
             // The same entries plus a seed file are accepted, because holding a game lifts the
             // name refusal.
             for (int i = 0; i < 19; ++i) writeFile(p + "/a" + std::to_string(100 + i), "");
             writeFile(p + "/SDL3.dll", "");
             writeFile(p + "/.kelvarond-seed.json", "");
         },
         "accepted"},
        // Not a game: the marker is reached through a link, so the bundle's name refuses the folder.
        {"app bundle with a linked folder on the way",
         [&](const std::string &p) {
             writeFile(root / "elsewhere/Resources/kelvarond-app.json", "");
             makeDirs(p + "/KelvarondRecomp.app/Contents");
             makeSymlink(root / "elsewhere/Resources", p + "/KelvarondRecomp.app/Contents/Resources");
         },
         kGameOutputNames},
        {"helper", [](const std::string &p) { writeFile(p + "/tools/kelvarond-builder", ""); },
         kRuntimeHelper},
        {"dangling helper link",
         [](const std::string &p) {
             // The link's target does not exist, yet the helper is still found, so the check does
             // not depend on the link resolving.
             makeDirs(p + "/tools");
             makeSymlink("/nonexistent/target", p + "/tools/kelvarond-builder");
         },
         kRuntimeHelper},
        {"windows helper", [](const std::string &p) { makeDirs(p + "/tools/kelvarond-builder.exe"); },
         kRuntimeHelper},
        {"sdl in a subfolder only", [](const std::string &p) { writeFile(p + "/lib/libSDL3.so", ""); },
         "accepted"},
        {"game name as a middle part", [](const std::string &p) { writeFile(p + "/my-kelvarondrecomp", ""); },
         "accepted"},
    };
    int index = 0;
    for (const Case &c : cases) {
        const std::string folder = root / ("game" + std::to_string(index++));
        makeDirs(folder);
        c.build(folder);
        EXPECT_EQ(refusal(folder), c.expected) << c.name;
    }
}

// A regular file and a named pipe both get the directory message.
TEST_F(OutputReviewTest, NonFoldersAreRefusedWithoutBlocking) {
    writeFile(root / "file", "x");
    makeFifo(root / "fifo");
    EXPECT_EQ(refusal(root / "file"), "game output must be a directory");
    // Opening a named pipe for reading would wait for a writer; the review must not.
    EXPECT_EQ(refusal(root / "fifo"), "game output must be a directory");
}

// The system's error for a path that runs through a file is passed on, and only its "not a
// directory" part is checked.
TEST_F(OutputReviewTest, AFileOnThePathIsReportedInTheSystemsWords) {
    writeFile(root / "file", "x");
    Result<OutputReview> result = review(root / "file/game");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("not a directory"), std::string::npos) << result.error().message;
}

// 512 entries are accepted, and the 513th brings the too-many message.
TEST_F(OutputReviewTest, AtMost512EntriesAreAccepted) {
    for (int i = 0; i < 512; ++i) writeFile(root / "game/e" + std::to_string(i), "");
    EXPECT_EQ(refusal(root / "game"), "accepted");
    writeFile(root / "game/one-more", "");
    EXPECT_EQ(refusal(root / "game"),
              "this folder contains too many items; choose a dedicated game subfolder");
}

// Letters for the type come first: d, L, p or S, or D followed by c for a character device. Then
// u, g and t mark setuid, setgid and sticky, followed by nine permission letters. The leading '-'
// of a regular file appears only when no other letter precedes the permissions.
TEST(OutputModeTest, RendersTypeLettersThenPermissions) {
    const std::pair<mode_t, const char *> cases[] = {
        {S_IFDIR | 0755, "drwxr-xr-x"},   {S_IFREG | 0644, "-rw-r--r--"},  {S_IFLNK | 0777, "Lrwxrwxrwx"},
        {S_IFIFO | 0600, "prw-------"},   {S_IFSOCK | 0755, "Srwxr-xr-x"}, {S_IFCHR | 0666, "Dcrw-rw-rw-"},
        {S_IFBLK | 0660, "Drw-rw----"},   {S_IFREG | 04755, "urwxr-xr-x"}, {S_IFREG | 02750, "grwxr-x---"},
        {S_IFDIR | 01777, "dtrwxrwxrwx"}, {S_IFREG | 0, "----------"},     {S_IFDIR | 06000, "dug---------"},
    };
    for (const auto &[mode, expected] : cases) EXPECT_EQ(renderMode(mode), expected) << std::oct << mode;
}

// The time zone is read once per process, so each zone is checked in a child process.
void expectTimeIn(const char *zone, time_t seconds, long nanoseconds, const std::string &expected) {
    // Inside the child, TZ is set and tzset rereads it. On a mismatch the child prints the text it
    // got and exits 1, and _exit ends the child without the parent process's cleanup.
    EXPECT_EXIT(
        {
            setenv("TZ", zone, 1);
            tzset();
            const std::string text = renderModificationTime(timespec{seconds, nanoseconds});
            if (text != expected) {
                fprintf(stderr, "got [%s]\n", text.c_str());
                _exit(1);
            }
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << zone << " " << expected;
}

// Trailing zeros are trimmed from the nanoseconds, which are left out entirely when zero. The
// offset follows as a sign and four digits, then the zone abbreviation. For example, 250000000
// becomes ".25" and 1 becomes ".000000001".
TEST(OutputTimeTest, RendersLocalTimeWithTrimmedNanosecondsOffsetAndZone) {
    // 2026-03-01 16:04:05 UTC
    const time_t instant = 1772381045;
    expectTimeIn("Europe/Berlin", instant, 250000000, "2026-03-01 17:04:05.25 +0100 CET");
    expectTimeIn("UTC", instant, 0, "2026-03-01 16:04:05 +0000 UTC");
    expectTimeIn("America/St_Johns", instant, 1, "2026-03-01 12:34:05.000000001 -0330 NST");
    // This second instant falls in Berlin's summer offset, so the offset and abbreviation change
    // to +0200 CEST.
    expectTimeIn("Europe/Berlin", 1785600000, 123456789, "2026-08-01 18:00:00.123456789 +0200 CEST");
}

// The revision is the digest of the folder's identity text: its path, its own line and one line per entry in
// name order, with the renderings above.
TEST_F(OutputReviewTest, RevisionDigestsTheExactIdentityText) {
    // Modes, sizes and times are all set so the identity text can be written out by hand. The size
    // of a-dir comes from lstat because a folder's size depends on the filesystem.
    const std::string folder = root / "game";
    writeFile(folder + "/b.txt", "12345", 0640);
    makeDirs(folder + "/a-dir");
    chmod((folder + "/a-dir").c_str(), 0750);
    // The link's size is 5, the length of its target "b.txt", because lstat reports a link's own
    // size.
    makeSymlink("b.txt", folder + "/c-link");
    builder::testing::setMtime(folder + "/b.txt", 1772381045, 500000000);
    builder::testing::setMtime(folder + "/a-dir", 1772381046, 0);
    builder::testing::setMtime(folder + "/c-link", 1772381047, 7);
    // The folder's own line holds only its time and mode, with no name or size.
    chmod(folder.c_str(), 0755);
    builder::testing::setMtime(folder, 1772381040, 0);

    struct stat dir {};
    ASSERT_EQ(lstat((folder + "/a-dir").c_str(), &dir), 0);
    const std::string expected = folder + "\n" +                                 //
                                 "2026-03-01 16:04:00 +0000 UTC:drwxr-xr-x\n" +  //
                                 "a-dir:drwxr-x---:" + std::to_string(dir.st_size) +
                                 ":2026-03-01 16:04:06 +0000 UTC\n" +                      //
                                 "b.txt:-rw-r-----:5:2026-03-01 16:04:05.5 +0000 UTC\n" +  //
                                 "c-link:Lrwxrwxrwx:5:2026-03-01 16:04:07.000000007 +0000 UTC\n";
    const std::string expectedRevision = toHex(sha256Of(expected));
    // The digest is checked in a child with TZ=UTC so the times render as in the expected text.
    // The child exits 1 on a failed review or a different revision.
    EXPECT_EXIT(
        {
            setenv("TZ", "UTC", 1);
            tzset();
            Result<OutputReview> result = review(folder);
            if (!result || result->revision != expectedRevision) _exit(1);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace builder::host
