/*
 * Exposes runtime internals to tests: reads the inherited tail-call context and the HLE tail
 * request depth, and swaps the stack provenance allocator, the dispatcher's cached table and the
 * SHA-256 compression path. A null hook restores the default path.
 */
#include "runtime_peeks.h"

#include <stdlib.h>

#include "core/diag_internal.h"
#include "core/dispatch_internal.h"
#include "core/execution_internal.h"

using namespace quorvelind;

// The outputs are written only while the context is valid and only through non-null pointers;
// otherwise the callers' values stay as they were.
bool cpu_tailcall_context_peek(uint16 *entry_stack, uint8 *hrv) {
    if (g_tailcall_context_valid) {
        if (entry_stack != nullptr) *entry_stack = g_tailcall_entry_s;
        if (hrv != nullptr) *hrv = g_tailcall_hrv;
    }
    return g_tailcall_context_valid;
}

int cpu_hle_tail_request_depth() {
    return g_hle_tail_request_depth;
}

void qv_stack_provenance_set_allocator(void *(*allocate)(size_t count, size_t size)) {
    g_stack_provenance_allocate = allocate != nullptr ? allocate : calloc;
}

void dispatch_lookup_forget() {
    // An all-ones address is stored as the table last indexed, so the next lookup sees it differ
    // from the current table and rebuilds the index.
    g_dispatch_index.built_table = reinterpret_cast<const RecompDispatchEntry *>(~uintptr_t{0});
}

bool dispatch_lookup_indexed() {
    dispatch_lookup(0, 0);  // rebuilds the index when the table changed
    return g_dispatch_index.indexed;
}

void quorvelind::sha256_use_compress(Sha256Compress compress) {
    g_sha256_compress.store(compress != nullptr ? compress : sha256_processor_compress(),
                            std::memory_order_relaxed);
}
