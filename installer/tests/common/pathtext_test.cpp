/*
 * Tests the lexical path helpers: cleaning, relative paths, whole-element containment, dirName and
 * baseName.
 */
#include "internal/common/pathtext.h"

#include <gtest/gtest.h>

namespace builder {
namespace {

// cleanPath does not touch the file system. ".." at the root is dropped ("/../a" gives "/a"), a
// leading ".." in a relative path is kept ("a/../.." gives ".."), and an empty result becomes ".".
TEST(PathText, CleanIsLexical) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"", "."},  {"a//b/", "a/b"},     {"/../a", "/a"},        {"a/../..", ".."}, {"./a/./b", "a/b"},
        {"/", "/"}, {"a/b/../../c", "c"}, {"../../x", "../../x"}, {"//", "/"},       {"a/..", "."},
    };
    for (const Case &c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

// relPath only takes two absolute paths. A mixed pair, or a relative base starting with "..", is
// refused because no joinable answer exists.
TEST(PathText, RelFormsOnlyWhatJoinsBack) {
    EXPECT_EQ(relPath("/a/b", "/a/b/c/d").value(), "c/d");
    EXPECT_EQ(relPath("/a/b", "/a/x").value(), "../x");
    EXPECT_EQ(relPath("/a", "/a").value(), ".");
    EXPECT_EQ(relPath("/", "/a").value(), "a");
    EXPECT_EQ(relPath("/a/b/c", "/").value(), "../../..");
    EXPECT_FALSE(relPath("/a", "b"));
    EXPECT_FALSE(relPath("../a", "b"));
}

// Containment compares whole elements, so "/p/ab" is not inside "/p/a", and a path contains
// itself.
TEST(PathText, ContainsComparesWholeElements) {
    EXPECT_TRUE(pathContains("/p", "/p"));
    EXPECT_TRUE(pathContains("/p", "/p/a"));
    EXPECT_TRUE(pathContains("/", "/p"));
    EXPECT_FALSE(pathContains("/p/a", "/p/ab"));
    EXPECT_FALSE(pathContains("/p/a", "/p"));
}

// dirName and baseName of "/" are "/", and baseName ignores a trailing slash.
TEST(PathText, DirAndBase) {
    EXPECT_EQ(dirName("/a/b"), "/a");
    EXPECT_EQ(dirName("/a"), "/");
    EXPECT_EQ(dirName("/"), "/");
    EXPECT_EQ(dirName("a"), ".");
    EXPECT_EQ(baseName("/a/b/"), "b");
    EXPECT_EQ(baseName("/"), "/");
}

}  // namespace
}  // namespace builder
