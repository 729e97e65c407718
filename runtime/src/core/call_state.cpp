// The state that dispatch, the call and return boundaries and the paired tails share: the return-scope
// chain, the tail-call registers, the inherited return context, the per-level entry arrays, the
// paired-tail driver and owner, and the per-frame watchdog that clears them.
#include "core/execution_internal.h"

extern "C" {
CpuReturnScope *g_cpu_return_scope;
CpuReturnScope *g_cpu_owned_unwind_scope;

uint32 g_tailcall_pc24;
uint16 g_tailcall_miss_s;
uint32 g_tailcall_src24;

uint16 g_cpu_entry_s[kRecompStackCapacity];
uint8 g_cpu_entry_hrv[kRecompStackCapacity];

PairedTailDriver *g_qv_paired_tail_driver;
PairedTailDriver *g_qv_paired_tail_owner;

int g_watchdog_tripped;
uint64 g_watchdog_loop_headers;
bool g_fail;
}

namespace quorvelind {

uint16 g_tailcall_entry_s;
uint8 g_tailcall_hrv;
bool g_tailcall_context_valid;
int g_hle_tail_request_depth;

void clear_execution_context() {
    g_recomp_stack_top = 0;
    g_tailcall_context_valid = false;
    g_hle_tail_request_depth = 0;
    g_qv_paired_tail_driver = nullptr;
    g_qv_paired_tail_owner = nullptr;
    g_cpu_return_scope = nullptr;
    g_cpu_owned_unwind_scope = nullptr;
}

}  // namespace quorvelind

using namespace quorvelind;

extern "C" void cpu_tailcall_inherit_return_context(uint16 entry_stack, uint8 hrv) {
    g_tailcall_entry_s = entry_stack;
    g_tailcall_hrv = hrv;
    g_tailcall_context_valid = true;
}

extern "C" int cpu_take_tailcall_return_context(uint16 *entry_stack, uint8 *hrv) {
    if (!g_tailcall_context_valid) return 0;
    if (entry_stack != nullptr) *entry_stack = g_tailcall_entry_s;
    if (hrv != nullptr) *hrv = g_tailcall_hrv;
    g_tailcall_context_valid = false;
    g_hle_tail_request_depth = 0;
    return 1;
}

extern "C" void cpu_tailcall_request(uint32 pc24, uint16 miss_stack, uint32 source_pc24) {
    g_hle_tail_request_depth = 0;
    g_tailcall_pc24 = pc24 & 0xFFFFFF;
    g_tailcall_miss_s = miss_stack;
    g_tailcall_src24 = source_pc24 & 0xFFFFFF;
}

extern "C" int cpu_hle_tailcall_request(uint32 pc24, uint32 source_pc24) {
    int depth = g_recomp_stack_top;
    if (depth < 1 || depth > kRecompStackCapacity) return 0;
    uint16 entry_stack = g_cpu_entry_s[depth - 1];
    cpu_tailcall_inherit_return_context(entry_stack, g_cpu_entry_hrv[depth - 1]);
    g_tailcall_pc24 = pc24 & 0xFFFFFF;
    g_tailcall_miss_s = entry_stack;
    g_tailcall_src24 = source_pc24 & 0xFFFFFF;
    g_hle_tail_request_depth = depth;
    return 1;
}

extern "C" int qv_take_hle_tail_request(int activation_depth) {
    if (!g_tailcall_context_valid || g_hle_tail_request_depth == 0 ||
        g_hle_tail_request_depth != activation_depth)
        return 0;
    g_hle_tail_request_depth = 0;
    return 1;
}

extern "C" int cpu_finish_owned_unwind(CpuReturnScope *scope, CpuState *cpu) {
    if (scope == nullptr || g_cpu_owned_unwind_scope != scope || g_cpu_return_scope != scope ||
        scope->cpu != cpu || scope->frame_bytes == 0)
        return 0;
    scope->adjusted_return = 1;
    g_cpu_owned_unwind_scope = nullptr;
    return 1;
}

extern "C" void WatchdogFrameStart() {
    g_watchdog_tripped = 0;
    // A frame started from inside a checkpoint, poll-wait or yield callback runs on top of live host
    // frames whose scopes and names must survive it.
    if (cpu_execution_checkpoint_active()) return;
    clear_execution_context();
}

extern "C" void WatchdogFrameEnd() {}

extern "C" void WatchdogCheck() {
    ++g_watchdog_loop_headers;
}
