// The Builder's window under a private X server: what the window manager sees, a picture that is not
// blank, and closing through a signal.
#include <gtest/gtest.h>
#include <signal.h>

#include "builder_process_support.h"

namespace {

using namespace buildertest;

const char *const kTitle = "Kelvarond Recomp Builder";

TEST(BuilderWindow, OpensWithItsTitleClassSizesAndIconAndClosesOnTheFirstSignal) {
    for (const char *tool : {"Xvfb", "xdotool", "xprop", "xwininfo", "import", "identify", "dbus-daemon"}) {
        ASSERT_FALSE(findProgram(tool).empty()) << tool << " is missing; scripts/setup installs it";
    }
    XServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb or the session bus did not start";
    TempDir home;
    Process builder({BUILDER_SHELL_PATH, "--payload", (home.path() / "missing").string(), "--workspace",
                     (home.path() / "ws").string()},
                    builderEnvironment(x, home.path()), home.path(), "builder");

    std::string window;
    ASSERT_TRUE(waitUntil([&] { return !(window = x.findWindow(kTitle)).empty(); }, 30s)) << builder.err();
    // The window has its name before it is shown; its size hints come as it is shown.
    ASSERT_TRUE(waitUntil(
        [&] {
            return run({"xwininfo", "-id", window}, x.env()).out.find("Map State: IsViewable") !=
                   std::string::npos;
        },
        30s));

    Completed props = run({"xprop", "-id", window, "WM_CLASS", "WM_NAME", "WM_NORMAL_HINTS"}, x.env());
    EXPECT_NE(props.out.find(
                  "WM_CLASS(STRING) = \"KelvarondRecompBuilderWebView\", \"KelvarondRecompBuilderWebView\""),
              std::string::npos)
        << props.out;
    EXPECT_NE(props.out.find("WM_NAME(STRING) = \"Kelvarond Recomp Builder\""), std::string::npos)
        << props.out;
    EXPECT_NE(props.out.find("program specified minimum size: 800 by 600"), std::string::npos) << props.out;
    EXPECT_EQ(props.out.find("maximum size"), std::string::npos) << props.out;

    Completed icon = run({"xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON"}, x.env());
    EXPECT_EQ(icon.out.rfind("_NET_WM_ICON = 256, 256, ", 0), 0u) << icon.out.substr(0, 80);

    Completed geometry = run({"xwininfo", "-id", window}, x.env());
    EXPECT_NE(geometry.out.find("Width: 1180"), std::string::npos) << geometry.out;
    EXPECT_NE(geometry.out.find("Height: 740"), std::string::npos) << geometry.out;

    // The page paints text on the window's dark background: far more than two colours.
    fs::path shot = home.path() / "window.png";
    EXPECT_TRUE(waitUntil([&] { return x.screenshot(shot) && colourCount(shot) > 8; }, 20s))
        << "colours: " << colourCount(shot);

    builder.signal(SIGTERM);
    auto status = builder.wait(30s);
    ASSERT_TRUE(status.has_value()) << builder.err();
    EXPECT_EQ(*status, 0) << builder.err();
}

}  // namespace
