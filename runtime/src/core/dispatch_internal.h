// The dispatcher's table search, shared with its tests and benchmarks.
#ifndef QUORVELIND_CORE_DISPATCH_INTERNAL_H
#define QUORVELIND_CORE_DISPATCH_INTERNAL_H

#include "quorvelind/game/cpu.h"
#include "quorvelind/game/runtime.h"

namespace quorvelind {

// Tables with more entries than any game plausibly has are searched without the index, which would
// otherwise grow to hundreds of megabytes: at this size it takes at most 20 MiB.
constexpr uint32 kDispatchIndexMaxEntries = 1u << 18;

struct DispatchLookup {
    RecompFunction function;  // null: no body
    bool mirrored;            // found only through the mirror bank
};

// The defining search: a lower-bound binary search over `table` for the first entry of the 24-bit target,
// its variant for the width index (M << 1) | X, then one retry in the mirror bank for banks 00-3F and
// 80-BF. Kept as the reference that the dispatcher's faster search must match.
DispatchLookup dispatch_lookup_reference(const RecompDispatchEntry *table, uint32 count, uint32 target,
                                         unsigned variant);

// The search the dispatcher uses over g_dispatch_table / g_dispatch_table_count: answers exactly what the
// reference answers for the current table, and rebuilds its index whenever the game points either global
// at something new.
DispatchLookup dispatch_lookup(uint32 target, unsigned variant);

// What the index was built from, and whether lookups go through it (false when the table is unsorted, too
// big, or the index could not be allocated; the reference search is used then).
struct DispatchIndexState {
    const RecompDispatchEntry *built_table;
    uint32 built_count;
    bool indexed;
};
extern DispatchIndexState g_dispatch_index;

}  // namespace quorvelind

#endif
