// What the diagnostic files share: the CPU report line and the resets that qv_diagnostic_reset runs.
#ifndef QUORVELIND_CORE_DIAG_INTERNAL_H
#define QUORVELIND_CORE_DIAG_INTERNAL_H

#include <stddef.h>

#include "quorvelind/game/generated_support.h"
#include "quorvelind/game/runtime.h"
#include "quorvelind/game/trace.h"

namespace quorvelind {

// "[tag] name $pc A=... frame=..." on standard error.
void print_cpu(const char *tag, const CpuState *cpu, const char *function_name, uint32 pc24);

void mx_history_reset();
void xtrace_reset();
void strace_reset();

// The allocator of the stack provenance arrays (calloc); its tests make it fail.
extern void *(*g_stack_provenance_allocate)(size_t count, size_t size);

}  // namespace quorvelind

#endif
