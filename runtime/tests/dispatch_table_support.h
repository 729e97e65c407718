// Installing a dispatch table in the minimal host's stand-in for the game's table.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/dispatch_internal.h"
#include "minihost.h"
#include "runtime_peeks.h"

// Copies `count` entries into the stand-in table, makes them current, and has the dispatcher index them
// at its next lookup even when the count is unchanged.
inline void install_dispatch_table(const RecompDispatchEntry *entries, uint32 count) {
    if (count > MINIHOST_DISPATCH_CAPACITY) std::abort();
    if (count != 0) std::memcpy(minihost_dispatch_entries, entries, count * sizeof(RecompDispatchEntry));
    g_dispatch_table_count = count;
    dispatch_lookup_forget();
}

inline void install_dispatch_table(const std::vector<RecompDispatchEntry> &table) {
    install_dispatch_table(table.data(), static_cast<uint32>(table.size()));
}
