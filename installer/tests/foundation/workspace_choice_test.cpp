/*
 * Checks how the default workspace is chosen and validated. An explicit option comes first, then a
 * ".portable" sidecar beside the application, then an application-data directory derived from
 * XDG_DATA_HOME or HOME. Environment lookups come from maps, so no real variables are read.
 * outcome folds each result into either the path or "error: " plus the message, so success and
 * failure compare alike. ValidateWorkspace is checked for absolute paths that stay outside the
 * application.
 */
#include "builder-shell/internal/host/workspace_choice.h"

#include <gtest/gtest.h>

#include <map>

#include "internal/appdata/appdata.h"
#include "support/temp_dir.h"

namespace builder::host {
namespace {

using builder::testing::TempDir;

appdata::EnvironmentLookup environment(std::map<std::string, std::string> values) {
    // The map is captured by value, so the lookup outlives the helper. A missing name yields
    // nullopt rather than an empty string.
    return [values](std::string_view name) -> std::optional<std::string> {
        auto it = values.find(std::string(name));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

std::string outcome(const Result<std::string> &result) {
    return result ? *result : "error: " + result.error().message;
}

TEST(DefaultWorkspace, OptionThenSidecarThenApplicationData) {
    TempDir dir;
    // The working directory is set, so a relative option resolves against dir.
    testing::ScopedCwd cwd(dir.path());
    const auto env = environment({{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/p"}});
    EXPECT_EQ(outcome(DefaultWorkspace(dir / "B.AppImage", "ws", env)), dir / "ws");
    // An absolute option is normalised by its text: "/abs/../x" becomes "/x".
    EXPECT_EQ(outcome(DefaultWorkspace(dir / "B.AppImage", "/abs/../x", env)), "/x");
    EXPECT_EQ(outcome(DefaultWorkspace(dir / "B.AppImage", "", env)),
              "/data/KelvarondRecomp/installer/workspace");

    // Surrounding spaces, tabs and line feeds are trimmed, and the name resolves against the
    // sidecar's folder.
    testing::writeFile(dir / "B.AppImage.portable", "  game-ws \n\t");
    EXPECT_EQ(outcome(DefaultWorkspace(dir / "B.AppImage", "", env)), dir / "game-ws");
    EXPECT_EQ(outcome(DefaultWorkspace(dir / "B.AppImage", "ws", env)), dir / "ws");  // the option wins

    // An application folder's sidecar sits beside the folder.
    testing::writeFile(dir / "B.portable", "nested/ws\n");
    // The sidecar's name is the application path plus ".portable", whether that path is a file or
    // a folder.
    EXPECT_EQ(outcome(DefaultWorkspace(dir / "B", "", env)), dir / "nested/ws");
}

TEST(DefaultWorkspace, SidecarMustNameADedicatedRelativeFolder) {
    TempDir dir;
    // An absolute path, "..", "." alone, blank text, ".." inside a path and a backslash are all
    // refused with the same message.
    for (const char *content : {"/abs/ws", "../x", ".", "  \n ", "a/../b", "a\\b"}) {
        testing::writeFile(dir / "B.AppImage.portable", content);
        EXPECT_EQ(outcome(DefaultWorkspace(dir / "B.AppImage", "", environment({{"HOME", "/h"}}))),
                  "error: Builder .portable must name a dedicated relative workspace directory")
            << content;
    }
    // A sidecar reached through a link is read; a folder there is a read error in its own words.
    testing::writeFile(dir / "real", "linked-ws");
    testing::makeSymlink(dir / "real", dir / "L.portable");
    // The linked file's text is used and resolves beside the link.
    EXPECT_EQ(outcome(DefaultWorkspace(dir / "L", "", environment({}))), dir / "linked-ws");
    testing::makeDirs(dir / "D.portable");
    EXPECT_EQ(outcome(DefaultWorkspace(dir / "D", "", environment({}))),
              "error: read " + (dir / "D.portable") + ": is a directory");
    // Only a regular file of a few KiB is read: a FIFO, a device or a huge file must not hold up the start.
    testing::makeFifo(dir / "F.portable");
    testing::makeSymlink("/dev/zero", dir / "Z.portable");
    // 16385 spaces plus "ws" exceed the 16384-byte limit, even though trimming would leave a valid
    // name.
    testing::writeFile(dir / "H.portable", std::string(16385, ' ') + "ws");
    for (const char *artifact : {"F", "Z"}) {
        EXPECT_EQ(outcome(DefaultWorkspace(dir / artifact, "", environment({}))),
                  "error: read " + (dir / artifact) + ".portable: not a regular file")
            << artifact;
    }
    EXPECT_EQ(outcome(DefaultWorkspace(dir / "H", "", environment({}))),
              "error: read " + (dir / "H.portable") + ": file larger than 16384 bytes");
}

TEST(ApplicationData, DataHomeRules) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string component, expected;
    } cases[] = {
        {{{"XDG_DATA_HOME", "/data"}}, "installer", "/data/KelvarondRecomp/installer"},
        {{{"XDG_DATA_HOME", "rel"}, {"HOME", "/home/p"}},
         "installer",
         "/home/p/.local/share/KelvarondRecomp/installer"},
        {{{"HOME", "/home/p/"}}, "game", "/home/p/.local/share/KelvarondRecomp/game"},
        {{{"XDG_DATA_HOME", ""}, {"HOME", "p"}}, "installer", "error: HOME must name an absolute directory"},
        {{}, "installer", "error: HOME must name an absolute directory"},
        {{{"HOME", "/h"}}, "tool\n\"x\"", "error: unknown application-data component \"tool\\n\\\"x\\\"\""},
        // Every control byte by its quoted-string escape, a byte that is not UTF-8 in hexadecimal, printable
        // text as it is.
        {{{"HOME", "/h"}},
         "a\a\b\f\v\x01\x7f\\",
         "error: unknown application-data component \"a\\a\\b\\f\\v\\x01\\x7f\\\\\""},
        {{{"HOME", "/h"}},
         "\xff\xc3\xa9\xc2\x85\xc3",
         "error: unknown application-data component \"\\xff\xc3\xa9\\u0085\\xc3\""},
    };
    // A relative XDG_DATA_HOME falls back to HOME/.local/share, a trailing slash on HOME is not
    // doubled, and HOME must be absolute when needed. An unknown component is quoted back with
    // control bytes escaped.
    for (const Case &c : cases)
        EXPECT_EQ(outcome(appdata::Directory(c.component, environment(c.env))), c.expected) << c.component;
    // With no option and no sidecar, the HOME error from the application-data rule passes straight
    // through.
    EXPECT_EQ(outcome(DefaultWorkspace("/nowhere/B", "", environment({}))),
              "error: HOME must name an absolute directory");
}

TEST(ValidateWorkspace, RefusesRelativeAndInsideTheApplication) {
    TempDir dir;
    testing::makeDirs(dir / "app/usr");
    // The link to the application checks that containment is judged after links are resolved.
    testing::makeSymlink(dir / "app", dir / "app-link");
    EXPECT_EQ(ValidateWorkspace("ws", {}).error().message, "workspace must be absolute");
    const std::string inside = "workspace cannot be inside the application or its payload";
    EXPECT_EQ(ValidateWorkspace(dir / "app/ws", {dir / "app"}).error().message, inside);
    // The application folder itself counts as inside.
    EXPECT_EQ(ValidateWorkspace(dir / "app", {dir / "app"}).error().message, inside);
    EXPECT_EQ(ValidateWorkspace(dir / "app-link/ws", {dir / "app"}).error().message, inside);
    EXPECT_TRUE(ValidateWorkspace(dir / "ws", {dir / "app"}));
    // The application inside the workspace passes here; the session's separation check refuses it later.
    EXPECT_TRUE(ValidateWorkspace(dir.path(), {dir / "app"}));
    // "appx" shares a prefix with "app" but is not inside it, so containment is judged by whole
    // path components.
    EXPECT_TRUE(ValidateWorkspace(dir / "appx", {dir / "app"}));
}

}  // namespace
}  // namespace builder::host
