// Paired tails: a return through an address the function pushed itself, or a hand-written routine's tail
// call, while the first host caller still waits. A driver on this host frame keeps that caller's return
// context while the chain of targets runs; a later tail call that lands exactly on an enclosing driver's
// stack level is handed back to that driver instead of nesting deeper.
#include "core/execution_internal.h"

using namespace quorvelind;

namespace {

constexpr uint16 kStackTop = 0x1FFF;

// An enclosing driver whose entry S is exactly the current S takes the call; drivers below S are passed
// over, and a driver of another CPU or above S ends the search.
PairedTailDriver *driver_at_stack_level(const CpuState *cpu) {
    for (PairedTailDriver *driver = g_qv_paired_tail_driver; driver != nullptr; driver = driver->previous) {
        if (driver->cpu != cpu) return nullptr;
        if (driver->entry_stack < cpu->S) continue;
        if (driver->entry_stack == cpu->S && driver->activation_depth <= g_recomp_stack_top) return driver;
        return nullptr;
    }
    return nullptr;
}

}  // namespace

extern "C" {

RecompReturn cpu_dispatch_paired_tail_from(CpuState *cpu, uint32 pc24, uint16 entry_stack, uint8 hrv,
                                           uint32 source_pc24) {
    PairedTailDriver *innermost = g_qv_paired_tail_driver;
    if (innermost != nullptr) {
        if (!cpu->emulation && cpu->S <= kStackTop && entry_stack < cpu->S) {
            PairedTailDriver *driver = driver_at_stack_level(cpu);
            if (driver != nullptr) {
                if (driver != innermost) g_qv_paired_tail_owner = driver;
                cpu_tailcall_inherit_return_context(cpu->S, driver->hrv);
                cpu_tailcall_request(pc24, cpu->S, source_pc24);
                return RECOMP_RETURN_TAILCALL;
            }
        }
        cpu_tailcall_inherit_return_context(entry_stack, hrv);
        if (innermost->cpu == cpu && innermost->entry_stack == entry_stack &&
            innermost->activation_depth == g_recomp_stack_top) {
            // The innermost driver's own loop runs it.
            cpu_tailcall_request(pc24, entry_stack, source_pc24);
            return RECOMP_RETURN_TAILCALL;
        }
    } else {
        cpu_tailcall_inherit_return_context(entry_stack, hrv);
    }

    PairedTailDriver driver = {innermost, cpu, entry_stack, hrv, g_recomp_stack_top};
    g_qv_paired_tail_driver = &driver;
    RecompReturn result = cpu_dispatch_pc_from(cpu, pc24, entry_stack, source_pc24);
    while (result == RECOMP_RETURN_TAILCALL && g_qv_paired_tail_owner == &driver) {
        g_qv_paired_tail_owner = nullptr;
        result = cpu_dispatch_pc_from(cpu, g_tailcall_pc24, g_tailcall_miss_s, g_tailcall_src24);
    }
    g_qv_paired_tail_driver = driver.previous;
    // A tail call still on its way to an outer driver needs the context that driver set.
    if (!(result == RECOMP_RETURN_TAILCALL && g_qv_paired_tail_owner != nullptr))
        cpu_take_tailcall_return_context(nullptr, nullptr);
    return result;
}

RecompReturn cpu_finish_hle_return(CpuState *cpu, RecompReturn result, uint16 entry_stack, uint8 hrv) {
    if (!qv_take_hle_tail_request(g_recomp_stack_top + 1)) return result;
    if (result == RECOMP_RETURN_TAILCALL) {
        if (hrv)
            return cpu_dispatch_paired_tail_from(cpu, g_tailcall_pc24, entry_stack, hrv, g_tailcall_src24);
        return RECOMP_RETURN_TAILCALL;
    }
    cpu_take_tailcall_return_context(nullptr, nullptr);
    return result;
}

}  // extern "C"
