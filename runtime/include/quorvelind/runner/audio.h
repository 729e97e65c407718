/* The runner's audio services: audio trace subscriptions, the APU state query, the sound CPU's
 * program-counter exchange and the audio mix. The handle they take is the machine's own address. */
#ifndef QUORVELIND_RUNNER_AUDIO_H
#define QUORVELIND_RUNNER_AUDIO_H

#include "quorvelind/game/types.h"
#include "quorvelind/runner/base.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Apu; /* the audio processor, opaque outside the runtime */

/* Audio trace event types; the mask bit of type t is 1 << (t - 1). */
typedef uint32 QvAudioTraceEventType;
enum {
    QV_AUDIO_TRACE_APU_PORT_APPLY = 1, /* a queued CPU port value became visible to the sound CPU */
    QV_AUDIO_TRACE_SPC_PORT_READ = 2,
    QV_AUDIO_TRACE_SPC_OPCODE = 3,
    QV_AUDIO_TRACE_DSP_WRITE = 4,
    QV_AUDIO_TRACE_CPU_PORT_WRITE = 5,
    QV_AUDIO_TRACE_SPC_UPLOAD = 6,
    QV_AUDIO_TRACE_DSP_KEY_ON = 7
};

typedef uint64 QvAudioTraceMask;
#define QV_AUDIO_TRACE_MASK_APU_PORT_APPLY ((QvAudioTraceMask)0x1u)
#define QV_AUDIO_TRACE_MASK_SPC_PORT_READ ((QvAudioTraceMask)0x2u)
#define QV_AUDIO_TRACE_MASK_SPC_OPCODE ((QvAudioTraceMask)0x4u)
#define QV_AUDIO_TRACE_MASK_DSP_WRITE ((QvAudioTraceMask)0x8u)
#define QV_AUDIO_TRACE_MASK_CPU_PORT_WRITE ((QvAudioTraceMask)0x10u)
#define QV_AUDIO_TRACE_MASK_SPC_UPLOAD ((QvAudioTraceMask)0x20u)
#define QV_AUDIO_TRACE_MASK_DSP_KEY_ON ((QvAudioTraceMask)0x40u)
#define QV_AUDIO_TRACE_MASK_ALL ((QvAudioTraceMask)0x7Fu)

/* The record handed to callbacks, valid for the call only. struct_size is stamped with the extent of the
 * fields (92); fields an event does not name are 0. */
#define QV_AUDIO_TRACE_EVENT_EXTENT 92u
typedef struct QvAudioTraceEvent {
    uint32 struct_size;
    QvAudioTraceEventType type;
    uint64 cycle_count;       /* the audio processor's cycle clock */
    const uint8 *apu_ram;     /* the 64 KiB audio RAM; null without an audio processor */
    uint64 apu_ram_byte_size; /* 65,536; 0 without an audio processor */
    uint16 spc_pc;
    uint8 spc_a;
    uint8 spc_x;
    uint8 spc_y;
    uint8 spc_sp;
    uint8 apu_input_ports[6];
    uint8 apu_output_ports[4];
    uint8 port;
    uint8 value;
    uint8 dsp_address;
    uint8 reserved8;
    uint32 source_address;
    uint32 frame_counter;
    const char *function_name;
    uint16 spc_instruction_pc;   /* address of the sound-CPU instruction under way */
    uint8 spc_instruction_cycle; /* cycles of that instruction already run */
    uint8 dsp_slot;
    uint16 voice_brr_address; /* key-on only, like the voice fields below */
    uint16 voice_pitch;
    int16 voice_volume_left;
    int16 voice_volume_right;
    uint8 voice_index;
    uint8 voice_source_number;
    uint8 reserved_voice[2];
    uint32 reserved32;
} QvAudioTraceEvent;

QV_STATIC_ASSERT(offsetof(QvAudioTraceEvent, cycle_count) == 8, "QvAudioTraceEvent.cycle_count");
QV_STATIC_ASSERT(offsetof(QvAudioTraceEvent, apu_ram) == 16, "QvAudioTraceEvent.apu_ram");
QV_STATIC_ASSERT(offsetof(QvAudioTraceEvent, spc_pc) == 32, "QvAudioTraceEvent.spc_pc");
QV_STATIC_ASSERT(offsetof(QvAudioTraceEvent, apu_input_ports) == 38, "QvAudioTraceEvent.apu_input_ports");
QV_STATIC_ASSERT(offsetof(QvAudioTraceEvent, port) == 48, "QvAudioTraceEvent.port");
QV_STATIC_ASSERT(offsetof(QvAudioTraceEvent, source_address) == 52, "QvAudioTraceEvent.source_address");
QV_STATIC_ASSERT(offsetof(QvAudioTraceEvent, function_name) == 64, "QvAudioTraceEvent.function_name");
QV_STATIC_ASSERT(offsetof(QvAudioTraceEvent, spc_instruction_pc) == 72,
                 "QvAudioTraceEvent.spc_instruction_pc");
QV_STATIC_ASSERT(offsetof(QvAudioTraceEvent, voice_brr_address) == 76, "QvAudioTraceEvent.voice_brr_address");
QV_STATIC_ASSERT(offsetof(QvAudioTraceEvent, voice_index) == 84, "QvAudioTraceEvent.voice_index");
QV_STATIC_ASSERT(offsetof(QvAudioTraceEvent, reserved32) + 4 == QV_AUDIO_TRACE_EVENT_EXTENT,
                 "QvAudioTraceEvent extent");
QV_STATIC_ASSERT(sizeof(QvAudioTraceEvent) == 96, "QvAudioTraceEvent size");

/* Callbacks receive the subscriber's user pointer, the runner handle and the record. */
typedef void (*QvAudioTraceCallback)(void *user_data, QvRunnerHandle *runner, const QvAudioTraceEvent *event);

typedef struct QvAudioTraceSubscription {
    uint32 struct_size; /* at least 40 */
    uint32 flags;       /* 0 */
    QvAudioTraceCallback callback;
    void *user_data;
    QvAudioTraceMask event_mask; /* 1 to 0x7F */
    uint64 reserved;             /* 0 */
} QvAudioTraceSubscription;

QV_STATIC_ASSERT(sizeof(QvAudioTraceSubscription) == 40, "QvAudioTraceSubscription size");
QV_STATIC_ASSERT(offsetof(QvAudioTraceSubscription, callback) == 8, "QvAudioTraceSubscription.callback");
QV_STATIC_ASSERT(offsetof(QvAudioTraceSubscription, event_mask) == 24, "QvAudioTraceSubscription.event_mask");

/* The OR of the live subscriptions' event masks. Written with one atomic store after every change and read
 * with one atomic load by every emitter: use atomic operations on it. */
extern QvAudioTraceMask g_qv_runner_audio_trace_mask;

/* Audio trace subscriptions (runner table entries 27 and 28). */
QvResult qv_runner_subscribe_audio_trace(QvRunnerHandle *runner, const QvAudioTraceSubscription *subscription,
                                         uint64 *out_subscription_id);
QvResult qv_runner_unsubscribe_audio_trace(QvRunnerHandle *runner, uint64 subscription_id);
void qv_runner_clear_audio_trace_subscriptions(struct Snes *machine);
void qv_runner_emit_audio_trace(struct Apu *apu, uint32 type, uint16 opcode_pc, uint8 port, uint8 dsp_address,
                                uint8 value, uint64 cycle_count, uint32 source_address, uint32 frame_counter,
                                const char *function_name);
void qv_runner_emit_audio_key_on(struct Apu *apu, uint8 voice_index, uint8 source_number, uint16 brr_address,
                                 int16 volume_left, int16 volume_right, uint16 pitch);
/* The audio side brackets sample production with these, on its own thread. */
void qv_runner_audio_production_begin(void);
void qv_runner_audio_production_end(void);
/* True while the calling thread is inside audio production or an audio trace callback. */
bool qv_runner_audio_query_forbidden(void);

/* The caller's buffers for the APU state query. */
typedef struct QvApuStateQuery {
    uint32 struct_size;           /* at least 48 */
    uint32 flags;                 /* 0 */
    uint8 *apu_ram;               /* receives the 64 KiB audio RAM */
    uint64 apu_ram_capacity;      /* at least 65,536 */
    uint8 *dsp_registers;         /* receives the 128 DSP registers */
    uint64 dsp_register_capacity; /* at least 128 */
    uint32 reserved[2];           /* 0 */
} QvApuStateQuery;

QV_STATIC_ASSERT(sizeof(QvApuStateQuery) == 48, "QvApuStateQuery size");
QV_STATIC_ASSERT(offsetof(QvApuStateQuery, apu_ram) == 8, "QvApuStateQuery.apu_ram");
QV_STATIC_ASSERT(offsetof(QvApuStateQuery, dsp_registers) == 24, "QvApuStateQuery.dsp_registers");
QV_STATIC_ASSERT(offsetof(QvApuStateQuery, reserved) == 40, "QvApuStateQuery.reserved");

/* QvApuStateSnapshot flags. */
#define QV_APU_STATE_SPC_STOPPED 0x1u
#define QV_APU_STATE_DSP_MUTED 0x2u
#define QV_APU_STATE_DSP_RESET 0x4u
#define QV_APU_STATE_BOOT_ROM_READABLE 0x8u
#define QV_APU_STATE_EXTENDED_VOICES 0x10u

/* The APU state query's answer. struct_size is stamped with the extent of the fields (124), which is less
 * than the declared size; only that extent is written. */
#define QV_APU_STATE_SNAPSHOT_EXTENT 124u
typedef struct QvApuStateSnapshot {
    uint32 struct_size;
    uint32 flags; /* QV_APU_STATE_* */
    uint64 lifetime_generation;
    uint64 load_generation;
    uint64 apu_cycles;                 /* the audio processor's cycle clock */
    uint64 dsp_frames_completed;       /* its sample clock */
    uint64 pcm_write_cursor;           /* frames the S-DSP produced */
    uint64 pcm_read_cursor;            /* frames the audio side took */
    uint64 apu_ram_bytes_written;      /* 65,536 */
    uint64 dsp_register_bytes_written; /* 128 */
    uint32 pcm_ring_fill_frames;       /* write cursor - read cursor, wrapping at 32 bits */
    uint32 scheduled_port_write_count; /* main-CPU port writes waiting in the queue */
    uint16 spc_pc;
    uint16 spc_instruction_pc;
    uint8 spc_a;
    uint8 spc_x;
    uint8 spc_y;
    uint8 spc_sp;
    uint8 spc_psw;               /* C, Z, I, H, B, P, V, N from bit 0 up */
    uint8 spc_instruction_cycle; /* cycles of the instruction under way already run */
    uint8 dsp_slot;
    uint8 current_dsp_address;
    uint8 cpu_to_apu_ports[4];
    uint8 apu_aux_ports[2]; /* $F8, $F9 */
    uint8 apu_to_cpu_ports[4];
    uint8 timer_targets[3];
    uint8 timer_outputs[3];
    uint8 timer_enabled_mask;   /* bit n: timer n runs */
    uint8 hardware_voice_count; /* 8 */
    uint8 extended_voice_count; /* 32 with extended voices, else 0 */
    uint8 reserved8[4];
    uint32 reserved32[2];
} QvApuStateSnapshot;

QV_STATIC_ASSERT(offsetof(QvApuStateSnapshot, lifetime_generation) == 8,
                 "QvApuStateSnapshot.lifetime_generation");
QV_STATIC_ASSERT(offsetof(QvApuStateSnapshot, dsp_register_bytes_written) == 64,
                 "QvApuStateSnapshot.dsp_register_bytes_written");
QV_STATIC_ASSERT(offsetof(QvApuStateSnapshot, pcm_ring_fill_frames) == 72,
                 "QvApuStateSnapshot.pcm_ring_fill_frames");
QV_STATIC_ASSERT(offsetof(QvApuStateSnapshot, spc_pc) == 80, "QvApuStateSnapshot.spc_pc");
QV_STATIC_ASSERT(offsetof(QvApuStateSnapshot, spc_psw) == 88, "QvApuStateSnapshot.spc_psw");
QV_STATIC_ASSERT(offsetof(QvApuStateSnapshot, cpu_to_apu_ports) == 92, "QvApuStateSnapshot.cpu_to_apu_ports");
QV_STATIC_ASSERT(offsetof(QvApuStateSnapshot, apu_to_cpu_ports) == 98, "QvApuStateSnapshot.apu_to_cpu_ports");
QV_STATIC_ASSERT(offsetof(QvApuStateSnapshot, timer_targets) == 102, "QvApuStateSnapshot.timer_targets");
QV_STATIC_ASSERT(offsetof(QvApuStateSnapshot, timer_enabled_mask) == 108,
                 "QvApuStateSnapshot.timer_enabled_mask");
QV_STATIC_ASSERT(offsetof(QvApuStateSnapshot, reserved8) == 111, "QvApuStateSnapshot.reserved8");
QV_STATIC_ASSERT(offsetof(QvApuStateSnapshot, reserved32) + 8 == QV_APU_STATE_SNAPSHOT_EXTENT,
                 "QvApuStateSnapshot extent");
QV_STATIC_ASSERT(sizeof(QvApuStateSnapshot) == 128, "QvApuStateSnapshot size");

/* Moves the sound CPU's program counter to replacement_pc only while it lies in [expected_pc_low,
 * expected_pc_high] and the expected_aram_count bytes at expected_aram_address equal expected_aram. The
 * expected bytes must lie inside audio RAM. */
typedef struct QvSpcPcControlRequest {
    uint32 struct_size; /* at least 28 */
    uint32 flags;       /* 0 */
    uint16 expected_pc_low;
    uint16 expected_pc_high; /* inclusive, not below expected_pc_low */
    uint16 replacement_pc;
    uint16 expected_aram_address;
    uint8 expected_aram_count; /* 0 to 8 */
    uint8 reserved8[3];        /* 0 */
    uint8 expected_aram[8];
} QvSpcPcControlRequest;

QV_STATIC_ASSERT(sizeof(QvSpcPcControlRequest) == 28, "QvSpcPcControlRequest size");
QV_STATIC_ASSERT(offsetof(QvSpcPcControlRequest, expected_pc_low) == 8,
                 "QvSpcPcControlRequest.expected_pc_low");
QV_STATIC_ASSERT(offsetof(QvSpcPcControlRequest, expected_aram_address) == 14,
                 "QvSpcPcControlRequest.expected_aram_address");
QV_STATIC_ASSERT(offsetof(QvSpcPcControlRequest, expected_aram_count) == 16,
                 "QvSpcPcControlRequest.expected_aram_count");
QV_STATIC_ASSERT(offsetof(QvSpcPcControlRequest, expected_aram) == 20, "QvSpcPcControlRequest.expected_aram");

/* QvSpcPcControlResult flags: set together when the program counter was replaced. */
#define QV_SPC_PC_CONTROL_REPLACED 3u

/* A refused exchange is told by flags 0 with the call still answering QV_RESULT_OK. */
typedef struct QvSpcPcControlResult {
    uint32 struct_size; /* at least 16; stamped 16 */
    uint32 flags;       /* QV_SPC_PC_CONTROL_REPLACED or 0 */
    uint16 observed_pc; /* found before the exchange */
    uint16 current_pc;  /* after the call */
    uint32 reserved;
} QvSpcPcControlResult;

QV_STATIC_ASSERT(sizeof(QvSpcPcControlResult) == 16, "QvSpcPcControlResult size");
QV_STATIC_ASSERT(offsetof(QvSpcPcControlResult, observed_pc) == 8, "QvSpcPcControlResult.observed_pc");
QV_STATIC_ASSERT(offsetof(QvSpcPcControlResult, reserved) == 12, "QvSpcPcControlResult.reserved");

/* QvAudioMixControl flags. */
#define QV_AUDIO_MIX_MUTE_MUSIC 0x1u
#define QV_AUDIO_MIX_UNCLASSIFIED_MUSIC_MINIMUM 0x2u

typedef struct QvAudioMixControl {
    uint32 struct_size;                   /* at least 24 */
    uint32 flags;                         /* QV_AUDIO_MIX_* */
    uint32 music_gain_percent;            /* 0 to 100 */
    uint32 sfx_gain_percent;              /* 0 to 100 */
    uint32 unclassified_music_source_min; /* 0 to 255 with QV_AUDIO_MIX_UNCLASSIFIED_MUSIC_MINIMUM, else 0 */
    uint32 reserved;                      /* 0 */
} QvAudioMixControl;

QV_STATIC_ASSERT(sizeof(QvAudioMixControl) == 24, "QvAudioMixControl size");
QV_STATIC_ASSERT(offsetof(QvAudioMixControl, unclassified_music_source_min) == 16,
                 "QvAudioMixControl.unclassified_music_source_min");

/* APU state query and mix control (runner table entries 45, 29 and 30). */
QvResult qv_runner_query_apu_state(QvRunnerHandle *runner, const QvApuStateQuery *query,
                                   QvApuStateSnapshot *snapshot);
QvResult qv_runner_compare_exchange_spc_pc(QvRunnerHandle *runner, const QvSpcPcControlRequest *request,
                                           QvSpcPcControlResult *result);
QvResult qv_runner_configure_audio_mix(QvRunnerHandle *runner, const QvAudioMixControl *control);

#ifdef __cplusplus
}
#endif

#endif
