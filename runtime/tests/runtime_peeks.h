// Read-only views and hooks into the runtime's internal state, for its own tests. They live in a library
// that only tests link, never in the shipped runtime.
#pragma once

#include <stddef.h>

#include "quorvelind/game/types.h"
#include "support/sha256_compress.h"

// The inherited return context, without taking it.
bool cpu_tailcall_context_peek(uint16 *entry_stack, uint8 *hrv);
int cpu_hle_tail_request_depth();

// Makes the stack provenance allocation go through `allocate`; null puts calloc back.
void qv_stack_provenance_set_allocator(void *(*allocate)(size_t count, size_t size));

// Makes the dispatcher index the table anew at its next lookup. A game's table is const, so the
// dispatcher only watches the count; the minimal host's stand-in table is rewritten in place by tests.
void dispatch_lookup_forget();

// Brings the dispatcher's index up to date with the current table and tells whether lookups use it.
bool dispatch_lookup_indexed();

namespace quorvelind {
// Puts a SHA-256 compression path in place for every later update and finish; null goes back to the path
// chosen from the processor.
void sha256_use_compress(Sha256Compress compress);
}  // namespace quorvelind
