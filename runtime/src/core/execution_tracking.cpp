// Block trace point, the recent-block ring and its readers, the game's checkpoint and poll-wait
// callbacks under their guard, and the function-name stack.
#include <stdio.h>
#include <string.h>

#include "core/execution_internal.h"
#include "quorvelind/runner/events.h"
#include "runner/runner_internal.h"
#include "snes/snes.h"

extern "C" {
uint32 g_qv_block_ring[1024];
uint32 g_qv_block_aux[1024];
uint16 g_qv_block_stack[1024];
uint32 g_qv_block_index;

const char *g_recomp_stack[kRecompStackCapacity];
int g_recomp_stack_top;
uint64 g_recomp_push_count;
const char *g_last_recomp_func = "(none)";
}

static RtlGameExecutionCheckpointFunc s_execution_checkpoint;
static RtlGamePollWaitFunc s_poll_wait;
static bool s_execution_checkpoint_active;
// The block counter wraps at 2^32; without this the readers would report an almost empty ring
// right after the wrap although every slot holds a block.
static bool s_block_ring_wrapped;

namespace quorvelind {

void cpu_install_execution_callbacks(const RtlGameExecutionApi *execution) {
    s_execution_checkpoint = nullptr;
    s_poll_wait = nullptr;
    if (execution == nullptr) return;
    if (execution->struct_size >= offsetof(RtlGameExecutionApi, execution_checkpoint) + sizeof(void *))
        s_execution_checkpoint = execution->execution_checkpoint;
    if (execution->struct_size >= offsetof(RtlGameExecutionApi, poll_wait) + sizeof(void *))
        s_poll_wait = execution->poll_wait;
}

void cpu_clear_execution_checkpoint_guard() {
    s_execution_checkpoint_active = false;
}

bool cpu_execution_checkpoint_active() {
    return s_execution_checkpoint_active;
}

uint32 cpu_block_ring_filled() {
    if (s_block_ring_wrapped || g_qv_block_index >= 1024) return 1024;
    return g_qv_block_index;
}

}  // namespace quorvelind

using namespace quorvelind;

__attribute__((noinline, cold)) static void emit_block_event(const CpuState *cpu, uint32 pc24) {
    QvRunnerEvent event;
    memset(&event, 0, sizeof event);
    event.type = QV_EVENT_EXECUTION_BLOCK;
    event.frame_counter = snes_frame_counter < 1 ? 0 : (uint64)snes_frame_counter;
    event.cpu_flags = (cpu->m_flag ? 1u : 0u) | (cpu->x_flag ? 2u : 0u) | (cpu->emulation ? 4u : 0u) |
                      (cpu->host_return_valid ? 8u : 0u);
    event.pc24 = pc24;
    event.register_x = cpu->X;
    event.stack_pointer = cpu->S;
    event.label = g_last_recomp_func;
    qv_runner_emit_event(g_snes, QV_EVENT_MASK_EXECUTION_BLOCK, &event);
}

// Every path ends in a tail call or a return, so the common case needs no stack frame.
static inline __attribute__((always_inline)) void record_block(CpuState *cpu, uint32 pc24) {
    pc24 &= 0xFFFFFF;
    uint32 index = g_qv_block_index;
    uint32 slot = index & 0x3FF;
    g_qv_block_index = ++index;
    if (__builtin_expect(index == 0, 0)) s_block_ring_wrapped = true;
    g_qv_block_ring[slot] = pc24;
    g_qv_block_aux[slot] = cpu->X | (uint32)(cpu->m_flag & 1) << 16 | (uint32)(cpu->x_flag & 1) << 17;
    g_qv_block_stack[slot] = cpu->S;
    if (__builtin_expect(qv_runner_event_enabled(QV_EVENT_MASK_EXECUTION_BLOCK), 0))
        emit_block_event(cpu, pc24);
}

// The callback may itself run generated code that reaches cpu_trace_block: the guard keeps it from
// being called again inside, and the current name is put back because that code pushes its own.
__attribute__((noinline, cold)) static void trace_block_with_checkpoint(CpuState *cpu, uint32 pc24) {
    if (!s_execution_checkpoint_active) {
        const char *name = g_last_recomp_func;
        s_execution_checkpoint_active = true;
        s_execution_checkpoint(cpu, pc24 & 0xFFFFFF);
        s_execution_checkpoint_active = false;
        g_last_recomp_func = name;
    }
    record_block(cpu, pc24);
}

extern "C" void cpu_trace_block(CpuState *cpu, uint32 pc24) {
    if (__builtin_expect(s_execution_checkpoint != nullptr, 0)) return trace_block_with_checkpoint(cpu, pc24);
    record_block(cpu, pc24);
}

extern "C" int qv_block_history_available() {
    return (int)cpu_block_ring_filled();
}

extern "C" int qv_block_history(uint32 *output, int maximum) {
    if (output == nullptr || maximum < 1) return 0;
    uint32 n = cpu_block_ring_filled();
    if ((uint32)maximum < n) n = (uint32)maximum;
    uint32 first = g_qv_block_index - n;
    for (uint32 i = 0; i < n; ++i) output[i] = g_qv_block_ring[(first + i) & 0x3FF];
    return (int)n;
}

// Only reads of plain work RAM may be handed to the game: a register or ROM read can change under the
// loop without the game knowing what it waits for.
static bool poll_read_in_work_ram(uint32 address, uint32 width) {
    uint32 offset = address & 0xFFFF;
    if ((address & 0xFE0000) == 0x7E0000) return offset + width <= 0x10000;
    return (address & 0x400000) == 0 && offset + width <= 0x2000;
}

extern "C" void cpu_poll_wait(CpuState *cpu, uint32 resume_pc24, uint32 read_address24,
                              uint32 read_width_bytes) {
    if (read_width_bytes != 1 && read_width_bytes != 2) return;
    if (cpu == nullptr || s_poll_wait == nullptr || s_execution_checkpoint_active) return;
    if (!poll_read_in_work_ram(read_address24, read_width_bytes)) return;
    const char *name = g_last_recomp_func;
    s_execution_checkpoint_active = true;
    s_poll_wait(cpu, resume_pc24 & 0xFFFFFF, read_address24 & 0xFFFFFF, read_width_bytes);
    s_execution_checkpoint_active = false;
    g_last_recomp_func = name;
}

extern "C" void cpu_yield_execution(void (*yield_to_host)(void *), void *context) {
    if (yield_to_host == nullptr) return;
    // A yield may come from inside a checkpoint callback: put back the guard as it was, not cleared.
    bool was_active = s_execution_checkpoint_active;
    const char *name = g_last_recomp_func;
    s_execution_checkpoint_active = true;
    yield_to_host(context);
    s_execution_checkpoint_active = was_active;
    g_last_recomp_func = name;
}

extern "C" void RecompStackPush(const char *name) {
    const char *label = name != nullptr ? name : "(unnamed)";
    ++g_recomp_push_count;
    if (g_recomp_stack_top < kRecompStackCapacity) g_recomp_stack[g_recomp_stack_top++] = label;
    g_last_recomp_func = label;
}

extern "C" void RecompStackPop() {
    if (g_recomp_stack_top > 0) --g_recomp_stack_top;
    g_last_recomp_func = g_recomp_stack_top > 0 ? g_recomp_stack[g_recomp_stack_top - 1] : "(none)";
}

extern "C" void RecompStackDump() {
    int depth = g_recomp_stack_top;
    fprintf(stderr, "Recomp call stack (%d deep):\n", depth);
    for (int i = 0; i < depth; ++i) fprintf(stderr, "  [%d] %s\n", i, g_recomp_stack[depth - 1 - i]);
}
