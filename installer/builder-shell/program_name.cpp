// The window manager groups the Builder's windows by this name; GTK reads it when it first opens a
// display, so it is set while the program initialises, before main runs.
#include <glib.h>

extern "C" void prepare_builder_program_name(void) __attribute__((constructor));

extern "C" void prepare_builder_program_name(void) {
    g_set_prgname("KelvarondRecompBuilderWebView");
}
