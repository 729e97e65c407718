/* The game module ABI: the versioned module record the game registers, the tables it points to, and the
 * contexts and snapshots that pass through their callbacks. The game defines the instances; the runtime
 * keeps pointers to them and only reads them. Offsets are those of little-endian x86-64. */
#ifndef QUORVELIND_GAME_H
#define QUORVELIND_GAME_H

#include "quorvelind/game/cpu.h"
#include "quorvelind/game/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Only pointers to this type appear in this header, so its layout can change without moving any
   offset checked below; RtlGameModule.audio holds one such pointer at offset 48. */
typedef struct RtlGameAudioApi RtlGameAudioApi; /* the audio table, declared with the game's audio routing */

/* The three 8-byte string pointers after the two 32-bit words make the 32 bytes checked below,
   with game_id at offset 8. */
typedef struct RtlGameIdentity {
    uint32 struct_size;
    uint32 flags;
    const char *game_id; /* required, not empty */
    const char *display_name;
    const char *save_name_prefix;
} RtlGameIdentity;

/* The two 32-bit words share the first 8 bytes, so runner, rom_data and rom_byte_size each land on
   an 8-byte boundary at 8, 16 and 24, which is how the size comes to 32. */
typedef struct RtlGameInitializeContext {
    uint32 struct_size; /* 32 */
    uint32 flags;       /* bit 0: a ROM is present */
    QvRunnerHandle *runner;
    const uint8 *rom_data;
    uint64 rom_byte_size;
} RtlGameInitializeContext;

typedef bool (*RtlGameInitializeFunc)(const RtlGameInitializeContext *context);
typedef void (*RtlGameRunnerChangedFunc)(QvRunnerHandle *runner);

/* The 8 header bytes plus two function pointers make the 24 bytes checked below, with initialize
   at 8 and runner_changed at 16. */
typedef struct RtlGameLifecycleApi {
    uint32 struct_size;
    uint32 flags;
    RtlGameInitializeFunc initialize;
    RtlGameRunnerChangedFunc runner_changed;
} RtlGameLifecycleApi;

/* Holds nothing beyond the header words, and its size is pinned at 8 bytes, so adding a field
   means changing that size check too. */
typedef struct RtlRdnmiReadContext {
    uint32 struct_size;
    uint32 flags;
} RtlRdnmiReadContext;

typedef void (*RtlGameFrameFunc)(void);
typedef int (*RtlGameRdnmiReadFunc)(const RtlRdnmiReadContext *context);
typedef bool (*RtlGameDispatchMissRecoveryFunc)(uint32 site_pc24, uint32 target_pc24);
typedef void (*RtlGamePpuDisplayControlWriteFunc)(uint8 value);
typedef void (*RtlGameExecutionCheckpointFunc)(CpuState *cpu, uint32 pc24);
typedef void (*RtlGamePollWaitFunc)(CpuState *cpu, uint32 resume_pc24, uint32 read_address24, uint32 width);

/* struct_size tells which tail members exist: with 48 the table ends after
   ppu_display_control_write (offset 40 plus 8), 56 takes in execution_checkpoint at 48, and 64
   also takes in poll_wait at 56. */
typedef struct RtlGameExecutionApi {
    uint32 struct_size; /* at least 48; 56 exposes execution_checkpoint, 64 also poll_wait */
    uint32 flags;
    RtlGameFrameFunc run_frame; /* required; called by the host, never by the runtime */
    RtlGameFrameFunc draw_ppu_frame;
    RtlGameRdnmiReadFunc read_rdnmi;
    RtlGameDispatchMissRecoveryFunc recover_dispatch_miss;
    RtlGamePpuDisplayControlWriteFunc ppu_display_control_write;
    RtlGameExecutionCheckpointFunc execution_checkpoint;
    RtlGamePollWaitFunc poll_wait;
} RtlGameExecutionApi;

/* The fields end at offset 42, after reserved at 41, and the 8-byte alignment from
   lifetime_generation rounds the size up to 48, leaving 6 padding bytes at the end. */
typedef struct QvCpuStateSnapshot {
    uint32 struct_size;
    uint32 flags;
    /* Both snapshot types place lifetime_generation at offset 8, directly after their shared
       header words. */
    uint64 lifetime_generation;
    uint64 frame_counter;
    uint32 execution_pc24;
    uint16 a;
    uint16 x;
    uint16 y;
    uint16 s;
    uint16 d;
    uint8 db;
    uint8 pb;
    uint8 p;
    uint8 reserved;
} QvCpuStateSnapshot;

/* An 8-byte name pointer followed by 2 + 1 + 1 bytes ends at offset 12, and pointer alignment pads
   each frame to 16 bytes. */
typedef struct QvExecutionFrame {
    const char *function_name;
    uint16 entry_stack;
    uint8 host_return_valid;
    uint8 reserved;
} QvExecutionFrame;

/* Two 32-bit and two 16-bit fields pack into 12 bytes with no padding, so history entries are
   spaced 12 bytes apart. */
typedef struct QvExecutionBlock {
    uint32 pc24;
    uint32 cpu_flags;
    uint16 register_x;
    uint16 stack_pointer;
} QvExecutionBlock;

/* Worked layout: a 48-byte header, then stack at 48 taking 64 × 16 = 1024 bytes, so history starts
   at 1072, and its 256 × 12 = 3072 bytes end at 4144, the size checked below. */
typedef struct QvExecutionSnapshot {
    uint32 struct_size;
    uint32 flags;
    uint64 lifetime_generation;
    uint64 block_serial;
    uint32 current_block_pc24;
    uint32 stack_depth;
    uint32 history_count;
    uint32 reserved;
    const char *current_function;
    QvExecutionFrame stack[64];
    QvExecutionBlock history[256];
} QvExecutionSnapshot;

/* Both queries take an opaque pointer first, fill a snapshot the caller supplies and report
   through QvResult; the table below carries a user_data pointer of that same type. */
typedef QvResult (*RtlGameCpuStateQueryFunc)(void *user_data, QvCpuStateSnapshot *snapshot);
typedef QvResult (*RtlGameExecutionStateQueryFunc)(void *user_data, QvExecutionSnapshot *snapshot);

typedef struct RtlGameStateProviderApi {
    uint32 struct_size;
    uint32 flags;
    void *user_data;
    const void *cpu_component_handle;
    RtlGameCpuStateQueryFunc query_cpu_state;
    RtlGameExecutionStateQueryFunc query_execution_state;
} RtlGameStateProviderApi;

/* abi_version and struct_size share the first 8 bytes and capabilities fills 8 to 16, so the five
   table pointers at 16, 24, 32, 40 and 48 bring the record to 56 bytes, the minimum struct_size. */
typedef struct RtlGameModule {
    uint32 abi_version; /* 2 */
    uint32 struct_size; /* at least 56 */
    uint64 capabilities;
    const RtlGameIdentity *identity;
    const RtlGameLifecycleApi *lifecycle;
    const RtlGameExecutionApi *execution;
    const RtlGameStateProviderApi *state_providers;
    const RtlGameAudioApi *audio;
} RtlGameModule;

/* No named values are declared for this mode here; like the other policy enumerations it is a
   fixed 32-bit word. */
typedef uint32 QvPpuHorizontalMarginMode;

/* The constants are kept apart from a plain uint32 type, so every fill field is 4 bytes wide
   whatever size the compiler picks for an enum, which the 20-byte band check relies on. */
typedef uint32 QvPpuBackgroundFill;
enum {
    QV_PPU_BACKGROUND_FILL_INHERIT = 0,
    QV_PPU_BACKGROUND_FILL_TRANSPARENT = 1,
    QV_PPU_BACKGROUND_FILL_LIVE_WORLD = 2,
    QV_PPU_BACKGROUND_FILL_CLAMP = 3,
    QV_PPU_BACKGROUND_FILL_MIRROR = 4,
    QV_PPU_BACKGROUND_FILL_REPEAT = 5,
    QV_PPU_BACKGROUND_FILL_RAW_WRAP = 6
};

typedef uint32 QvPpuBackgroundMotion;
enum { QV_PPU_BACKGROUND_MOTION_FILL_RELATIVE = 0, QV_PPU_BACKGROUND_MOTION_NORMAL_SCROLL = 1 };

/* Five 32-bit words make 20 bytes with no padding, so the bands array is spaced 20 bytes apart. */
typedef struct QvPpuFramePolicyBand {
    uint32 layer;
    uint32 y0;
    uint32 y1;
    QvPpuBackgroundFill fill;
    QvPpuBackgroundMotion motion;
} QvPpuFramePolicyBand;

/* Passed through to the runner core; the runtime does not read it. */
typedef struct QvPpuFramePolicy {
    /* Thirteen 32-bit words, from struct_size to vertical_clip_layer_mask, fill offsets 0 to 52,
       which is where vertical_clip_top_rows begins. */
    uint32 struct_size;
    uint32 flags;
    QvPpuHorizontalMarginMode horizontal_mode;
    uint32 margin_budget_pixels;
    uint32 margin_left_pixels;
    uint32 margin_right_pixels;
    uint32 margin_top_pixels;
    uint32 margin_bottom_pixels;
    uint32 layer_clamp_mask;
    uint32 layer_mirror_mask;
    uint32 layer_repeat_mask;
    uint32 layer_normal_scroll_mask;
    uint32 vertical_clip_layer_mask;
    /* Each clip array is 4 × 4 = 16 bytes, so the bottom rows start at 52 + 16 = 68 and the HUD
       words at 84. */
    uint32 vertical_clip_top_rows[4];
    uint32 vertical_clip_bottom_rows[4];
    uint32 hud_split_height;
    uint32 hud_left_end_x;
    uint32 hud_right_start_x;
    uint32 hud_player_row_y;
    uint32 hud_left_only_y;
    /* The five HUD words end at 104, already a multiple of 8, so the pointer needs no padding
       before it; band_count follows at 112. */
    const QvPpuFramePolicyBand *bands;
    uint32 band_count;
    /* This field brings the structure to 120, a multiple of the pointer's 8-byte alignment;
       without it the compiler would add the same 4 bytes as unnamed padding. */
    uint32 reserved;
} QvPpuFramePolicy;

/* The tables of the registered module (null at load; replaced together by a successful registration). */
extern const RtlGameIdentity *g_rtl_game_identity;
extern const RtlGameLifecycleApi *g_rtl_game_lifecycle;
extern const RtlGameExecutionApi *g_rtl_game_execution;
extern const RtlGameStateProviderApi *g_rtl_game_state_providers;
extern const RtlGameAudioApi *g_rtl_game_audio;

/* Every size and offset is pinned at compile time, so a field added, removed or reordered on
   either side of this interface stops the build instead of shifting what the other side reads. */
QV_STATIC_ASSERT(sizeof(RtlGameModule) == 56, "RtlGameModule size");
QV_STATIC_ASSERT(offsetof(RtlGameModule, capabilities) == 8, "RtlGameModule.capabilities");
QV_STATIC_ASSERT(offsetof(RtlGameModule, identity) == 16, "RtlGameModule.identity");
QV_STATIC_ASSERT(offsetof(RtlGameModule, lifecycle) == 24, "RtlGameModule.lifecycle");
QV_STATIC_ASSERT(offsetof(RtlGameModule, execution) == 32, "RtlGameModule.execution");
QV_STATIC_ASSERT(offsetof(RtlGameModule, state_providers) == 40, "RtlGameModule.state_providers");
QV_STATIC_ASSERT(offsetof(RtlGameModule, audio) == 48, "RtlGameModule.audio");

QV_STATIC_ASSERT(sizeof(RtlGameIdentity) == 32, "RtlGameIdentity size");
QV_STATIC_ASSERT(offsetof(RtlGameIdentity, game_id) == 8, "RtlGameIdentity.game_id");
QV_STATIC_ASSERT(offsetof(RtlGameIdentity, display_name) == 16, "RtlGameIdentity.display_name");
QV_STATIC_ASSERT(offsetof(RtlGameIdentity, save_name_prefix) == 24, "RtlGameIdentity.save_name_prefix");

QV_STATIC_ASSERT(sizeof(RtlGameLifecycleApi) == 24, "RtlGameLifecycleApi size");
QV_STATIC_ASSERT(offsetof(RtlGameLifecycleApi, initialize) == 8, "RtlGameLifecycleApi.initialize");
QV_STATIC_ASSERT(offsetof(RtlGameLifecycleApi, runner_changed) == 16, "RtlGameLifecycleApi.runner_changed");

QV_STATIC_ASSERT(sizeof(RtlGameInitializeContext) == 32, "RtlGameInitializeContext size");
QV_STATIC_ASSERT(offsetof(RtlGameInitializeContext, runner) == 8, "RtlGameInitializeContext.runner");
QV_STATIC_ASSERT(offsetof(RtlGameInitializeContext, rom_data) == 16, "RtlGameInitializeContext.rom_data");
QV_STATIC_ASSERT(offsetof(RtlGameInitializeContext, rom_byte_size) == 24,
                 "RtlGameInitializeContext.rom_byte_size");

/* 64 equals the struct_size that exposes poll_wait, the last member, so a game that reports 64
   supplies the whole table. */
QV_STATIC_ASSERT(sizeof(RtlGameExecutionApi) == 64, "RtlGameExecutionApi size");
QV_STATIC_ASSERT(offsetof(RtlGameExecutionApi, run_frame) == 8, "RtlGameExecutionApi.run_frame");
QV_STATIC_ASSERT(offsetof(RtlGameExecutionApi, draw_ppu_frame) == 16, "RtlGameExecutionApi.draw_ppu_frame");
QV_STATIC_ASSERT(offsetof(RtlGameExecutionApi, read_rdnmi) == 24, "RtlGameExecutionApi.read_rdnmi");
QV_STATIC_ASSERT(offsetof(RtlGameExecutionApi, recover_dispatch_miss) == 32,
                 "RtlGameExecutionApi.recover_dispatch_miss");
QV_STATIC_ASSERT(offsetof(RtlGameExecutionApi, ppu_display_control_write) == 40,
                 "RtlGameExecutionApi.ppu_display_control_write");
QV_STATIC_ASSERT(offsetof(RtlGameExecutionApi, execution_checkpoint) == 48,
                 "RtlGameExecutionApi.execution_checkpoint");
QV_STATIC_ASSERT(offsetof(RtlGameExecutionApi, poll_wait) == 56, "RtlGameExecutionApi.poll_wait");

QV_STATIC_ASSERT(sizeof(RtlRdnmiReadContext) == 8, "RtlRdnmiReadContext size");

/* Its 40 bytes are the 8 header bytes plus user_data, cpu_component_handle and the two query
   pointers, 8 bytes each. */
QV_STATIC_ASSERT(sizeof(RtlGameStateProviderApi) == 40, "RtlGameStateProviderApi size");
QV_STATIC_ASSERT(offsetof(RtlGameStateProviderApi, user_data) == 8, "RtlGameStateProviderApi.user_data");
QV_STATIC_ASSERT(offsetof(RtlGameStateProviderApi, cpu_component_handle) == 16,
                 "RtlGameStateProviderApi.cpu_component_handle");
QV_STATIC_ASSERT(offsetof(RtlGameStateProviderApi, query_cpu_state) == 24,
                 "RtlGameStateProviderApi.query_cpu_state");
QV_STATIC_ASSERT(offsetof(RtlGameStateProviderApi, query_execution_state) == 32,
                 "RtlGameStateProviderApi.query_execution_state");

QV_STATIC_ASSERT(sizeof(QvCpuStateSnapshot) == 48, "QvCpuStateSnapshot size");
QV_STATIC_ASSERT(offsetof(QvCpuStateSnapshot, lifetime_generation) == 8,
                 "QvCpuStateSnapshot.lifetime_generation");
QV_STATIC_ASSERT(offsetof(QvCpuStateSnapshot, frame_counter) == 16, "QvCpuStateSnapshot.frame_counter");
QV_STATIC_ASSERT(offsetof(QvCpuStateSnapshot, execution_pc24) == 24, "QvCpuStateSnapshot.execution_pc24");
/* a through d are consecutive 16-bit registers from offset 28 to 36, so db, pb and p fall on
   single bytes at 38, 39 and 40. */
QV_STATIC_ASSERT(offsetof(QvCpuStateSnapshot, a) == 28, "QvCpuStateSnapshot.a");
QV_STATIC_ASSERT(offsetof(QvCpuStateSnapshot, x) == 30, "QvCpuStateSnapshot.x");
QV_STATIC_ASSERT(offsetof(QvCpuStateSnapshot, y) == 32, "QvCpuStateSnapshot.y");
QV_STATIC_ASSERT(offsetof(QvCpuStateSnapshot, s) == 34, "QvCpuStateSnapshot.s");
QV_STATIC_ASSERT(offsetof(QvCpuStateSnapshot, d) == 36, "QvCpuStateSnapshot.d");
QV_STATIC_ASSERT(offsetof(QvCpuStateSnapshot, db) == 38, "QvCpuStateSnapshot.db");
QV_STATIC_ASSERT(offsetof(QvCpuStateSnapshot, pb) == 39, "QvCpuStateSnapshot.pb");
QV_STATIC_ASSERT(offsetof(QvCpuStateSnapshot, p) == 40, "QvCpuStateSnapshot.p");
QV_STATIC_ASSERT(offsetof(QvCpuStateSnapshot, reserved) == 41, "QvCpuStateSnapshot.reserved");

QV_STATIC_ASSERT(sizeof(QvExecutionFrame) == 16, "QvExecutionFrame size");
QV_STATIC_ASSERT(offsetof(QvExecutionFrame, entry_stack) == 8, "QvExecutionFrame.entry_stack");
QV_STATIC_ASSERT(offsetof(QvExecutionFrame, host_return_valid) == 10, "QvExecutionFrame.host_return_valid");
QV_STATIC_ASSERT(offsetof(QvExecutionFrame, reserved) == 11, "QvExecutionFrame.reserved");
QV_STATIC_ASSERT(sizeof(QvExecutionBlock) == 12, "QvExecutionBlock size");
QV_STATIC_ASSERT(offsetof(QvExecutionBlock, cpu_flags) == 4, "QvExecutionBlock.cpu_flags");
QV_STATIC_ASSERT(offsetof(QvExecutionBlock, register_x) == 8, "QvExecutionBlock.register_x");
QV_STATIC_ASSERT(offsetof(QvExecutionBlock, stack_pointer) == 10, "QvExecutionBlock.stack_pointer");
/* The total follows from the 48-byte header, the 1024-byte stack array and the 3072-byte history
   array with no padding between them. */
QV_STATIC_ASSERT(sizeof(QvExecutionSnapshot) == 4144, "QvExecutionSnapshot size");
QV_STATIC_ASSERT(offsetof(QvExecutionSnapshot, block_serial) == 16, "QvExecutionSnapshot.block_serial");
QV_STATIC_ASSERT(offsetof(QvExecutionSnapshot, current_block_pc24) == 24,
                 "QvExecutionSnapshot.current_block_pc24");
QV_STATIC_ASSERT(offsetof(QvExecutionSnapshot, stack_depth) == 28, "QvExecutionSnapshot.stack_depth");
QV_STATIC_ASSERT(offsetof(QvExecutionSnapshot, history_count) == 32, "QvExecutionSnapshot.history_count");
QV_STATIC_ASSERT(offsetof(QvExecutionSnapshot, reserved) == 36, "QvExecutionSnapshot.reserved");
QV_STATIC_ASSERT(offsetof(QvExecutionSnapshot, current_function) == 40,
                 "QvExecutionSnapshot.current_function");
QV_STATIC_ASSERT(offsetof(QvExecutionSnapshot, stack) == 48, "QvExecutionSnapshot.stack");
QV_STATIC_ASSERT(offsetof(QvExecutionSnapshot, history) == 1072, "QvExecutionSnapshot.history");

QV_STATIC_ASSERT(sizeof(QvPpuFramePolicyBand) == 20, "QvPpuFramePolicyBand size");
QV_STATIC_ASSERT(sizeof(QvPpuFramePolicy) == 120, "QvPpuFramePolicy size");
QV_STATIC_ASSERT(offsetof(QvPpuFramePolicy, horizontal_mode) == 8, "QvPpuFramePolicy.horizontal_mode");
QV_STATIC_ASSERT(offsetof(QvPpuFramePolicy, vertical_clip_top_rows) == 52,
                 "QvPpuFramePolicy.vertical_clip_top_rows");
QV_STATIC_ASSERT(offsetof(QvPpuFramePolicy, vertical_clip_bottom_rows) == 68,
                 "QvPpuFramePolicy.vertical_clip_bottom_rows");
QV_STATIC_ASSERT(offsetof(QvPpuFramePolicy, hud_split_height) == 84, "QvPpuFramePolicy.hud_split_height");
QV_STATIC_ASSERT(offsetof(QvPpuFramePolicy, hud_left_only_y) == 100, "QvPpuFramePolicy.hud_left_only_y");
QV_STATIC_ASSERT(offsetof(QvPpuFramePolicy, bands) == 104, "QvPpuFramePolicy.bands");
QV_STATIC_ASSERT(offsetof(QvPpuFramePolicy, band_count) == 112, "QvPpuFramePolicy.band_count");
QV_STATIC_ASSERT(offsetof(QvPpuFramePolicy, reserved) == 116, "QvPpuFramePolicy.reserved");

#ifdef __cplusplus
}
#endif

#endif
