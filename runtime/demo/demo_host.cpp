// The demo's host side: start-up on the minimal host and the frame loop around the game.
#include "demo_host.h"

#include <stdio.h>

#include "demo_game.h"
#include "demo_script.h"
#include "quorvelind/game_runtime.h"
#include "quorvelind/runner/events.h"
#include "quorvelind/support/crc32.h"
#include "snes/snes.h"

namespace demo {

namespace {
// A frame boundary that the edge digest records with a checkpoint line.
constexpr uint32 kFrameBoundaryCheckpoint = 0x0A;
}  // namespace

Snes *start_machine() {
    const QvResult registered = RtlRegisterGame(&module());
    if (registered != QV_RESULT_OK) {
        fprintf(stderr, "quorvelind-demo: the runtime refused the game module (result %u)\n", registered);
        return nullptr;
    }
    Snes *machine = SnesInit(rom_image(), (int)rom_image_size());
    if (machine == nullptr) fputs("quorvelind-demo: the machine did not start with the demo ROM\n", stderr);
    return machine;
}

void run_frames(Snes *machine, uint32 first, uint32 count) {
    const RtlGameExecutionApi *execution = module().execution;
    for (uint32 frame = first; frame != first + count; ++frame) {
        machine->input1_currentState = scripted_buttons(frame);
        execution->run_frame();
        RtlGameDrawPpuFrame();
        ++machine->abiFrameCounter;
        ++snes_frame_counter;
        qv_runner_emit_frame_boundary(machine, kFrameBoundaryCheckpoint, "demo-frame");
    }
}

uint32 work_ram_checksum() {
    return crc32_compute(g_ram, sizeof g_ram);
}

}  // namespace demo
