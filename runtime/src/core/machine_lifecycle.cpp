// Machine start-up and shut-down. Start-up always passes through a complete shut-down first, and every
// failure once the machine exists shuts it down again, so the game sees runner_changed with the handle and
// then with null, and no earlier machine, ROM image or cartridge RAM outlives a failed start.
#include <stdio.h>
#include <stdlib.h>

#include "core/bus_internal.h"
#include "core/execution_internal.h"
#include "quorvelind/game/apu_sync.h"
#include "quorvelind/game/trace.h"
#include "quorvelind/game_runtime.h"
#include "quorvelind/runner/api.h"
#include "quorvelind/runner/audio.h"
#include "quorvelind/runner/ppu.h"
#include "snes/rom.h"
#include "snes/snes.h"
#include "support/audio_audit_internal.h"

namespace {

// Environment switch that names the APU audit capture.
constexpr char kAuditPrefixSwitch[] = "QUORVELIND_APU_AUDIT_PREFIX";
constexpr uint32 kRomlessRamBytes = 2048;
constexpr uint32 kInitializeWithRom = 0x1;

// The audit prefix, read at every start and shut-down; null when unset or empty.
const char *audit_prefix() {
    const char *prefix = getenv(kAuditPrefixSwitch);
    return prefix != nullptr && prefix[0] != '\0' ? prefix : nullptr;
}

// With no lifecycle table or no initialize callback, start-up goes on as if the game accepted;
// otherwise the game's answer decides.
bool call_initialize(Snes *machine, uint32 flags, const uint8 *rom, uint64 rom_size) {
    const RtlGameLifecycleApi *lifecycle = g_rtl_game_lifecycle;
    if (lifecycle == nullptr || lifecycle->initialize == nullptr) return true;
    RtlGameInitializeContext context;
    context.struct_size = sizeof context;
    context.flags = flags;
    context.runner = qv_runner_handle(machine);
    context.rom_data = rom;
    context.rom_byte_size = rom_size;
    return lifecycle->initialize(&context);
}

// Steps run in order: load the ROM, publish g_rom, let the game initialize with the cartridge's
// ROM, then reset the machine and enter native mode. A false from the load or from initialize ends
// the start.
bool start_with_rom(Snes *machine, const uint8 *data, int data_size) {
    if (!snes_loadRom(machine, data, data_size)) return false;
    Cart *cart = machine->cart;
    g_rom = cart->rom;
    if (!call_initialize(machine, kInitializeWithRom, cart->rom, cart->romSize)) return false;
    snes_reset(machine, true);
    SnesEnterNativeMode();
    return true;
}

// A ROM-less machine gets a small zeroed cartridge RAM of its own; no machine reset and no native mode.
bool start_without_rom(Snes *machine) {
    // The old cartridge RAM is freed only after the new buffer exists, so a failed calloc leaves
    // the cartridge as it was.
    uint8 *ram = static_cast<uint8 *>(calloc(kRomlessRamBytes, 1));
    if (ram == nullptr) return false;
    Cart *cart = machine->cart;
    free(cart->ram);  // the cartridge owns its buffers and frees them with free()
    cart->ram = ram;
    cart->ramSize = kRomlessRamBytes;
    if (!call_initialize(machine, 0, nullptr, 0)) return false;
    // These go through g_ppu and g_dma, which SnesInit publishes before starting.
    ppu_reset(g_ppu);
    dma_reset(g_dma);
    return true;
}

}  // namespace

extern "C" {

// A negative size, a positive size with null data, or no registered module returns null before
// anything changes. A size of 0 starts ROM-less even when data is not null.
Snes *SnesInit(const uint8 *data, int data_size) {
    if (data_size < 0 || (data_size > 0 && data == nullptr) || g_rtl_game_execution == nullptr)
        return nullptr;
    // This tears down any earlier machine and clears every published global before the new one is
    // built.
    SnesShutdown();
    Snes *machine = snes_init(g_ram);
    g_snes = machine;
    if (machine == nullptr) return nullptr;
    machine->diagnosticDrawRequested = false;
    machine->diagnosticMissingDrawReported = false;
    const RtlGameStateProviderApi *providers = g_rtl_game_state_providers;

    if (audit_prefix() != nullptr) audio_trace_reset();
    qv_runner_bind_ppu_services(machine, true);
    qv_trace_bind_runner(machine, 1);
    qv_edge_digest_bind_runner(machine, 1);
    if (providers != nullptr) {
        qv_runner_set_cpu_state_provider(machine, providers->query_cpu_state, providers->user_data,
                                         providers->cpu_component_handle);
        qv_runner_set_execution_state_provider(machine, providers->query_execution_state,
                                               providers->user_data);
    }
    const RtlGameLifecycleApi *lifecycle = g_rtl_game_lifecycle;
    // The game gets the handle before any ROM is loaded or initialize runs.
    if (lifecycle != nullptr && lifecycle->runner_changed != nullptr)
        lifecycle->runner_changed(qv_runner_handle(machine));

    // These are published before the start because start_without_rom uses g_ppu and g_dma, and
    // SnesEnterNativeMode uses g_snes_cpu.
    g_snes_cpu = machine->cpu;
    g_dma = machine->dma;
    g_ppu = machine->ppu;
    const bool started =
        data_size > 0 ? start_with_rom(machine, data, data_size) : start_without_rom(machine);
    if (!started) {
        // This shuts down the half-started machine, so the game sees runner_changed with null
        // after the handle.
        SnesShutdown();
        return nullptr;
    }
    // Cartridge RAM is published, and the bus told, only after a successful start.
    g_sram = machine->cart->ram;
    g_sram_size = (int32)machine->cart->ramSize;
    quorvelind::bus_cartridge_ram_changed();
    return machine;
}

void SnesShutdown(void) {
    Snes *machine = g_snes;
    const char *prefix = audit_prefix();
    // The audit is captured while the machine still exists; a result of 0 is reported on stderr.
    if (machine != nullptr && prefix != nullptr && RtlCaptureApuAudit(prefix) == 0)
        fprintf(stderr, "[apu-audit] failed to write capture prefix %s\n", prefix);
    // Providers and bindings are unbound only when there is a machine.
    if (machine != nullptr) {
        const RtlGameLifecycleApi *lifecycle = g_rtl_game_lifecycle;
        if (lifecycle != nullptr && lifecycle->runner_changed != nullptr) lifecycle->runner_changed(nullptr);
        qv_runner_set_cpu_state_provider(machine, nullptr, nullptr, nullptr);
        qv_runner_set_execution_state_provider(machine, nullptr, nullptr);
        qv_runner_bind_ppu_services(machine, false);
        qv_trace_bind_runner(machine, 0);
        qv_edge_digest_bind_runner(machine, 0);
    }
    qv_runner_clear_event_subscriptions(machine);
    qv_runner_clear_audio_trace_subscriptions(machine);
    // The globals are cleared even without a machine, and the bus is told after g_sram is cleared
    // so it sees no cartridge RAM.
    g_snes = nullptr;
    g_snes_cpu = nullptr;
    g_dma = nullptr;
    g_ppu = nullptr;
    g_rom = nullptr;
    g_sram = nullptr;
    g_sram_size = 0;
    quorvelind::bus_cartridge_ram_changed();
    snes_free(machine);
    quorvelind::clear_execution_context();
}

// With no published CPU, nothing happens; otherwise it clears e, d, mf and xf, sets i, sets the
// stack to 0x01FF and the direct page to 0.
void SnesEnterNativeMode(void) {
    Cpu *cpu = g_snes_cpu;
    if (cpu == nullptr) return;
    cpu->e = false;
    cpu->sp = 0x01FF;
    cpu->dp = 0;
    cpu->i = true;
    cpu->d = false;
    cpu->xf = false;
    cpu->mf = false;
}

}  // extern "C"
