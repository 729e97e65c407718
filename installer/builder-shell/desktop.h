// The whole life of the Builder's window: start-up state, page server, window, shutdown.
#pragma once

#include "builder-shell/options.h"
#include "internal/common/result.h"

namespace buildershell {

// Returns when the window has closed. An error here ends the program with status 1, unless it is the
// start-up context's cancellation.
builder::Status runDesktop(const Options &options);

// True for the start-up context's cancellation and for errors that wrap it.
bool isCancellation(const builder::Error &error);

}  // namespace buildershell
