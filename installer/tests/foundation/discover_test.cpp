/*
 * Tests how the payload and artifact are located from the executable's path. LocatePayload takes
 * the executable, a payload option and an AppImage path. Discover resolves links in the
 * executable's path before judging it, and recognises the usr/bin layout and the macOS bundle
 * layout.
 */
#include "builder-shell/internal/host/discover.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace builder::host {
namespace {

using builder::testing::TempDir;

// An executable at B/usr/bin/builder makes B both the artifact and the install root, with the
// payload under B/usr/share.
TEST(Discover, ApplicationFolderWithAndWithoutAppImage) {
    TempDir dir;
    const std::string exe = dir / "B/usr/bin/builder";
    testing::writeFile(exe, "", 0755);
    const std::string payload = dir / "B/usr/share/KelvarondRecompBuilder/payload";

    auto plain = LocatePayload(exe, "", "");
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(plain->artifact, dir / "B");
    EXPECT_EQ(plain->payload, payload);
    EXPECT_EQ(plain->installRoot, dir / "B");

    // An AppImage path only replaces the artifact; payload and install root still come from the
    // executable's location.
    auto appImage = LocatePayload(exe, "", "/home/p/B.AppImage");
    ASSERT_TRUE(appImage);
    EXPECT_EQ(appImage->artifact, "/home/p/B.AppImage");
    EXPECT_EQ(appImage->payload, payload);
    EXPECT_EQ(appImage->installRoot, dir / "B");

    auto relative = LocatePayload(exe, "", "B.AppImage");
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().message, "APPIMAGE must be absolute");
}

// The link in usr/local/bin resolves to opt/B/usr/bin, so the artifact is opt/B, not
// dir/usr/local.
TEST(Discover, JudgesTheExecutableByItsResolvedLocation) {
    TempDir dir;
    testing::writeFile(dir / "opt/B/usr/bin/builder", "", 0755);
    testing::makeSymlink(dir / "opt/B/usr/bin/builder", dir / "usr/local/bin/builder");
    auto found = Discover(dir / "usr/local/bin/builder", "");
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->artifact, dir / "opt/B");

    // A tools folder is not a known layout, so the executable is refused and the message points to
    // --payload.
    testing::writeFile(dir / "home/p/tools/builder", "", 0755);
    auto loose = Discover(dir / "home/p/tools/builder", "");
    ASSERT_FALSE(loose);
    EXPECT_EQ(loose.error().message, "Builder is not packaged; pass --payload for a development run");

    EXPECT_FALSE(Discover(dir / "missing/usr/bin/builder", ""));
}

// The second argument is relative and would be refused in the AppImage case, so success shows it
// is never read for a bundle.
TEST(Discover, BundleIsTestedFirstAndIgnoresAppImage) {
    TempDir dir;
    testing::writeFile(dir / "B.app/Contents/MacOS/builder", "", 0755);
    auto found = Discover(dir / "B.app/Contents/MacOS/builder", "relative-is-not-looked-at");
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->artifact, dir / "B.app");
    EXPECT_EQ(found->payload, dir / "B.app/Contents/Resources/payload");
}

// With a payload option, "payload/../p" is cleaned and made absolute against the current
// directory. The artifact stays as given, the install root is empty and the AppImage path is not
// used.
TEST(Discover, DevelopmentRunTakesThePayloadOptionAgainstTheCurrentDirectory) {
    TempDir dir;
    testing::ScopedCwd cwd(dir.path());
    auto dev = LocatePayload("./relative/exe", "payload/../p", "/ignored");
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->artifact, "./relative/exe");
    EXPECT_EQ(dev->payload, dir / "p");
    EXPECT_EQ(dev->installRoot, "");
}

}  // namespace
}  // namespace builder::host
