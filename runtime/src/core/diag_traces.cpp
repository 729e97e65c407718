// Trace facilities for chasing translation faults: copies of the recent-block ring, the X-transition
// ring, the windowed stack-operation trace, the stack provenance arrays and the raw VRAM line.
#include <stdio.h>
#include <stdlib.h>

#include "core/diag_internal.h"
#include "core/execution_internal.h"
#include "quorvelind/runner/events.h"
#include "snes/snes.h"

using namespace quorvelind;

extern "C" {
// Null until qv_stack_provenance_enabled allocates them. Each has one zeroed uint32 per 16-bit
// stack address.
uint32 *g_stack_pusher;
uint32 *g_stack_pusher_frame;
}

namespace {
// A power of two, so the modulo on the ever-growing index stays continuous when the 32-bit counter
// wraps.
constexpr uint32 kXTraceSlots = 512;
// Hard cap on [strace] lines, operations and blocks together, until strace_reset.
constexpr unsigned kStraceLimit = 400;
// Inclusive PC window used when the LOW/HIGH variables are unset.
constexpr uint32 kStraceDefaultLow = 0x3B200;
constexpr uint32 kStraceDefaultHigh = 0x3B260;
constexpr size_t kStackAddresses = 65536;
}  // namespace

static XTraceEntry g_xtrace[kXTraceSlots];
static unsigned g_xtrace_index;

static int g_strace_enabled = -1;  // -1 until the switch has been read
static uint32 g_strace_low;
static uint32 g_strace_high;
static unsigned g_strace_count;

// A pointer rather than a direct call, so that a test can swap in an allocator that fails.
void *(*quorvelind::g_stack_provenance_allocate)(size_t, size_t) = calloc;

// Copies the newest n blocks of the 1024-slot ring, oldest first. Example: with g_qv_block_index
// 1030, a full ring and maximum 4, first is 1026 and slots 2 to 5 are copied. A null pc or a
// non-positive maximum copies nothing.
static int copy_block_history(uint32 *pc, uint32 *aux, uint16 *stack, int maximum) {
    if (pc == nullptr || maximum <= 0) return 0;
    uint32 n = cpu_block_ring_filled();
    if ((uint32)maximum < n) n = (uint32)maximum;
    uint32 first = g_qv_block_index - n;
    for (uint32 i = 0; i < n; ++i) {
        uint32 slot = (first + i) & 0x3FF;
        pc[i] = g_qv_block_ring[slot];
        if (aux != nullptr) aux[i] = g_qv_block_aux[slot];
        if (stack != nullptr) stack[i] = g_qv_block_stack[slot];
    }
    return (int)n;
}

extern "C" int qv_block_history_with_aux(uint32 *pc, uint32 *aux, int maximum) {
    return copy_block_history(pc, aux, nullptr, maximum);
}

extern "C" int qv_block_history_with_stack(uint32 *pc, uint32 *aux, uint16 *stack, int maximum) {
    return copy_block_history(pc, aux, stack, maximum);
}

void quorvelind::xtrace_reset() {
    // Clearing every slot as well as the index keeps stale entries from showing up if the counter
    // is ever misread.
    for (XTraceEntry &entry : g_xtrace) entry = XTraceEntry{};
    g_xtrace_index = 0;
}

extern "C" int qv_x_transition_trace_enabled() {
    // Reads the environment on every call; unlike the stack trace, it is not cached.
    return getenv("QUORVELIND_X_TRACE") != nullptr ? 1 : 0;
}

extern "C" void qv_x_transition_trace_record(uint32 block, uint32 next, int new_x, int m, uint32 game_frame) {
    XTraceEntry &entry = g_xtrace[g_xtrace_index % kXTraceSlots];
    entry.block_pc24 = block & 0xFFFFFF;
    entry.next_pc24 = next & 0xFFFFFF;
    entry.game_frame = game_frame;
    entry.new_x = new_x != 0 ? 1 : 0;
    entry.m = m != 0 ? 1 : 0;
    ++g_xtrace_index;
}

extern "C" unsigned qv_x_transition_trace_count() {
    return g_xtrace_index < kXTraceSlots ? g_xtrace_index : kXTraceSlots;
}

// Prints the newest n entries, oldest first. With an index of 600 and a maximum of 3, it prints
// slots 85, 86 and 87 (597 to 599 modulo 512).
extern "C" void qv_x_transition_trace_dump(const char *reason, int maximum) {
    if (maximum <= 0) return;
    fprintf(stderr, "[xtrace] %s\n", reason != nullptr ? reason : "trace");
    unsigned n = qv_x_transition_trace_count();
    if ((unsigned)maximum < n) n = (unsigned)maximum;
    for (unsigned i = 0; i < n; ++i) {
        const XTraceEntry &entry = g_xtrace[(g_xtrace_index - n + i) % kXTraceSlots];
        fprintf(stderr, "[xtrace] gf=%u X=%u M=%u %06X -> %06X\n", entry.game_frame, entry.new_x, entry.m,
                entry.block_pc24, entry.next_pc24);
    }
}

void quorvelind::strace_reset() {
    // -1 makes the next strace_on read the environment again, bounds included.
    g_strace_enabled = -1;
    g_strace_low = 0;
    g_strace_high = 0;
    g_strace_count = 0;
}

static uint32 read_hex_bound(const char *name, uint32 fallback) {
    const char *text = getenv(name);
    // Base-16 parsing accepts both "3B200" and "0x3B200"; text that does not parse gives 0.
    return text != nullptr ? (uint32)strtoul(text, nullptr, 16) : fallback;
}

static bool strace_on() {
    // The bounds and the switch are read together, once per reset.
    if (g_strace_enabled < 0) {
        g_strace_low = read_hex_bound("QUORVELIND_STACK_TRACE_LOW", kStraceDefaultLow);
        g_strace_high = read_hex_bound("QUORVELIND_STACK_TRACE_HIGH", kStraceDefaultHigh);
        g_strace_enabled = getenv("QUORVELIND_STACK_TRACE") != nullptr ? 1 : 0;
    }
    // Once 400 lines are out it stays false until strace_reset, even though the switch is still 1.
    return g_strace_enabled == 1 && g_strace_count < kStraceLimit;
}

static bool in_strace_window(uint32 pc24) {
    // Inclusive at both ends; a low bound above the high bound matches nothing.
    return pc24 >= g_strace_low && pc24 <= g_strace_high;
}

static uint32 newest_block() {
    return g_qv_block_ring[(g_qv_block_index - 1) & 0x3FF];
}

static bool strace_operation_wanted() {
    // The ring-filled test keeps an operation from being attributed to a slot that no block has
    // written yet.
    return strace_on() && cpu_block_ring_filled() > 0 && in_strace_window(newest_block());
}

static void strace_count_line() {
    // The notice prints exactly once, on the 400th line.
    if (++g_strace_count == kStraceLimit) fprintf(stderr, "[strace] trace limit reached (400 records)\n");
}

extern "C" int qv_stack_trace_active() {
    return strace_operation_wanted() ? 1 : 0;
}

extern "C" void qv_stack_trace_operation(const char *kind, uint16 address, uint8 value, uint16 stack) {
    if (!strace_operation_wanted()) return;
    fprintf(stderr, "[strace] %-5s $%04X=$%02X S=%04X pc=$%06X\n", kind != nullptr ? kind : "op", address,
            value, stack, newest_block() & 0xFFFFFF);
    strace_count_line();
}

// Filtered by the block's own PC, whereas an operation is filtered by the newest ring entry.
extern "C" void qv_stack_trace_block(uint32 pc24, uint16 stack, int m, int x) {
    if (!strace_on() || !in_strace_window(pc24)) return;
    fprintf(stderr, "[strace] BLOCK $%06X S=%04X M=%u X=%u\n", pc24 & 0xFFFFFF, stack, (unsigned)m & 1u,
            (unsigned)x & 1u);
    strace_count_line();
}

// Both arrays or neither: generated code that finds one pointer set must be able to rely on the other.
extern "C" int qv_stack_provenance_enabled() {
    // Checked on every call: unsetting the variable turns the answer to 0 even when the arrays
    // already exist.
    if (getenv("QUORVELIND_STACK_PROVENANCE") == nullptr) return 0;
    if (g_stack_pusher != nullptr && g_stack_pusher_frame != nullptr) return 1;
    uint32 *pusher = (uint32 *)g_stack_provenance_allocate(kStackAddresses, sizeof(uint32));
    uint32 *frame = (uint32 *)g_stack_provenance_allocate(kStackAddresses, sizeof(uint32));
    if (pusher == nullptr || frame == nullptr) {
        // free(nullptr) does nothing, so this releases whichever allocation succeeded and leaves
        // both globals as they were.
        free(pusher);
        free(frame);
        return 0;
    }
    g_stack_pusher = pusher;
    g_stack_pusher_frame = frame;
    return 1;
}

extern "C" void qv_vram_trace_raw(uint16 address, uint8 value, int port) {
    // The port is masked to one byte for printing.
    if (getenv("QUORVELIND_VRAM_RAW") == nullptr) return;
    fprintf(stderr, "[vramraw] frame=%d port=%02X address=%04X value=%02X\n", snes_frame_counter, port & 0xFF,
            address, value);
}
