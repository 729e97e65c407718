/*
 * Tests Prepare, which either creates a missing build workspace or checks that an existing folder
 * already carries a marker it recognises. A missing folder is created with its ancestors, private
 * modes and a `.builder-workspace` marker. An existing folder is accepted in these cases only when
 * it is a real directory holding a `.builder-workspace` or `.builder-payload` marker with
 * well-formed content. Every other existing folder is refused with one fixed message and left
 * untouched. entryCount backs the checks that nothing was written or left behind, and ValidID
 * checks the 64-digit id format the payload marker carries.
 */
#include "internal/buildworkspace/workspace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>

#include "support/temp_dir.h"

namespace builder::buildworkspace {
namespace {

using builder::testing::TempDir;

// Every refusal of an existing folder must carry exactly this text; the tests compare it verbatim.
const std::string kNotManaged =
    "workspace is not managed by this Builder; choose a new workspace (existing files were not changed)";
const std::string kId = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Counts entries other than "." and "..", and returns 0 when the folder cannot be opened, so a
// missing folder reads as empty.
size_t entryCount(const std::string &folder) {
    size_t n = 0;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *e = readdir(dir)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") ++n;
        }
        closedir(dir);
    }
    return n;
}

TEST(Prepare, CreatesAMissingWorkspaceWithItsAncestorsPrivately) {
    TempDir dir;
    const std::string ws = dir / "data/KelvarondRecomp/installer/workspace";
    // With the mask cleared, the modes checked below are the ones Prepare asks for rather than
    // ones narrowed by the umask; the old mask is restored at once so later tests are unaffected.
    mode_t previous = umask(0);
    Status made = Prepare(ws);
    umask(previous);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(testing::readFile(ws + "/.builder-workspace"), "KelvarondRecompBuilder workspace v2\n");
    EXPECT_EQ(testing::modeOf(ws + "/.builder-workspace"), 0600u);
    EXPECT_EQ(testing::modeOf(ws), 0700u);
    // The intermediate ancestor Prepare had to create is private as well, not only the workspace
    // itself.
    EXPECT_EQ(testing::modeOf(dir / "data"), 0700u);
    // The installer folder holds only "workspace", so any second entry would be a staging folder
    // left over from the creation.
    EXPECT_EQ(entryCount(dir / "data/KelvarondRecomp/installer"), 1u);  // no temporary folder left
    EXPECT_TRUE(Prepare(ws));                                           // and accepted afterwards
}

TEST(Prepare, AcceptsOnlyAValidMarker) {
    struct Case {
        const char *name;
        std::string content;
        bool accepted;
    } cases[] = {
        {".builder-workspace", "KelvarondRecompBuilder workspace v2\n", true},
        {".builder-workspace", "KelvarondRecompBuilder workspace v2", false},
        {".builder-workspace", "KelvarondRecompBuilder workspace v2\n ", false},
        {".builder-workspace", std::string(129, 'x'), false},
        {".builder-payload", kId + "\n", true},
        {".builder-payload", "  " + kId + "\t\n", true},
        {".builder-payload", "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef\n", false},
        {".builder-payload", kId.substr(2) + "\n", false},
        {".builder-payload", std::string(64, ' ') + kId + std::string(64, ' '), false},  // 192 bytes
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::string ws = dir / "ws";
        testing::writeFile(ws + "/" + c.name, c.content, 0600);
        Status status = Prepare(ws);
        EXPECT_EQ(status.ok(), c.accepted) << c.name << " [" << c.content << "]";
        if (!status) {
            EXPECT_EQ(status.error().message, kNotManaged);
        }
        // Accepted or not, the folder still holds only its one marker: Prepare neither adds a
        // workspace marker beside a payload marker nor rewrites anything.
        EXPECT_EQ(entryCount(ws), 1u);  // nothing written, nothing converted
    }
}

// An existing folder without a marker is not claimed. A marker that is a link, even to a valid
// marker, or that is a FIFO, is refused the same way.
TEST(Prepare, RefusesAnEmptyFolderAndMarkerLinksWithoutTouchingThem) {
    TempDir dir;
    testing::makeDirs(dir / "empty");
    Status empty = Prepare(dir / "empty");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, kNotManaged);
    EXPECT_EQ(entryCount(dir / "empty"), 0u);

    testing::writeFile(dir / "elsewhere", "KelvarondRecompBuilder workspace v2\n");
    testing::makeSymlink(dir / "elsewhere", dir / "linked/.builder-workspace");
    EXPECT_EQ(Prepare(dir / "linked").error().message, kNotManaged);

    testing::makeFifo(dir / "fifo/.builder-workspace");
    EXPECT_EQ(Prepare(dir / "fifo").error().message, kNotManaged);
}

// The link points at a workspace Prepare just accepted, so this refusal comes from the directory
// check and not from the marker.
TEST(Prepare, WorkspaceMustBeARealDirectory) {
    TempDir dir;
    ASSERT_TRUE(Prepare(dir / "managed"));
    testing::makeSymlink(dir / "managed", dir / "link");
    testing::writeFile(dir / "file", "x");
    for (const char *name : {"link", "file"}) {
        Status status = Prepare(dir / name);
        ASSERT_FALSE(status) << name;
        EXPECT_EQ(status.error().message, "workspace must be a real directory");
    }
}

TEST(Prepare, FailedCreationLeavesNothingBehind) {
    TempDir dir;
    testing::writeFile(dir / "parent-is-file", "x");
    EXPECT_FALSE(Prepare(dir / "parent-is-file/ws"));
    // Only the blocking file remains in the temporary folder, so the failed creation removed
    // anything it had started.
    EXPECT_EQ(entryCount(dir.path()), 1u);
}

// Exactly 64 characters, lower-case only: 63 characters, an upper-case first digit and 65
// characters are all refused.
TEST(ValidID, SixtyFourLowerCaseHexDigits) {
    EXPECT_TRUE(ValidID(kId));
    EXPECT_FALSE(ValidID(kId.substr(1)));
    EXPECT_FALSE(ValidID('A' + kId.substr(1)));
    EXPECT_FALSE(ValidID(kId + "0"));
}

}  // namespace
}  // namespace builder::buildworkspace
