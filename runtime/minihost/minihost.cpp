// The minimal host's one record and its reset.
#include <string.h>

#include "core/bus_internal.h"
#include "minihost.h"

Minihost g_minihost;

void minihost_reset_runner();  // runner_core.cpp
void minihost_clear_a_bus();   // emulation_core.cpp

namespace {
struct InitialState {
    InitialState() { minihost_reset(); }
} s_initial_state;
}  // namespace

void minihost_reset() {
    memset(static_cast<void *>(&g_minihost), 0, sizeof(g_minihost));
    g_minihost.capture_apu_audit_answer = 1;
    g_minihost.dsp_music_gain_percent = 100;
    g_minihost.dsp_sfx_gain_percent = 100;
    g_minihost.dsp_unclassified_music_source_minimum = -1;
    minihost_reset_runner();

    memset(g_ram, 0, sizeof(g_ram));
    minihost_clear_a_bus();
    g_rom = nullptr;
    g_sram = nullptr;
    g_sram_size = 0;
    // The bus keeps its own pointer into cartridge RAM, which would otherwise outlive the RAM it points to.
    // Safe from s_initial_state too: the bus's view is zero-initialised before any constructor runs, and
    // with no RAM published it reads nothing else.
    quorvelind::bus_cartridge_ram_changed();
    g_dma = nullptr;
    g_ppu = nullptr;
    snes_frame_counter = 0;
    g_main_cpu_cycles_estimate = 0;
    g_apu_pace_cycles_estimate = 0;
    g_apu_timer0_total_ticks = 0;
    g_snes_rdnmi_read_hook = nullptr;
    g_spc_opcode_patch_hook = nullptr;
    g_spc_opcode_cycle_hook = nullptr;
}

void minihost_step(const char *name) {
    g_minihost.steps[g_minihost.step_count++ % kMinihostStepCapacity] = name;
}

const char *minihost_step_at(uint64 index) {
    return g_minihost.steps[index % kMinihostStepCapacity];
}
