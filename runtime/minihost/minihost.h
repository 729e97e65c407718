// The minimal host: our own small stand-ins for what a game build links beside the runtime (the emulation
// core, the runner core, the PPU renderer, the APU lock). It records the calls it receives and lets a test
// set its answers. Linked by tests, benchmarks and demos; never part of quorvelind-runtime.
//
// Everything a test can see or set is in the one record g_minihost; minihost_reset() puts it, the emulation
// core's globals and the runner core's event mask back to their load state. Recording never allocates.
#pragma once

#include "quorvelind/game.h"
#include "quorvelind/game/cpu.h"
#include "quorvelind/game/runtime.h"
#include "quorvelind/runner/api.h"
#include "quorvelind/runner/events.h"
#include "ppu_renderer.h"
#include "snes/snes.h"

constexpr int kMinihostLogCapacity = 64;  // the newest calls of each kind are kept
constexpr int kMinihostSubscriptionCapacity = 8;
constexpr int kMinihostStepCapacity = 256;

enum class MinihostCall : uint8 {
    ReadReg,
    ReadRegWord,
    WriteReg,
    WriteRegWord,
    MachineReadReg,   // snes_readReg
    MachineWriteReg,  // snes_writeReg
    ReadBBus,
    WriteBBus,
};

struct MinihostRegisterCall {
    MinihostCall kind;
    Snes *machine;  // the machine passed, for the machine forms
    uint16 address;
    uint16 value;  // value written, or the answer given
    // The pacing counters at the moment of the call.
    uint64 main_cycles;
    uint64 apu_cycles;
};

struct MinihostEvent {
    Snes *machine;
    QvEventMask mask_bit;  // the bit passed to qv_runner_emit_event; 0 for the argument emitters
    QvRunnerEvent event;   // as the caller built it, or as the runner core builds it from the arguments
};

struct MinihostSubscription {
    uint64 id;  // 0: free slot
    QvRunnerHandle *runner;
    QvEventSubscription subscription;
};

enum class MinihostProvider : uint8 {
    ObjRaster,
    ObjResolve,
    ObjPartsRaster,
    Scanout,
    CpuState,
    ExecutionState
};

struct MinihostProviderCall {
    MinihostProvider kind;
    Snes *machine;
    bool set;  // a provider (not null) was installed
};

// One instruction of the stand-in sound CPU's program: its cycle count and the one bus access it makes.
enum class SpcAccess : uint8 {
    None,
    Read,    // A = the byte read
    Write,   // writes value
    WriteA,  // writes A
    Stop     // the sound CPU stops (stopped instructions run no cycles)
};

struct SpcStep {
    int cycles;
    SpcAccess access;
    uint16 address;
    uint8 value;
};

// A call to one of the S-DSP mixer's settings, with the APU lock depth at that moment.
enum class MinihostDspMix : uint8 {
    BusGains,             // first: music percent, second: effects percent
    MusicBusMuted,        // first: 1 or 0
    UnclassifiedMinimum,  // first: the minimum (-1 off)
    ExtendedVoices        // first: 1 or 0
};

struct MinihostDspMixCall {
    MinihostDspMix kind;
    int first;
    int second;
    int apu_lock_depth;
};

// A call to one of the S-DSP's voice routing functions.
enum class MinihostDspVoice : uint8 { SetBus, VirtualRegister, VirtualControl, HardwareMask };

struct MinihostDspVoiceCall {
    MinihostDspVoice kind;
    uint32 voice;
    uint8 address;
    uint8 value;  // the bus, the value written, or 1 / 0 for a control
    uint8 mask;
};

// Where, inside a runner service's call, the machine's lifetime generation moves on (as when the machine is
// replaced meanwhile): in the CPU snapshot query, or at the start of either semantic state writer.
enum class MinihostLifetimeBump : uint8 { Never, CpuStateSnapshot, SemanticMainState, SemanticApuState };

struct Minihost {
    // --- emulation core ---
    bool fail_snes_init;  // answer: snes_init gives null
    // snes_init gives the cartridge this much RAM of its own (filled with 0xA5), as a core may before any
    // ROM is loaded; 0: none. The buffer is noted in snes_init_cart_ram.
    uint32 snes_init_cart_ram_bytes;
    const uint8 *snes_init_cart_ram;
    int snes_init_calls;
    int snes_reset_calls;
    int snes_free_calls;
    uint8 register_answer[0x10000];  // what ReadReg / snes_readReg / ReadRegWord (two bytes) answer
    uint64 register_call_count;
    MinihostRegisterCall register_calls[kMinihostLogCapacity];  // slot = call index % capacity
    const uint8 *rom_image;  // when set, RomPtr(a) is rom_image + a % rom_image_size; else a fixed pattern
    uint32 rom_image_size;
    uint64 rom_ptr_calls;
    uint32 last_rom_ptr_address;
    int begin_vblank_calls;
    // The SPC700 and S-DSP stand-ins. Every sound CPU runs the one program, from its own position and
    // round again at the end; without one, each instruction takes 2 cycles and touches nothing.
    const SpcStep *spc_program;
    uint32 spc_program_length;
    bool fail_spc_init;         // answer: spc_init gives null
    bool fail_dsp_init;         // answer: dsp_init gives null
    uint64 dsp_batched_cycles;  // cycles that S-DSPs ran through dsp_clockMany
    // The S-DSP mixer's settings as last given (process-wide, like the core's own) and the calls made.
    int dsp_music_gain_percent;  // 100 at reset
    int dsp_sfx_gain_percent;    // 100 at reset
    bool dsp_music_bus_muted;
    int dsp_unclassified_music_source_minimum;  // -1 at reset
    bool dsp_extended_voices_enabled;
    uint64 dsp_mix_call_count;
    MinihostDspMixCall dsp_mix_calls[kMinihostLogCapacity];  // slot = call index % capacity
    uint64 dsp_voice_call_count;
    MinihostDspVoiceCall dsp_voice_calls[kMinihostLogCapacity];  // slot = call index % capacity
    // The semantic state writers (semantic_state.cpp). A failing writer hands the writer's sink null bytes,
    // which the sink must refuse; each call notes the APU lock depth it met.
    bool fail_semantic_main_state;
    bool fail_semantic_apu_state;
    int semantic_main_state_calls;
    int semantic_apu_state_calls;
    int semantic_main_state_lock_depth;
    int semantic_apu_state_lock_depth;
    MinihostLifetimeBump lifetime_bump_at;

    // --- runner core ---
    bool runner_api_unavailable;    // answer: qv_runner_get_api gives null
    uint32 runner_api_struct_size;  // 0: the full size
    uint64 runner_capabilities;     // stamped into the table
    uint32 last_runner_api_version;
    uint64 runner_entry_calls[QV_RUNNER_API_ENTRY_COUNT + 1];  // by entry number 1-50
    QvResult runner_entry_answer[QV_RUNNER_API_ENTRY_COUNT + 1];
    uint64 event_count;
    MinihostEvent events[kMinihostLogCapacity];
    uint64 delivered_events;
    MinihostSubscription subscriptions[kMinihostSubscriptionCapacity];
    uint64 next_subscription_id;
    int provider_call_count;
    MinihostProviderCall provider_calls[kMinihostLogCapacity];
    QvRunnerPpuObjRasterProvider obj_raster_provider;
    QvRunnerPpuObjResolveProvider obj_resolve_provider;
    QvRunnerPpuObjPartsRasterProvider obj_parts_raster_provider;
    QvRunnerPpuScanoutProvider scanout_provider;
    RtlGameCpuStateQueryFunc cpu_state_provider;
    void *cpu_state_user_data;
    const void *cpu_component_handle;
    RtlGameExecutionStateQueryFunc execution_state_provider;
    void *execution_state_user_data;
    int game_timing_calls;
    QvGameTimingOperation last_game_timing_operation;
    uint32 last_game_timing_flags;
    uint32 game_timing_answer;
    int frame_policy_calls;
    const QvPpuFramePolicy *last_frame_policy;
    QvResult frame_policy_answer;
    int note_mutation_calls;
    int clear_event_subscriptions_calls;
    bool query_ppu_state_missing;  // answer: the table's query_ppu_state entry is null

    // --- APU synchronisation ---
    int apu_lock_depth;  // counted while the lock is held, so a reader on the holding thread sees it
    uint64 apu_lock_calls;
    int capture_apu_audit_calls;
    char last_capture_prefix[256];
    int capture_apu_audit_answer;  // 1 at reset

    // --- PPU renderer ---
    MinihostPpu ppu;

    // --- the order of calls ---
    // One name per call that machine start-up and shut-down make into the stand-ins (machine creation,
    // reset and release, the PPU reset, the provider setters, the runner table, event subscriptions, the
    // audit capture, and the APU lock while log_apu_lock_steps is set), plus the names tests note from their
    // own callbacks; slot = step index % capacity.
    bool log_apu_lock_steps;
    uint64 step_count;
    const char *steps[kMinihostStepCapacity];
};

extern Minihost g_minihost;

// The A bus behind snes_read / snes_write: a flat 16 MiB array indexed by the 24-bit address, zeroed by
// minihost_reset() (which also creates it, at load). Writes to the DMA start registers ($420B, $420C of
// the system banks) go to the machine's DMA unit instead.
constexpr uint32 kMinihostABusSize = 0x1000000;
extern uint8 *minihost_a_bus;

// Back to the load state (answers at their defaults, logs empty, globals cleared, event mask 0).
void minihost_reset();

// The i-th call to the S-DSP mixer's settings, or to its voice routing, since the reset (0 = first).
const MinihostDspMixCall &minihost_dsp_mix_call(uint64 index);
const MinihostDspVoiceCall &minihost_dsp_voice_call(uint64 index);

// Appends a name (a string that outlives the log, such as a literal) to the ordered call log, and reads the
// i-th name since the reset (0 = first).
void minihost_step(const char *name);
const char *minihost_step_at(uint64 index);

// The byte RomPtr gives for an address, without recording the call.
uint8 minihost_rom_byte(uint32 address24);

// The i-th call or event since the reset (0 = first); only the newest kMinihostLogCapacity are kept.
const MinihostRegisterCall &minihost_register_call(uint64 index);
const MinihostEvent &minihost_event(uint64 index);

// The stand-in dispatch table: writable storage that the runtime sees as the game's `g_dispatch_table`.
// One entry more than the dispatcher indexes, so tests can hand it a table too large for its index.
#define MINIHOST_DISPATCH_CAPACITY ((1 << 18) + 1)
extern "C" RecompDispatchEntry minihost_dispatch_entries[MINIHOST_DISPATCH_CAPACITY];
