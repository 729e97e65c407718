/* The runner core's function table and the runner-core entry points that the runtime calls. The runner core
 * lies outside the runtime; the runtime serves some table entries through providers it installs. */
#ifndef QUORVELIND_RUNNER_API_H
#define QUORVELIND_RUNNER_API_H

#include "quorvelind/game.h"
#include "quorvelind/game/types.h"
#include "quorvelind/runner/base.h"
#include "quorvelind/runner/events.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The table layout version; bump it whenever an entry is added, removed or reordered, since
   callers locate entries by fixed offset. */
#define QV_RUNNER_API_ABI_VERSION 2u
/* Fifty 8-byte entries after the 16-byte header give the 416 bytes asserted below; changing this
   count also means changing the struct and that size assertion. */
#define QV_RUNNER_API_ENTRY_COUNT 50u
/* Capability bit that says the event entries (subscribe_events, unsubscribe_events) are served. */
#define QV_RUNNER_CAPABILITY_EVENTS ((uint64)0x400u)

/* Records of the services behind the table entries; each is declared with its service. */
struct QvPpuObjRasterRequest;
struct QvPpuObjRasterResult;
struct QvPpuObjResolveRequest;
struct QvPpuObjResolveResult;
struct QvPpuObjPartsRasterRequest;
struct QvPpuScanoutRequest;
struct QvPpuScanoutResult;
struct QvPpuBackgroundViewRequest;
/* Only this record gets a typedef, so that query_ppu_state can name it without the struct keyword;
   it stays incomplete here because the table only passes pointers to it. */
typedef struct QvPpuStateSnapshot QvPpuStateSnapshot;
struct QvAudioTraceSubscription;
struct QvSpcPcControlRequest;
struct QvSpcPcControlResult;
struct QvAudioMixControl;
struct QvApuStateQuery;
struct QvApuStateSnapshot;
struct QvSemanticDigestRequest;
struct QvSemanticDigestResult;

/* The operation code for qv_runner_transition_game_timing; only the two values below are named, so
   0 and anything above 2 are not operations this header defines. */
typedef uint32 QvGameTimingOperation;
/* A frame slice is opened with BEGIN (1) and closed with COMPLETE (2); the numbers are part of the
   contract and must not be renumbered. */
enum { QV_GAME_TIMING_BEGIN_FRAME_SLICE = 1, QV_GAME_TIMING_COMPLETE_FRAME_SLICE = 2 };

/* Entries whose records the runtime never builds or reads are given in this generic form. */
typedef QvResult (*QvRunnerRequestEntry)(QvRunnerHandle *runner, const void *request, void *result);
/* The generic form of a validity check: it takes a view record by untyped pointer and answers a
   plain 32-bit value, not a QvResult. */
typedef uint32 (*QvRunnerValidityEntry)(QvRunnerHandle *runner, const void *view);

/* ABI version 2: the header, then 50 entries in this order, each taking the runner handle first. A caller
 * checks struct_size before it uses an entry. */
typedef struct SnesRunnerApi {
    /* Read first, so a caller can refuse a table whose layout it does not know. */
    uint32 abi_version;
    /* The usable extent of the table in bytes; entry n occupies bytes 16 + (n - 1) * 8 through 16
       + n * 8 - 1, so a caller may use it only when struct_size reaches 16 + n * 8. For example,
       unsubscribe_events (entry 17) needs struct_size of at least 16 + 17 * 8 = 152. */
    uint32 struct_size;
    /* A set of feature bits; only QV_RUNNER_CAPABILITY_EVENTS (0x400) is given a meaning here, and
       it must be tested before entries 16 and 17 are called. */
    uint64 capabilities;
    /* Entries start right after the header at offset 16 and follow in numbered order with no gaps;
       the trailing numbers are the 1-based entry positions that the offset assertions use. */
    QvRunnerRequestEntry get_component;                                                /* 1 */
    QvRunnerRequestEntry query_generations;                                            /* 2 */
    QvRunnerRequestEntry borrow_memory;                                                /* 3 */
    QvRunnerValidityEntry borrow_is_valid;                                             /* 4 */
    /* The entries with typed signatures are those whose records the runtime itself builds or
       reads; all others use the generic request or validity form. */
    QvResult (*query_cpu_state)(QvRunnerHandle *runner, QvCpuStateSnapshot *snapshot); /* 5 */
    QvResult (*query_ppu_state)(QvRunnerHandle *runner, QvPpuStateSnapshot *snapshot); /* 6 */
    QvRunnerRequestEntry borrow_u16_memory;                                            /* 7 */
    QvRunnerValidityEntry borrow_u16_is_valid;                                         /* 8 */
    QvRunnerRequestEntry query_ppu_frame_state;                                        /* 9 */
    /* Same parameters as QvRunnerPpuObjRasterProvider, except that it takes the runner handle
       where the provider takes the machine. */
    QvResult (*rasterize_ppu_obj_range)(QvRunnerHandle *runner, const struct QvPpuObjRasterRequest *request,
                                        struct QvPpuObjRasterResult *result); /* 10 */
    QvResult (*resolve_ppu_obj_range)(QvRunnerHandle *runner, const struct QvPpuObjResolveRequest *request,
                                      struct QvPpuObjResolveResult *result); /* 11 */
    QvResult (*rasterize_ppu_obj_parts)(QvRunnerHandle *runner,
                                        const struct QvPpuObjPartsRasterRequest *request,
                                        struct QvPpuObjRasterResult *result);                 /* 12 */
    QvRunnerRequestEntry query_ppu_surfaces;                                                  /* 13 */
    QvRunnerValidityEntry ppu_surface_snapshot_is_valid;                                      /* 14 */
    QvResult (*query_execution_state)(QvRunnerHandle *runner, QvExecutionSnapshot *snapshot); /* 15 */
    /* The new subscription's identifier is written through out_subscription_id; that same value is
       what unsubscribe_events takes. */
    QvResult (*subscribe_events)(QvRunnerHandle *runner, const QvEventSubscription *subscription,
                                 uint64 *out_subscription_id);                      /* 16 */
    QvResult (*unsubscribe_events)(QvRunnerHandle *runner, uint64 subscription_id); /* 17 */
    QvRunnerRequestEntry queue_mutation;                                            /* 18 */
    QvRunnerRequestEntry query_mutation;                                            /* 19 */
    QvRunnerRequestEntry resolve_ppu_background_coordinate;                         /* 20 */
    QvRunnerRequestEntry bind_ppu_output_surface;                                   /* 21 */
    QvRunnerRequestEntry configure_ppu_horizontal_margin;                           /* 22 */
    QvRunnerRequestEntry claim_ppu_overlay_capture;                                 /* 23 */
    QvRunnerRequestEntry claim_ppu_mode7_override;                                  /* 24 */
    QvRunnerRequestEntry query_cpu_math_state;                                      /* 25 */
    QvRunnerRequestEntry restore_cpu_math_state;                                    /* 26 */
    /* Audio trace subscriptions have their own identifiers and their own unsubscribe entry (28),
       separate from the event subscriptions of entries 16 and 17. */
    QvResult (*subscribe_audio_trace)(QvRunnerHandle *runner,
                                      const struct QvAudioTraceSubscription *subscription,
                                      uint64 *out_subscription_id);                      /* 27 */
    QvResult (*unsubscribe_audio_trace)(QvRunnerHandle *runner, uint64 subscription_id); /* 28 */
    QvResult (*compare_exchange_spc_pc)(QvRunnerHandle *runner, const struct QvSpcPcControlRequest *request,
                                        struct QvSpcPcControlResult *result);                         /* 29 */
    QvResult (*configure_audio_mix)(QvRunnerHandle *runner, const struct QvAudioMixControl *control); /* 30 */
    QvRunnerRequestEntry visit_ppu_frame_transaction;                                                 /* 31 */
    QvRunnerRequestEntry compare_exchange_ppu_overlay_captures;                                       /* 32 */
    QvRunnerRequestEntry compare_exchange_ppu_vram_words;                                             /* 33 */
    QvRunnerRequestEntry update_ppu_obj_metadata;                                                     /* 34 */
    QvRunnerRequestEntry query_dma_state;                                                             /* 35 */
    QvRunnerRequestEntry update_ppu_layer_extents;                                                    /* 36 */
    QvRunnerRequestEntry replace_ppu_virtual_tilemaps;                                                /* 37 */
    QvRunnerRequestEntry update_ppu_authentic_camera;                                                 /* 38 */
    /* Takes no background view; entry 48 is the variant with a view. Of the two, only entry 48 has
       the same parameter list as QvRunnerPpuScanoutProvider. */
    QvResult (*run_ppu_scanout)(QvRunnerHandle *runner, const struct QvPpuScanoutRequest *request,
                                struct QvPpuScanoutResult *result);                             /* 39 */
    QvRunnerRequestEntry control_game_timing;                                                   /* 40 */
    QvRunnerRequestEntry query_input_state;                                                     /* 41 */
    /* Takes the same policy record as RtlGameApplyPpuFramePolicy and
       qv_runner_apply_ppu_frame_policy; this entry takes the runner handle, the latter the
       machine. */
    QvResult (*apply_ppu_frame_policy)(QvRunnerHandle *runner, const QvPpuFramePolicy *policy); /* 42 */
    QvRunnerRequestEntry reset_ppu_frame_state;                                                 /* 43 */
    QvRunnerRequestEntry configure_ppu_obj_capture;                                             /* 44 */
    QvResult (*query_apu_state)(QvRunnerHandle *runner, const struct QvApuStateQuery *query,
                                struct QvApuStateSnapshot *snapshot); /* 45 */
    QvResult (*query_semantic_digest)(QvRunnerHandle *runner, const struct QvSemanticDigestRequest *request,
                                      struct QvSemanticDigestResult *result); /* 46 */
    QvRunnerRequestEntry submit_input_device;                                 /* 47 */
    QvResult (*run_ppu_scanout_with_background_view)(QvRunnerHandle *runner,
                                                     const struct QvPpuScanoutRequest *request,
                                                     const struct QvPpuBackgroundViewRequest *view,
                                                     struct QvPpuScanoutResult *result); /* 48 */
    QvRunnerRequestEntry replace_ppu_capture_tiles;                                      /* 49 */
    QvRunnerRequestEntry resolve_ppu_capture_aprons;                                     /* 50 */
} SnesRunnerApi;

/* The size check assumes 8-byte function pointers and no padding after the 16-byte header, so this
   layout only compiles where pointers are 64 bits. */
QV_STATIC_ASSERT(sizeof(SnesRunnerApi) == 16 + 50 * 8, "SnesRunnerApi size");
/* Holds only if abi_version and struct_size, two uint32 fields, fill bytes 0 to 7 exactly. */
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, capabilities) == 8, "SnesRunnerApi.capabilities");
/* Spot checks of entry offsets using 16 + (n - 1) * 8; an entry inserted or dropped anywhere
   before one of these moves it by 8 and fails the build here. */
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, get_component) == 16 + 0 * 8, "SnesRunnerApi entry 1");
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, borrow_is_valid) == 16 + 3 * 8, "SnesRunnerApi entry 4");
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, query_cpu_state) == 16 + 4 * 8, "SnesRunnerApi entry 5");
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, query_ppu_state) == 16 + 5 * 8, "SnesRunnerApi entry 6");
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, borrow_u16_is_valid) == 16 + 7 * 8, "SnesRunnerApi entry 8");
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, rasterize_ppu_obj_range) == 16 + 9 * 8, "SnesRunnerApi entry 10");
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, rasterize_ppu_obj_parts) == 16 + 11 * 8, "SnesRunnerApi entry 12");
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, ppu_surface_snapshot_is_valid) == 16 + 13 * 8,
                 "SnesRunnerApi entry 14");
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, query_execution_state) == 16 + 14 * 8, "SnesRunnerApi entry 15");
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, subscribe_events) == 16 + 15 * 8, "SnesRunnerApi entry 16");
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, unsubscribe_events) == 16 + 16 * 8, "SnesRunnerApi entry 17");
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, restore_cpu_math_state) == 16 + 25 * 8, "SnesRunnerApi entry 26");
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, subscribe_audio_trace) == 16 + 26 * 8, "SnesRunnerApi entry 27");
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, unsubscribe_audio_trace) == 16 + 27 * 8, "SnesRunnerApi entry 28");
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, compare_exchange_spc_pc) == 16 + 28 * 8, "SnesRunnerApi entry 29");
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, configure_audio_mix) == 16 + 29 * 8, "SnesRunnerApi entry 30");
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, run_ppu_scanout) == 16 + 38 * 8, "SnesRunnerApi entry 39");
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, apply_ppu_frame_policy) == 16 + 41 * 8, "SnesRunnerApi entry 42");
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, query_apu_state) == 16 + 44 * 8, "SnesRunnerApi entry 45");
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, query_semantic_digest) == 16 + 45 * 8, "SnesRunnerApi entry 46");
/* Entry 48 sits at 16 + 47 * 8 = 392. */
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, run_ppu_scanout_with_background_view) == 16 + 47 * 8,
                 "SnesRunnerApi entry 48");
/* The last entry, at 16 + 49 * 8 = 408, ends at 416, which ties the member list to the 50-entry
   count and the total size. */
QV_STATIC_ASSERT(offsetof(SnesRunnerApi, resolve_ppu_capture_aprons) == 16 + 49 * 8,
                 "SnesRunnerApi entry 50");

/* Providers through which the runtime serves PPU entries; they receive the machine, not the handle. */
typedef QvResult (*QvRunnerPpuObjRasterProvider)(struct Snes *machine,
                                                 const struct QvPpuObjRasterRequest *request,
                                                 struct QvPpuObjRasterResult *result);
/* Has the parameters of resolve_ppu_obj_range (entry 11), with the machine in place of the runner
   handle. */
typedef QvResult (*QvRunnerPpuObjResolveProvider)(struct Snes *machine,
                                                  const struct QvPpuObjResolveRequest *request,
                                                  struct QvPpuObjResolveResult *result);
typedef QvResult (*QvRunnerPpuObjPartsRasterProvider)(struct Snes *machine,
                                                      const struct QvPpuObjPartsRasterRequest *request,
                                                      struct QvPpuObjRasterResult *result);
/* Receives both a scanout request and a background view, matching the parameters of
   run_ppu_scanout_with_background_view (entry 48). */
typedef QvResult (*QvRunnerPpuScanoutProvider)(struct Snes *machine,
                                               const struct QvPpuScanoutRequest *request,
                                               const struct QvPpuBackgroundViewRequest *view,
                                               struct QvPpuScanoutResult *result);

/* The table for an ABI version (2), or null. */
const SnesRunnerApi *qv_runner_get_api(uint32 abi_version);
/* The handle of a machine: the machine's own address. */
QvRunnerHandle *qv_runner_handle(struct Snes *machine);

/* Providers are installed on a given machine, not globally. */
void qv_runner_set_ppu_obj_raster_provider(struct Snes *machine, QvRunnerPpuObjRasterProvider provider);
void qv_runner_set_ppu_obj_resolve_provider(struct Snes *machine, QvRunnerPpuObjResolveProvider provider);
void qv_runner_set_ppu_obj_parts_raster_provider(struct Snes *machine,
                                                 QvRunnerPpuObjPartsRasterProvider provider);
void qv_runner_set_ppu_scanout_provider(struct Snes *machine, QvRunnerPpuScanoutProvider provider);
/* Besides the callback, this stores a user pointer and a CPU component handle with it; their
   meaning is set by RtlGameCpuStateQueryFunc's contract. */
void qv_runner_set_cpu_state_provider(struct Snes *machine, RtlGameCpuStateQueryFunc provider,
                                      void *user_data, const void *cpu_component_handle);
/* The execution-state provider takes a user pointer but no component handle, unlike the CPU-state
   provider. */
void qv_runner_set_execution_state_provider(struct Snes *machine, RtlGameExecutionStateQueryFunc provider,
                                            void *user_data);

/* Takes one of the QV_GAME_TIMING_* operations plus flags and answers a 32-bit value. */
uint32 qv_runner_transition_game_timing(struct Snes *machine, QvGameTimingOperation operation, uint32 flags);
QvResult qv_runner_apply_ppu_frame_policy(struct Snes *machine, const QvPpuFramePolicy *policy);
/* Takes the machine rather than the handle; qv_runner_handle shows that the handle is the
   machine's own address, so both name the same object. */
QvResult qv_runner_query_cpu_state_snapshot(struct Snes *machine, QvCpuStateSnapshot *snapshot);
/* Works per machine, taking the machine rather than a runner handle. */
void qv_runner_clear_event_subscriptions(struct Snes *machine);

#ifdef __cplusplus
}
#endif

#endif
