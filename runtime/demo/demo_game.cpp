// The demo game's side of the runtime: its module records, its initialise and runner callbacks, and its
// frame driver, which runs the program from its WAI to the next one and then the vertical-blank interrupt.
#include "demo_cpu_ops.h"
#include "demo_game.h"
#include "quorvelind/game_runtime.h"
#include "snes/snes.h"

namespace demo {

namespace {

constexpr uint32 kNoSource = 0xFFFFFF;
constexpr uint16 kResetVector = 0xFFFC;  // emulation mode, where the console starts
constexpr uint16 kNmiVector = 0xFFEA;    // native mode
constexpr int32 kVblankLine = 225;

bool s_started;
bool s_lost_frame_loop;
DrawLog s_draw_log;

uint16 vector_at(uint16 address) {
    return (uint16)(*SnesRomPtr(address) | *SnesRomPtr((uint16)(address + 1)) << 8);
}

// The native-mode interrupt entry as the 65816 makes it (bank, address and status byte pushed, interrupts
// disabled, decimal mode off, bank 0), then the handler through the dispatcher.
void vertical_blank(CpuState *cpu) {
    const uint32 interrupted = g_cpu_wait_resume_pc24;
    push8(cpu, (uint8)(interrupted >> 16));
    push16(cpu, (uint16)interrupted);
    push8(cpu, status_byte(cpu));
    cpu->_flag_I = 1;
    cpu->_flag_D = 0;
    if (RtlGameEventEnabled(QV_EVENT_MASK_INTERRUPT))
        RtlGameEmitInterrupt(QV_INTERRUPT_NMI, 0, interrupted, kNmiVector, kVblankLine, "nmi");
    cpu_dispatch_pc_from(cpu, vector_at(kNmiVector), cpu->S, kNoSource);
}

// One frame: from the reset (first frame) or from where the last WAI left off, up to the next WAI, then the
// NMI of the vertical blank.
void run_frame() {
    WatchdogFrameStart();
    RtlGameFrameBegin();
    CpuState *cpu = &g_cpu;
    const uint32 entry = s_started ? g_cpu_wait_resume_pc24 : vector_at(kResetVector);
    s_started = true;
    if (cpu_dispatch_pc_from(cpu, entry, cpu->S, kNoSource) != RECOMP_RETURN_PARKED_WAIT) {
        s_lost_frame_loop = true;
        g_fail = true;
    } else {
        vertical_blank(cpu);
    }
    RtlGameFrameComplete(0);
}

// The demo draws nothing itself; it notes what the PPU shows.
void draw_ppu_frame() {
    ++s_draw_log.frames;
    s_draw_log.last_display_state = RtlGamePpuDisplayState();
}

// The demo needs its ROM. The register file starts as the console's after a reset; the game reaches the
// runner through the runtime's accessors, so it keeps no handle of its own.
bool initialize(const RtlGameInitializeContext *context) {
    if ((context->flags & 1) == 0 || context->rom_data == nullptr) return false;
    cpu_state_init(&g_cpu, g_ram);
    s_started = false;
    s_lost_frame_loop = false;
    s_draw_log = DrawLog{};
    return true;
}

const RtlGameIdentity kIdentity{sizeof kIdentity, 0, "quorvelind-demo", "Quorvelind Demo", "quorvelind-demo"};
const RtlGameLifecycleApi kLifecycle{sizeof kLifecycle, 0, initialize, nullptr};
const RtlGameExecutionApi kExecution{sizeof kExecution, 0,       run_frame, draw_ppu_frame, nullptr,
                                     nullptr,           nullptr, nullptr,   nullptr};
const RtlGameModule kModule{2, sizeof kModule, 0x7, &kIdentity, &kLifecycle, &kExecution, nullptr, nullptr};

}  // namespace

const RtlGameModule &module() {
    return kModule;
}

const DrawLog &draw_log() {
    return s_draw_log;
}

bool lost_its_frame_loop() {
    return s_lost_frame_loop;
}

}  // namespace demo
