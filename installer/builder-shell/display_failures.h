// The window's display going away, and X protocol errors, seen where Xlib reports them. Kept apart from
// the window shell: Xlib's headers define macros (Status, Bool, None) that collide with ordinary names.
#pragma once

#include <string>

namespace buildershell {

// Once the default display of GDK is an X11 display (after gtk_init): when its connection breaks, `lost`
// is called on the thread that noticed, in place of Xlib's and GDK's own handling, which ends the program
// at once. `lost` must not return.
void watchDisplayLoss(void (*lost)());

// From now on (after gtk_init, on the GTK thread) X protocol errors that no part of GTK or WebKit expects
// are held instead of ending the program at once, as GDK's own handling does: an error trap lies under
// all of GDK's for the rest of the process, so that the program goes on and its shutdown runs to its end.
// False when the display is not an X11 display.
bool holdProtocolErrors();

// On the GTK thread, between event dispatches: the text of the last X protocol error held since the last
// call, empty when there was none.
std::string takeProtocolError();

}  // namespace buildershell
