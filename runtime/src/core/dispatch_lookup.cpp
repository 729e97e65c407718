// Finding the generated function for a program address.
//
// The table is sorted by pc24 and only the first entry of a pc24 counts, so the lower-bound search is
// equivalent to "the lowest index whose pc24 equals the target". The dispatcher answers that question with
// an open-addressing hash index built once per table: usually one cache line per lookup instead of a
// dozen dependent probes across a table of tens of thousands of entries.
//
// The index follows g_dispatch_table_count: a new count rebuilds it at the next lookup. The table itself is
// the game's const array, so its address and contents never change.
#include "core/dispatch_internal.h"

#include <stdlib.h>

using namespace quorvelind;

namespace {

constexpr uint32 kEmptyKey = 0xFFFFFFFFu;  // never a 24-bit target

// A slot carries a copy of the first entry's variants, so a hit costs one cache line and no second,
// dependent load from the table.
struct IndexSlot {
    uint32 key;  // pc24, or kEmptyKey
    RecompFunction variant[4];
};

IndexSlot *s_slots = nullptr;
uint32 s_slot_mask = 0;
uint32 s_hash_shift = 32;

inline uint32 slot_of(uint32 key) {
    return (key * 0x9E3779B1u) >> s_hash_shift;
}

uint32 lower_bound_entry(const RecompDispatchEntry *table, uint32 count, uint32 target) {
    uint32 lo = 0;
    uint32 hi = count;
    while (lo < hi) {
        uint32 mid = lo + (hi - lo) / 2;
        if (table[mid].pc24 >= target)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

bool has_mirror(uint32 target) {
    return target < 0x400000u || (target & 0xC00000u) == 0x800000u;
}

__attribute__((noinline, cold)) void rebuild_index() {
    const RecompDispatchEntry *table = g_dispatch_table;
    uint32 count = g_dispatch_table_count;
    g_dispatch_index.built_table = table;
    g_dispatch_index.built_count = count;
    g_dispatch_index.indexed = false;
    free(s_slots);
    s_slots = nullptr;
    if (count > kDispatchIndexMaxEntries) return;
    // An unsorted table breaks the equivalence the index relies on; the reference search then decides.
    for (uint32 i = 1; i < count; ++i)
        if (table[i - 1].pc24 > table[i].pc24) return;

    uint32 capacity = 16;
    unsigned bits = 4;
    while (capacity < count * 2u) {
        capacity <<= 1;
        ++bits;
    }
    IndexSlot *slots = static_cast<IndexSlot *>(malloc(sizeof(IndexSlot) * capacity));
    if (slots == nullptr) return;
    for (uint32 i = 0; i < capacity; ++i) slots[i].key = kEmptyKey;
    s_slots = slots;
    s_slot_mask = capacity - 1;
    s_hash_shift = 32 - bits;
    for (uint32 i = 0; i < count; ++i) {
        uint32 key = table[i].pc24;
        if (key > 0xFFFFFFu) continue;  // no masked target can ever equal it
        uint32 slot = slot_of(key);
        while (slots[slot].key != kEmptyKey && slots[slot].key != key) slot = (slot + 1) & s_slot_mask;
        if (slots[slot].key != kEmptyKey) continue;  // the first entry of a pc24 wins
        slots[slot].key = key;
        for (int v = 0; v < 4; ++v) slots[slot].variant[v] = table[i].variant[v];
    }
    g_dispatch_index.indexed = true;
}

inline RecompFunction indexed_variant(uint32 target, unsigned variant) {
    uint32 slot = slot_of(target);
    for (;;) {
        const IndexSlot &s = s_slots[slot];
        if (s.key == target) return s.variant[variant];
        if (s.key == kEmptyKey) return nullptr;
        slot = (slot + 1) & s_slot_mask;
    }
}

RecompFunction reference_variant(const RecompDispatchEntry *table, uint32 count, uint32 target,
                                 unsigned variant) {
    if (table == nullptr) return nullptr;
    uint32 lo = lower_bound_entry(table, count, target);
    if (lo < count && table[lo].pc24 == target) return table[lo].variant[variant];
    return nullptr;
}

}  // namespace

namespace quorvelind {

// built_table starts as a value no game table can have, so the first lookup always builds.
DispatchIndexState g_dispatch_index = {reinterpret_cast<const RecompDispatchEntry *>(~uintptr_t{0}), 0,
                                       false};

DispatchLookup dispatch_lookup_reference(const RecompDispatchEntry *table, uint32 count, uint32 target,
                                         unsigned variant) {
    target &= 0xFFFFFF;
    variant &= 3;
    RecompFunction function = reference_variant(table, count, target, variant);
    if (function != nullptr) return {function, false};
    if (!has_mirror(target)) return {nullptr, false};
    function = reference_variant(table, count, target ^ 0x800000u, variant);
    return {function, function != nullptr};
}

}  // namespace quorvelind

namespace {

inline DispatchLookup indexed_lookup(uint32 target, unsigned variant) {
    target &= 0xFFFFFF;
    variant &= 3;
    RecompFunction function = indexed_variant(target, variant);
    if (function != nullptr) return {function, false};
    if (!has_mirror(target)) return {nullptr, false};
    function = indexed_variant(target ^ 0x800000u, variant);
    return {function, function != nullptr};
}

// Out of line, so that the common path needs no stack frame of its own.
__attribute__((noinline)) DispatchLookup changed_table_lookup(uint32 target, unsigned variant) {
    if (g_dispatch_table != g_dispatch_index.built_table ||
        g_dispatch_table_count != g_dispatch_index.built_count)
        rebuild_index();
    if (!g_dispatch_index.indexed)
        return dispatch_lookup_reference(g_dispatch_index.built_table, g_dispatch_index.built_count, target,
                                         variant);
    return indexed_lookup(target, variant);
}

}  // namespace

namespace quorvelind {

DispatchLookup dispatch_lookup(uint32 target, unsigned variant) {
    if (__builtin_expect(g_dispatch_table != g_dispatch_index.built_table ||
                             g_dispatch_table_count != g_dispatch_index.built_count ||
                             !g_dispatch_index.indexed,
                         0))
        return changed_table_lookup(target, variant);
    return indexed_lookup(target, variant);
}

}  // namespace quorvelind
