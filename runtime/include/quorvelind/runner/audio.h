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
struct QvAudioTraceSubscription;
struct QvApuStateQuery;
struct QvApuStateSnapshot;
struct QvSpcPcControlRequest;
struct QvSpcPcControlResult;
struct QvAudioMixControl;

/* Audio trace subscriptions (runner table entries 27 and 28). */
QvResult qv_runner_subscribe_audio_trace(QvRunnerHandle *runner,
                                         const struct QvAudioTraceSubscription *subscription,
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
