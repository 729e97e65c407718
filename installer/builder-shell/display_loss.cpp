#include "builder-shell/display_loss.h"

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

}  // namespace

void watchDisplayLoss(void (*lost)()) {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
    lostHandler = lost;
    XSetIOErrorHandler(onIOError);
}

}  // namespace buildershell
