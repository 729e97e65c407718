/*
 * Tests the file helpers: size-limited reads, atomic replacement, non-replacing rename, private
 * directory creation and ConfinedRoot path resolution. Each test builds its tree in a fresh
 * TempDir. The ConfinedRoot tests are parameterized, so each one runs once per Resolution
 * strategy. Most error checks compare whole messages of the form "operation path: lower-case
 * system text".
 */
#include "internal/common/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>

#include "internal/common/confined_root.h"
#include "support/temp_dir.h"

namespace builder::files {
namespace {

using builder::testing::TempDir;

// Directory names without "." and "..", sorted so comparisons do not depend on readdir order; a
// folder that cannot be opened yields an empty list.
std::vector<std::string> entriesOf(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *e = readdir(dir)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The limit is inclusive: 16 bytes read back, 17 are refused. A link, a FIFO and a folder are
// refused too, and each refusal returns the caller's Error unchanged.
TEST(SmallFile, ReadsARegularFileUpToTheLimitAndRefusesEverythingElse) {
    TempDir dir;
    const Error invalid{"invalid thing"};
    testing::writeFile(dir / "ok", std::string(16, 'x'));
    testing::writeFile(dir / "big", std::string(17, 'x'));
    testing::makeSymlink(dir / "ok", dir / "link");
    testing::makeFifo(dir / "fifo");
    testing::makeDirs(dir / "folder");

    EXPECT_EQ(readSmallFile(dir / "ok", 16, invalid).value(), std::string(16, 'x'));
    for (const char *name : {"big", "link", "fifo", "folder"}) {
        auto result = readSmallFile(dir / name, 16, invalid);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().message, "invalid thing") << name;
    }
    // A missing file is the one case reported as a system error rather than the caller's Error, so
    // isNotExist can tell it apart. The "lstat" prefix shows the link itself is examined, not its
    // target.
    auto missing = readSmallFile(dir / "missing", 16, invalid);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(isNotExist(missing.error()));
    EXPECT_EQ(missing.error().message, "lstat " + (dir / "missing") + ": no such file or directory");
}

// Unlike readSmallFile, a link is followed, so "link" reads its target's 16 bytes. /dev/zero, an
// endless character device, is refused as not regular. The "open" prefix on the missing case shows
// the file is opened before it is inspected.
TEST(RegularFile, FollowsLinksButReadsOnlyARegularFileUpToTheLimit) {
    TempDir dir;
    testing::writeFile(dir / "ok", std::string(16, 'x'));
    testing::writeFile(dir / "big", std::string(17, 'x'));
    testing::makeSymlink(dir / "ok", dir / "link");
    testing::makeSymlink("/dev/zero", dir / "zero");
    testing::makeFifo(dir / "fifo");
    testing::makeDirs(dir / "folder");
    const std::pair<const char *, std::string> cases[] = {
        {"ok", std::string(16, 'x')},
        {"link", std::string(16, 'x')},
        {"big", "read " + (dir / "big") + ": file larger than 16 bytes"},
        {"zero", "read " + (dir / "zero") + ": not a regular file"},
        {"fifo", "read " + (dir / "fifo") + ": not a regular file"},
        {"folder", "read " + (dir / "folder") + ": is a directory"},
        {"missing", "open " + (dir / "missing") + ": no such file or directory"},
    };
    for (const auto &[name, expected] : cases) {
        auto result = readRegularFile(dir / name, 16);
        // Comparing either the content or the error message lets each row of the table hold a
        // success or a failure.
        EXPECT_EQ(result ? *result : result.error().message, expected) << name;
    }
    EXPECT_TRUE(isNotExist(readRegularFile(dir / "missing", 16).error()));
}

// The file is 1 << 20 = 1048576 bytes, exactly the limit.
TEST(RegularFile, CancellationStopsALongRead) {
    TempDir dir;
    testing::writeFile(dir / "large", std::string(1 << 20, 'x'));
    Context context;
    // The uncancelled read succeeds, so the failure after cancel() comes from the context alone.
    EXPECT_TRUE(readRegularFile(dir / "large", 1 << 20, &context));
    context.cancel();
    auto cancelled = readRegularFile(dir / "large", 1 << 20, &context);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message, "context canceled");
}

// Lower-case system text lets messages such as "open X: file exists" read as one phrase.
TEST(SystemErrorText, StartsInLowerCaseWhateverTheLibrarySays) {
    EXPECT_EQ(errnoText(EAGAIN), "resource temporarily unavailable");
    EXPECT_EQ(errnoText(EEXIST), "file exists");
}

// With a umask of 0 and an original mode of 0644, the replaced file still ends up 0600, so the
// mode is set explicitly rather than inherited or left to the umask.
TEST(ReplaceFile, ReplacesAtomicallyWithPrivateModeAndLeavesNoTemporary) {
    TempDir dir;
    const std::string target = dir / "state.json";
    testing::writeFile(target, "old", 0644);
    mode_t previous = umask(0);  // a permissive umask must not leak into the file's mode
    Status replaced = replaceFile(target, "new", ReplaceOptions{".state-", true, nullptr});
    umask(previous);
    ASSERT_TRUE(replaced) << replaced.error().message;
    EXPECT_EQ(testing::readFile(target), "new");
    EXPECT_EQ(testing::modeOf(target), 0600u);
    // Only the target remains, so no temporary entry is left in the folder.
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(ReplaceFile, RefusalBeforeRenameOrFailedRenameRemovesTheTemporary) {
    TempDir dir;
    const std::string target = dir / "state.json";
    testing::writeFile(target, "old");
    Status refused =
        replaceFile(target, "new", ReplaceOptions{".state-", false, [] { return Status(Error{"stop"}); }});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "stop");
    EXPECT_EQ(testing::readFile(target), "old");

    // A folder in the way makes the rename fail.
    const std::string blocked = dir / "blocked";
    // The "inside" entry makes "blocked" a non-empty directory, which a file cannot be renamed
    // over.
    testing::makeDirs(blocked + "/inside");
    Status failed = replaceFile(blocked, "x", ReplaceOptions{".state-", false, nullptr});
    EXPECT_FALSE(failed);
    // Only the two original entries remain, so the temporary was removed after the failed rename.
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"blocked", "state.json"}));
}

// A plain rename(2) of a directory would replace an empty target directory; renameNoReplace must
// refuse with EEXIST text and leave the source untouched.
TEST(RenameNoReplace, NeverReplacesAnEmptyFolderThatAppearedMeanwhile) {
    TempDir dir;
    testing::writeFile(dir / "temp/marker", "m");
    testing::makeDirs(dir / "target");
    Status renamed = renameNoReplace(dir / "temp", dir / "target");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().message, "rename " + (dir / "temp") + " " + (dir / "target") + ": file exists");
    EXPECT_TRUE(testing::exists(dir / "temp/marker"));
    EXPECT_FALSE(testing::exists(dir / "target/marker"));
    // The same source still moves to a free name, showing that the earlier refusal left it intact.
    EXPECT_TRUE(renameNoReplace(dir / "temp", dir / "fresh"));
    EXPECT_TRUE(testing::exists(dir / "fresh/marker"));
}

// A umask of 0277 would strip owner write and every group and other bit, yet the created levels
// come out 0700. The pre-existing "keep" folder keeps its 0755.
TEST(PrivateDirectories, CreatedWithMode0700WhateverTheUmaskAndExistingOnesLeftAlone) {
    TempDir dir;
    testing::makeDirs(dir / "keep");
    ::chmod((dir / "keep").c_str(), 0755);
    mode_t previous = umask(0077 | 0200);
    Status made = createPrivateDirectories(dir / "keep/a/b");
    umask(previous);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(testing::modeOf(dir / "keep"), 0755u);
    EXPECT_EQ(testing::modeOf(dir / "keep/a"), 0700u);
    EXPECT_EQ(testing::modeOf(dir / "keep/a/b"), 0700u);

    testing::writeFile(dir / "file", "x");
    Status blocked = createPrivateDirectories(dir / "file/sub");
    ASSERT_FALSE(blocked);
    // The message names the component in the way, "file", not the full requested path.
    EXPECT_EQ(blocked.error().message, "mkdir " + (dir / "file") + ": not a directory");
}

// Fixture that runs each ConfinedRoot test once per Resolution strategy.
class ConfinedRootTest : public ::testing::TestWithParam<ConfinedRoot::Resolution> {};

TEST_P(ConfinedRootTest, LinksOutOfTheRootAreNeverFollowed) {
    TempDir dir;
    // The tree has three links: "../../outside" from root/a climbs to dir/outside, an absolute
    // link also points there, and "final-link" points to a sibling inside the root.
    testing::writeFile(dir / "outside/secret", "secret");
    testing::writeFile(dir / "root/a/file", "data");
    testing::makeSymlink("../../outside", dir / "root/a/escape");
    testing::makeSymlink(dir / "outside", dir / "root/absolute");
    testing::makeSymlink("file", dir / "root/a/final-link");
    auto root = ConfinedRoot::open(dir / "root", GetParam());
    ASSERT_TRUE(root);

    auto file = root->openRead("a/file");
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_TRUE(root->lstat("a/file"));

    // Both escapes must fail for openRead and lstat alike, whichever strategy resolves the path.
    for (const char *escaping : {"a/escape/secret", "absolute/secret"}) {
        EXPECT_FALSE(root->openRead(escaping)) << escaping;
        EXPECT_FALSE(root->lstat(escaping)) << escaping;
    }
    // The final link is looked at, not followed.
    auto link = root->lstat("a/final-link");
    ASSERT_TRUE(link);
    EXPECT_TRUE(S_ISLNK(link->st_mode));
    // openRead does not follow a final-component link even when its target lies inside the root.
    EXPECT_FALSE(root->openRead("a/final-link"));
}

// open(2) on a FIFO for reading blocks until a writer appears, so this test would hang if openRead
// opened it that way.
TEST_P(ConfinedRootTest, AFifoOpensWithoutBlocking) {
    TempDir dir;
    testing::makeFifo(dir / "root/pipe");
    auto root = ConfinedRoot::open(dir / "root", GetParam());
    ASSERT_TRUE(root);
    auto fd = root->openRead("pipe");
    ASSERT_TRUE(fd) << fd.error().message;
    struct stat st;
    ASSERT_EQ(fstat(fd->get(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Uses the one-argument open. "up" points to dir/outside, outside the root, and the message quotes
// the path as given, relative to the root.
TEST(ConfinedRootKernel, EscapeIsReportedInPlainWords) {
    TempDir dir;
    testing::makeDirs(dir / "outside");
    testing::makeSymlink("../outside", dir / "root/up");
    auto root = ConfinedRoot::open(dir / "root");
    ASSERT_TRUE(root);
    auto escaped = root->lstat("up/x");
    ASSERT_FALSE(escaped);
    EXPECT_EQ(escaped.error().message, "lstat up/x: path escapes from parent");
}

INSTANTIATE_TEST_SUITE_P(Resolutions, ConfinedRootTest,
                         ::testing::Values(ConfinedRoot::Resolution::Kernel,
                                           ConfinedRoot::Resolution::NoFollowWalk),
                         [](const auto &info) {
                             // Names the instances by strategy instead of by numeric index in the
                             // test output.
                             return info.param == ConfinedRoot::Resolution::Kernel ? "Kernel"
                                                                                   : "NoFollowWalk";
                         });

}  // namespace
}  // namespace builder::files
