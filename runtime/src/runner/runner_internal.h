// Inline tests the runtime's emitters make before they build or report anything.
#pragma once

#include "quorvelind/runner/events.h"

static inline bool qv_runner_event_enabled(QvEventMask bit) {
    return (g_qv_runner_event_mask & bit) != 0;
}
