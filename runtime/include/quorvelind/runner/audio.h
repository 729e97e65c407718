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
struct QvApuStateQuery;
struct QvApuStateSnapshot;
struct QvSpcPcControlRequest;
struct QvSpcPcControlResult;
struct QvAudioMixControl;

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

/* APU state query and mix control (runner table entries 45, 29 and 30). */
QvResult qv_runner_query_apu_state(QvRunnerHandle *runner, const struct QvApuStateQuery *query,
                                   struct QvApuStateSnapshot *snapshot);
QvResult qv_runner_compare_exchange_spc_pc(QvRunnerHandle *runner,
                                           const struct QvSpcPcControlRequest *request,
                                           struct QvSpcPcControlResult *result);
QvResult qv_runner_configure_audio_mix(QvRunnerHandle *runner, const struct QvAudioMixControl *control);

#ifdef __cplusplus
}
#endif

#endif
