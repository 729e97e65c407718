#include "builder-shell/display_failures.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <unistd.h>

namespace buildershell {

namespace {

void (*lostHandler)() = nullptr;

int onIOError(Display *) {
    if (lostHandler != nullptr) lostHandler();
    // Xlib ends the program when this returns; `lost` never does.
    _exit(1);
}

// The display whose errors are held; GTK thread only.
GdkDisplay *holding = nullptr;

}  // namespace

void watchDisplayLoss(void (*lost)()) {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
    lostHandler = lost;
    XSetIOErrorHandler(onIOError);
}

// GDK hands an error to the innermost trap whose requests it concerns and ends the program only when no
// trap holds it; the bottom trap holds every error the others do not. A trap keeps only the last error.
bool holdProtocolErrors() {
    GdkDisplay *display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display)) return false;
    holding = display;
    gdk_x11_display_error_trap_push(display);
    return true;
}

// Traps end innermost first, and GTK never keeps one across a return to the main loop, so between event
// dispatches the bottom trap is the one that ends here. Ending it first collects the errors of every
// request made so far.
std::string takeProtocolError() {
    if (holding == nullptr) return {};
    const int code = gdk_x11_display_error_trap_pop(holding);
    gdk_x11_display_error_trap_push(holding);
    if (code == Success) return {};
    char text[256] = "";
    XGetErrorText(GDK_DISPLAY_XDISPLAY(holding), code, text, sizeof text);
    return text;
}

}  // namespace buildershell
