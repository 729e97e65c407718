// Stand-in for the APU synchronisation: one real lock, so that tests can run the audio side on a thread of
// its own, which also counts its use, and an audit capture that answers as set. The lock may be taken
// again by the thread that holds it, as code that expects its caller to hold it may take it itself.
#include <stdio.h>

#include <mutex>

#include "minihost.h"
#include "quorvelind/game/apu_sync.h"

namespace {
std::recursive_mutex s_apu_lock;
}

extern "C" {

void RtlApuLock(void) {
    s_apu_lock.lock();
    ++g_minihost.apu_lock_calls;
    ++g_minihost.apu_lock_depth;
    if (g_minihost.log_apu_lock_steps) minihost_step("apu_lock");
}

void RtlApuUnlock(void) {
    --g_minihost.apu_lock_depth;
    s_apu_lock.unlock();
}

int RtlCaptureApuAudit(const char *prefix) {
    ++g_minihost.capture_apu_audit_calls;
    minihost_step("capture_apu_audit");
    snprintf(g_minihost.last_capture_prefix, sizeof(g_minihost.last_capture_prefix), "%s",
             prefix != nullptr ? prefix : "");
    return g_minihost.capture_apu_audit_answer;
}

}  // extern "C"
