// Per-address history of the M and X widths a generated function was entered with, warning once when a
// function settled on one combination is entered with another.
#include <stdio.h>
#include <string.h>

#include "core/diag_internal.h"
#include "quorvelind/runner/events.h"
#include "snes/snes.h"

using namespace quorvelind;

namespace {

struct MxHistoryEntry {
    uint32 pc24;
    uint32 count[4];  // indexed (M << 1) | X
    bool warned;
    // Address 00:0000 is a valid entry: a zero pc24 cannot mark a free slot.
    bool used;
};

constexpr uint32 kSlots = 4096;
constexpr uint32 kSettledCount = 64;

}  // namespace

static MxHistoryEntry g_mx_history[kSlots];

void quorvelind::mx_history_reset() {
    memset(g_mx_history, 0, sizeof g_mx_history);
}

static uint32 home_slot(uint32 pc24) {
    return (pc24 * 2481u) & (kSlots - 1);
}

// The slot holding pc24, or (when claim is set) a free one on its probe sequence; null when neither.
static MxHistoryEntry *find_slot(uint32 pc24, bool claim) {
    uint32 address = pc24 & 0xFFFFFF;
    uint32 h = home_slot(pc24);
    for (uint32 probe = 0; probe < kSlots; ++probe) {
        MxHistoryEntry &entry = g_mx_history[(h + probe) & (kSlots - 1)];
        if (!entry.used) {
            if (!claim) return nullptr;
            entry.used = true;
            entry.pc24 = address;
            return &entry;
        }
        if (entry.pc24 == address) return &entry;
    }
    return nullptr;
}

extern "C" void qv_mx_history_record(uint32 pc24, int m, int x) {
    MxHistoryEntry *entry = find_slot(pc24, true);
    if (entry == nullptr) return;
    unsigned index = (unsigned)(m & 1) << 1 | (unsigned)(x & 1);
    if (!entry->warned && entry->count[index] == 0) {
        unsigned dominant = 0;
        for (unsigned i = 1; i < 4; ++i)
            if (entry->count[i] > entry->count[dominant]) dominant = i;
        if (entry->count[dominant] >= kSettledCount && dominant != index) {
            entry->warned = true;
            fprintf(stderr, "[mxhist] $%06X changed from M%uX%u to M%uX%u at frame %d\n", entry->pc24,
                    dominant >> 1, dominant & 1, index >> 1, index & 1, snes_frame_counter);
        }
    }
    ++entry->count[index];
}

extern "C" uint32 qv_mx_history_count(uint32 pc24, int m, int x) {
    const MxHistoryEntry *entry = find_slot(pc24, false);
    if (entry == nullptr) return 0;
    return entry->count[(m & 1) << 1 | (x & 1)];
}

extern "C" void qv_mx_history_dump() {
    if (!g_qv_mx_history_enabled) return;
    for (const MxHistoryEntry &entry : g_mx_history)
        if (entry.used)
            fprintf(stderr, "[mxhist] %06X %u %u %u %u\n", entry.pc24, entry.count[0], entry.count[1],
                    entry.count[2], entry.count[3]);
}
