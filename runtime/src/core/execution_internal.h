// What the execution tracking and the call-boundary state share with the rest of the runtime core,
// without becoming part of the game-facing ABI.
#ifndef QUORVELIND_CORE_EXECUTION_INTERNAL_H
#define QUORVELIND_CORE_EXECUTION_INTERNAL_H

#include "quorvelind/game/cpu.h"
#include "quorvelind/game/runtime.h"
#include "quorvelind/game.h"

// Game registration installs the checkpoint and poll-wait callbacks of the execution table (only the ones
// its struct_size covers) and clears the checkpoint guard; a null table removes both.
void cpu_install_execution_callbacks(const RtlGameExecutionApi *execution);

// True while a game checkpoint, poll-wait or host-yield callback runs.
bool cpu_execution_checkpoint_active();

// How many ring slots hold blocks: stays 1024 once the ring has been filled, also after the block
// counter has wrapped around.
uint32 cpu_block_ring_filled();

// Resets the call-boundary state: shared by the per-frame watchdog and machine shut-down.
void clear_execution_context();

// Read-only views of the file-local tail-call state, for the call-boundary code's own tests.
bool cpu_tailcall_context_peek(uint16 *entry_stack, uint8 *hrv);
int cpu_hle_tail_request_depth();

#endif
