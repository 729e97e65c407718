// The window's display going away, seen where Xlib reports it. Kept apart from the window shell: Xlib's
// headers define macros (Status, Bool, None) that collide with ordinary names.
#pragma once

namespace buildershell {

// Once the default display of GDK is an X11 display (after gtk_init): when its connection breaks, `lost`
// is called on the thread that noticed, in place of Xlib's and GDK's own handling, which ends the program
// at once. `lost` must not return.
void watchDisplayLoss(void (*lost)());

}  // namespace buildershell
