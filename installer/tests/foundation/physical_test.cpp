/*
 * Tests Physical, which cleans a path lexically, makes it absolute against the current directory
 * and resolves links in its existing prefix while keeping a missing tail. It also tests Separate,
 * which compares such physical paths by whole elements and refuses any that are equal or nested.
 */
#include "internal/buildworkspace/physical.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace builder::buildworkspace {
namespace {

using builder::testing::TempDir;

// The link "a" resolves to x, and the missing tail "b/c" is appended unchanged.
TEST(Physical, ResolvesTheExistingPrefixAndKeepsTheMissingTail) {
    TempDir dir;
    testing::makeDirs(dir / "x");
    testing::makeSymlink(dir / "x", dir / "a");
    EXPECT_EQ(Physical(dir / "a/b/c").value(), dir / "x/b/c");
    EXPECT_EQ(Physical(dir / "a").value(), dir / "x");
}

TEST(Physical, CleansLexicallyBeforeResolvingLinks) {
    // dir/link/.. is dir lexically, but the link's target's parent physically.
    TempDir dir;
    testing::makeDirs(dir / "deep/target");
    testing::makeSymlink(dir / "deep/target", dir / "link");
    // "link/.." is removed before resolution, so the result is dir/missing, not dir/deep/missing.
    EXPECT_EQ(Physical(dir / "link/../missing").value(), dir / "missing");
    EXPECT_EQ(Physical(dir / "link/..").value(), dir.path());
}

TEST(Physical, RelativePathsAreMadeAbsoluteAgainstTheCurrentDirectory) {
    TempDir dir;
    testing::ScopedCwd cwd(dir.path());
    EXPECT_EQ(Physical("ws").value(), dir / "ws");
    // An empty path yields the current directory itself.
    EXPECT_EQ(Physical("").value(), dir.path());
}

TEST(Physical, PathHoldingANulByteIsRefused) {
    TempDir dir;
    testing::makeDirs(dir / "Game.app");
    using namespace std::string_literals;
    // The "s" literal keeps the NUL inside the string, so the path reaches Physical whole.
    auto refused = Physical(dir / "Game.app\0/x"s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "invalid path: it contains a NUL byte");
}

TEST(Physical, DanglingLinkLoopAndPathBelowAFileAreErrors) {
    TempDir dir;
    testing::makeSymlink(dir / "nowhere", dir / "dangling");
    testing::makeSymlink(dir / "loop2", dir / "loop1");
    testing::makeSymlink(dir / "loop1", dir / "loop2");
    testing::writeFile(dir / "file", "x");
    auto dangling = Physical(dir / "dangling");
    ASSERT_FALSE(dangling);
    // A dangling link in the existing prefix gives ENOENT text rather than being kept as a missing
    // tail.
    EXPECT_NE(dangling.error().message.find("no such file or directory"), std::string::npos);
    // A path below a dangling link, below a link loop, or below a regular file fails too; the last
    // gives ENOTDIR text.
    EXPECT_FALSE(Physical(dir / "dangling/below"));
    EXPECT_FALSE(Physical(dir / "loop1/x"));
    auto belowFile = Physical(dir / "file/x");
    ASSERT_FALSE(belowFile);
    EXPECT_NE(belowFile.error().message.find("not a directory"), std::string::npos);
}

// Separate works on physical paths, so alias/a counts as inside p. "p/ab" and "p/a" are siblings
// by whole elements, and in the three-path case the third path lies inside the first.
TEST(Separate, RefusesContainmentAndAcceptsSiblings) {
    TempDir dir;
    testing::makeDirs(dir / "p");
    testing::makeSymlink(dir / "p", dir / "alias");
    const std::string refused =
        "bundled inputs, build workspace and game output must be separate directories";
    struct Case {
        std::vector<std::string> paths;
        bool ok;
    } cases[] = {
        {{dir / "p", dir / "p"}, false},
        {{dir / "p/a", dir / "p"}, false},
        {{dir / "p", dir / "p/a"}, false},
        {{dir / "alias/a", dir / "p"}, false},
        {{dir / "p/a", dir / "p/b"}, true},
        {{dir / "p/ab", dir / "p/a"}, true},
        {{dir / "p/a", dir / "p/b", dir / "p/a/c"}, false},
    };
    for (const Case &c : cases) {
        Status status = Separate(c.paths);
        // Only the first two paths are printed, even for the three-path case.
        EXPECT_EQ(status.ok(), c.ok) << c.paths[0] << " " << c.paths[1];
        if (!status) {
            EXPECT_EQ(status.error().message, refused);
        }
    }
    testing::makeSymlink(dir / "nowhere", dir / "dangling");
    // A path that cannot be resolved returns its resolution error, not the separation message.
    Status unresolved = Separate({dir / "p", dir / "dangling"});
    ASSERT_FALSE(unresolved);
    EXPECT_NE(unresolved.error().message, refused);
}

}  // namespace
}  // namespace builder::buildworkspace
