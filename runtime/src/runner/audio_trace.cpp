// Runner audio trace subscriptions: four process-wide slots, the published mask that lets emitters skip
// all work when nobody listens, the emitters that build one record from the audio processor's state, and
// the per-thread depths during which audio queries are refused.
//
// The slot table and the id counter are plain memory and nothing here locks them: the runtime expects
// the runner core, through whose function table the subscriptions change, to keep those changes (and
// machine shut-down, which clears them) apart from emission on another thread by its own serialisation.
// Only the mask is read by emitters on any thread, on every call: it is published atomically.
#include <string.h>

#include "runner/runner_internal.h"
#include "snes/apu.h"
#include "snes/snes.h"
#include "snes/spc.h"

extern "C" {
// The union of the event masks of all occupied slots. It is written only by
// recompute_audio_trace_mask, with a release store after each slot change.
alignas(8) QvAudioTraceMask g_qv_runner_audio_trace_mask;
}

namespace {

// A fifth concurrent subscription is refused with QV_RESULT_UNAVAILABLE.
constexpr int kAudioTraceObserverCapacity = 4;

struct AudioTraceObserverSlot {
    Snes *runner;  // the machine the handle designates
    uint64 id;     // 0: free
    // A fresh copy holding only the callback, user data and mask, stamped with its own
    // struct_size.
    QvAudioTraceSubscription subscription;
};

AudioTraceObserverSlot s_audio_trace_observers[kAudioTraceObserverCapacity];
// Ids start at 1 and grow by one per subscription, so a freed id is not handed out again unless
// the counter wraps.
uint64 s_next_audio_trace_observer_id = 1;

// Per-thread nesting counts. While either is nonzero, qv_runner_audio_query_forbidden answers true
// on that thread.
thread_local uint32 s_audio_production_depth;
thread_local uint32 s_audio_trace_callback_depth;

// Indexed by type less one, so types 1 to 7 map to these bits in order; any other type maps to 0.
constexpr QvAudioTraceMask kMaskForType[7] = {
    QV_AUDIO_TRACE_MASK_APU_PORT_APPLY, QV_AUDIO_TRACE_MASK_SPC_PORT_READ,  QV_AUDIO_TRACE_MASK_SPC_OPCODE,
    QV_AUDIO_TRACE_MASK_DSP_WRITE,      QV_AUDIO_TRACE_MASK_CPU_PORT_WRITE, QV_AUDIO_TRACE_MASK_SPC_UPLOAD,
    QV_AUDIO_TRACE_MASK_DSP_KEY_ON};

QvAudioTraceMask audio_trace_mask_for_type(uint32 type) {
    return type >= 1 && type <= 7 ? kMaskForType[type - 1] : 0;
}

void recompute_audio_trace_mask() {
    QvAudioTraceMask mask = 0;
    for (const AudioTraceObserverSlot &slot : s_audio_trace_observers)
        if (slot.id != 0) mask |= slot.subscription.event_mask;
    // A bit stays set while any slot holds it: with masks 0x1 and 0x3 subscribed, removing the
    // second leaves 0x1.
    std::atomic_ref<QvAudioTraceMask>(g_qv_runner_audio_trace_mask).store(mask, std::memory_order_release);
}

void populate_audio_trace_event(QvAudioTraceEvent &e, const Apu *apu, uint32 type, uint64 cycle_count) {
    // The whole record is zeroed first, so fields an emitter does not set read 0. A null APU
    // leaves only type and cycle, and a null SPC leaves the SPC fields 0.
    memset(&e, 0, sizeof e);
    e.struct_size = QV_AUDIO_TRACE_EVENT_EXTENT;
    e.type = type;
    e.cycle_count = cycle_count;
    if (apu == nullptr) return;
    // The record points at the live audio RAM rather than a copy.
    e.apu_ram = apu->ram;
    e.apu_ram_byte_size = sizeof apu->ram;
    memcpy(e.apu_input_ports, apu->inPorts, sizeof e.apu_input_ports);
    memcpy(e.apu_output_ports, apu->outPorts, sizeof e.apu_output_ports);
    e.dsp_slot = apu->dspSlot;
    const Spc *spc = apu->spc;
    if (spc == nullptr) return;
    e.spc_pc = spc->pc;
    e.spc_a = spc->a;
    e.spc_x = spc->x;
    e.spc_y = spc->y;
    e.spc_sp = spc->sp;
    e.spc_instruction_pc = spc->instructionPc;
    e.spc_instruction_cycle = qv_spc_instruction_cycle(apu, spc);
}

// Each slot is read afresh when dispatch reaches it, as a callback may subscribe or unsubscribe.
void dispatch_audio_trace_event(const Apu *apu, const QvAudioTraceEvent &e, QvAudioTraceMask bit) {
    for (const AudioTraceObserverSlot &slot : s_audio_trace_observers) {
        // Slots are matched by APU pointer, so subscribers of another machine are skipped.
        if (slot.id == 0 || slot.runner == nullptr || slot.runner->apu != apu) continue;
        if ((slot.subscription.event_mask & bit) == 0) continue;
        // The depth is raised around the callback so that an audio state query made from inside it
        // is refused.
        ++s_audio_trace_callback_depth;
        slot.subscription.callback(slot.subscription.user_data,
                                   reinterpret_cast<QvRunnerHandle *>(slot.runner), &e);
        --s_audio_trace_callback_depth;
    }
}

}  // namespace

extern "C" {

// The out id is zeroed first, so every failure leaves it 0. The first free slot takes the
// subscription, and the mask is republished.
QvResult qv_runner_subscribe_audio_trace(QvRunnerHandle *runner, const QvAudioTraceSubscription *subscription,
                                         uint64 *out_subscription_id) {
    if (out_subscription_id == nullptr) return QV_RESULT_INVALID_ARGUMENT;
    *out_subscription_id = 0;
    if (runner == nullptr || subscription == nullptr ||
        subscription->struct_size < sizeof(QvAudioTraceSubscription) || subscription->callback == nullptr)
        return QV_RESULT_INVALID_ARGUMENT;
    // Unknown flags and a mask beyond QV_AUDIO_TRACE_MASK_ALL count as unsupported; other
    // malformed fields count as invalid.
    if (subscription->flags != 0) return QV_RESULT_UNSUPPORTED;
    if (subscription->reserved != 0 || subscription->event_mask == 0) return QV_RESULT_INVALID_ARGUMENT;
    if (subscription->event_mask > QV_AUDIO_TRACE_MASK_ALL) return QV_RESULT_UNSUPPORTED;
    for (AudioTraceObserverSlot &slot : s_audio_trace_observers) {
        if (slot.id != 0) continue;
        slot.runner = reinterpret_cast<Snes *>(runner);
        slot.subscription = QvAudioTraceSubscription{};
        slot.subscription.struct_size = sizeof(QvAudioTraceSubscription);
        slot.subscription.callback = subscription->callback;
        slot.subscription.user_data = subscription->user_data;
        slot.subscription.event_mask = subscription->event_mask;
        uint64 id = s_next_audio_trace_observer_id++;
        if (id == 0) {  // the counter wrapped: 0 stays the free mark
            id = 1;
            s_next_audio_trace_observer_id = 2;
        }
        slot.id = id;
        *out_subscription_id = id;
        recompute_audio_trace_mask();
        return QV_RESULT_OK;
    }
    return QV_RESULT_UNAVAILABLE;
}

QvResult qv_runner_unsubscribe_audio_trace(QvRunnerHandle *runner, uint64 subscription_id) {
    if (runner == nullptr || subscription_id == 0) return QV_RESULT_INVALID_ARGUMENT;
    for (AudioTraceObserverSlot &slot : s_audio_trace_observers) {
        // Both id and runner must match, so an id held by another runner is answered with
        // QV_RESULT_UNAVAILABLE.
        if (slot.id != subscription_id || slot.runner != reinterpret_cast<Snes *>(runner)) continue;
        // A zeroed slot has id 0 and is free again.
        slot = AudioTraceObserverSlot{};
        recompute_audio_trace_mask();
        return QV_RESULT_OK;
    }
    return QV_RESULT_UNAVAILABLE;
}

void qv_runner_clear_audio_trace_subscriptions(struct Snes *machine) {
    if (machine == nullptr) return;
    for (AudioTraceObserverSlot &slot : s_audio_trace_observers)
        if (slot.runner == machine) slot = AudioTraceObserverSlot{};
    // The mask is republished even when no slot belonged to the machine.
    recompute_audio_trace_mask();
}

void qv_runner_emit_audio_trace(struct Apu *apu, uint32 type, uint16 opcode_pc, uint8 port, uint8 dsp_address,
                                uint8 value, uint64 cycle_count, uint32 source_address, uint32 frame_counter,
                                const char *function_name) {
    const QvAudioTraceMask bit = audio_trace_mask_for_type(type);
    // The mask test comes before any record is built, so unsubscribed event types cost one check.
    if (bit == 0 || !qv_runner_audio_trace_enabled(bit)) return;
    QvAudioTraceEvent e;
    populate_audio_trace_event(e, apu, type, cycle_count);
    e.port = port;
    e.value = value;
    e.dsp_address = dsp_address;
    e.source_address = source_address;
    e.frame_counter = frame_counter;
    e.function_name = function_name;
    // For opcode events the passed opcode pc replaces both SPC pc fields, and the instruction
    // cycle is reset to 0.
    if (type == QV_AUDIO_TRACE_SPC_OPCODE) {
        e.spc_pc = opcode_pc;
        e.spc_instruction_pc = opcode_pc;
        e.spc_instruction_cycle = 0;
    }
    dispatch_audio_trace_event(apu, e, bit);
}

void qv_runner_emit_audio_key_on(struct Apu *apu, uint8 voice_index, uint8 source_number, uint16 brr_address,
                                 int16 volume_left, int16 volume_right, uint16 pitch) {
    if (!qv_runner_audio_trace_enabled(QV_AUDIO_TRACE_MASK_DSP_KEY_ON)) return;
    QvAudioTraceEvent e;
    // The cycle comes from the APU's clock, or 0 when there is no APU.
    populate_audio_trace_event(e, apu, QV_AUDIO_TRACE_DSP_KEY_ON, apu != nullptr ? apu->cycleClock : 0);
    e.voice_index = voice_index;
    e.voice_source_number = source_number;
    e.voice_brr_address = brr_address;
    e.voice_volume_left = volume_left;
    e.voice_volume_right = volume_right;
    e.voice_pitch = pitch;
    dispatch_audio_trace_event(apu, e, QV_AUDIO_TRACE_MASK_DSP_KEY_ON);
}

void qv_runner_audio_production_begin(void) {
    ++s_audio_production_depth;
}

void qv_runner_audio_production_end(void) {
    // An unmatched end is ignored rather than wrapping the count below zero.
    if (s_audio_production_depth > 0) --s_audio_production_depth;
}

bool qv_runner_audio_query_forbidden(void) {
    return s_audio_production_depth != 0 || s_audio_trace_callback_depth != 0;
}

}  // extern "C"
