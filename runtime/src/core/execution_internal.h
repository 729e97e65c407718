// What the execution tracking and the call-boundary state share with the rest of the runtime core,
// without becoming part of the game-facing ABI.
#ifndef QUORVELIND_CORE_EXECUTION_INTERNAL_H
#define QUORVELIND_CORE_EXECUTION_INTERNAL_H

#include "quorvelind/game.h"
#include "quorvelind/game/cpu.h"
#include "quorvelind/game/runtime.h"

namespace quorvelind {

// Installs the checkpoint and poll-wait callbacks of the execution table (only the ones its struct_size
// covers); a null table removes both. The checkpoint guard is left as it is: re-installing the hooks
// while a callback runs (the audio extension switch) must not let it be re-entered.
void cpu_install_execution_callbacks(const RtlGameExecutionApi *execution);

// Game registration starts from a clear guard.
void cpu_clear_execution_checkpoint_guard();

// True while a game checkpoint, poll-wait or host-yield callback runs.
bool cpu_execution_checkpoint_active();

// How many ring slots hold blocks: stays 1024 once the ring has been filled, also after the block
// counter has wrapped around.
uint32 cpu_block_ring_filled();

// Resets the call-boundary state: shared by the per-frame watchdog and machine shut-down.
void clear_execution_context();

// The inherited return context: the entry S and host_return_valid through which a tail-called target
// keeps returning, and the activation depth of a pending tail request from a hand-written routine.
extern uint16 g_tailcall_entry_s;
extern uint8 g_tailcall_hrv;
extern bool g_tailcall_context_valid;
extern int g_hle_tail_request_depth;

}  // namespace quorvelind

#endif
