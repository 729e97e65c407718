// Stand-in for the APU synchronisation: a lock that only counts, and an audit capture that answers as set.
#include <stdio.h>

#include "minihost.h"
#include "quorvelind/game/apu_sync.h"

extern "C" {

void RtlApuLock(void) {
    ++g_minihost.apu_lock_calls;
    ++g_minihost.apu_lock_depth;
}

void RtlApuUnlock(void) {
    --g_minihost.apu_lock_depth;
}

int RtlCaptureApuAudit(const char *prefix) {
    ++g_minihost.capture_apu_audit_calls;
    snprintf(g_minihost.last_capture_prefix, sizeof(g_minihost.last_capture_prefix), "%s",
             prefix != nullptr ? prefix : "");
    return g_minihost.capture_apu_audit_answer;
}

}  // extern "C"
