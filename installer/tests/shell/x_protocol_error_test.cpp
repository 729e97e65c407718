// X protocol errors that nothing expects are held for the window shell instead of ending the program at
// once, while the errors GDK traps itself still reach GDK. Each case opens GTK on a private X server in a
// child process of its own: GTK is set up once per process.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "builder-shell/display_failures.h"
#include "builder_process_support.h"

// Last: Xlib's macros (None, Bool, Status) collide with names in the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

using namespace buildertest;

// A request that fails: the window does not exist (a fresh id of the client's own names nothing yet).
void failingRequest(Display *display) {
    XMapWindow(display, XAllocID(display));
}

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    _exit(1);
}

const std::string kBadWindow = "BadWindow (invalid Window parameter)";

enum class Trap { none, gdks };

struct Case {
    const char *name;
    Trap trap;
    std::string held;  // what the shell is told after the failing request
};

void PrintTo(const Case &row, std::ostream *out) {
    *out << row.name;
}

class ProtocolErrors : public ::testing::TestWithParam<Case> {};

// In the child: ends with 0 when the errors went where they belong.
[[noreturn]] void runCase(const Case &row, const std::string &x) {
    setenv("DISPLAY", x.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    if (!gtk_init_check(nullptr, nullptr)) fail("no display");
    GdkDisplay *gdk = gdk_display_get_default();
    Display *display = GDK_DISPLAY_XDISPLAY(gdk);
    if (!buildershell::holdProtocolErrors()) fail("not an X11 display");
    if (row.trap == Trap::gdks) {
        gdk_x11_display_error_trap_push(gdk);
        failingRequest(display);
        if (gdk_x11_display_error_trap_pop(gdk) != BadWindow) fail("GDK's own trap lost its error");
    } else {
        failingRequest(display);
    }
    XSync(display, False);
    if (std::string held = buildershell::takeProtocolError(); held != row.held)
        fail("held: \"" + held + "\"");
    // Taken once; the next error is held again.
    if (std::string held = buildershell::takeProtocolError(); !held.empty())
        fail("held twice: \"" + held + "\"");
    failingRequest(display);
    if (std::string held = buildershell::takeProtocolError(); held != kBadWindow)
        fail("next error held: \"" + held + "\"");
    _exit(0);
}

TEST_P(ProtocolErrors, AreHeldForTheShellUnlessGdkTrapsThem) {
    XServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb or the session bus did not start";
    EXPECT_EXIT(runCase(GetParam(), x.display()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ProtocolErrors,
                         ::testing::Values(Case{"Untrapped", Trap::none, kBadWindow},
                                           Case{"TrappedByGdk", Trap::gdks, ""}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
