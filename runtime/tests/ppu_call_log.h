// The PPU renderer stand-in's call log as a list, for tests.
#pragma once

#include <vector>

#include "minihost.h"

// The renderer calls since the log was last cleared, oldest first (the log keeps the newest
// kMinihostPpuLogCapacity); optionally only those of one kind.
inline std::vector<MinihostPpuCallRecord> minihost_ppu_calls_made() {
    std::vector<MinihostPpuCallRecord> out;
    const uint64 n = g_minihost.ppu.log_count;
    for (uint64 i = n > kMinihostPpuLogCapacity ? n - kMinihostPpuLogCapacity : 0; i < n; ++i)
        out.push_back(minihost_ppu_call(i));
    return out;
}

inline std::vector<MinihostPpuCallRecord> minihost_ppu_calls_made(MinihostPpuCall kind) {
    std::vector<MinihostPpuCallRecord> out;
    for (const MinihostPpuCallRecord &r : minihost_ppu_calls_made())
        if (r.kind == kind) out.push_back(r);
    return out;
}
