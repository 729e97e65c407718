// The runner's reach into the audio processor: the APU state query, the sound CPU's program-counter
// exchange and the S-DSP mixer's settings. The audio side may be running the processor on a thread of its
// own, so every read or change of audio state happens under the APU lock, and nothing is called back
// while it is held.
#include <string.h>

#include "quorvelind/game/apu_sync.h"
#include "quorvelind/runner/mutation.h"
#include "runner/runner_internal.h"
#include "snes/apu.h"
#include "snes/dsp.h"
#include "snes/snes.h"
#include "snes/spc.h"

namespace {

constexpr uint32 kApuRamBytes = sizeof(Apu::ram);
constexpr uint32 kDspRegisterBytes = sizeof(Dsp::regs);
constexpr uint8 kHardwareVoices = DSP_HARDWARE_VOICES;
constexpr uint8 kExtendedVoices = DSP_VOICES - DSP_HARDWARE_VOICES;
constexpr uint32 kMaxExpectedAramBytes = sizeof(QvSpcPcControlRequest::expected_aram);
constexpr uint32 kMaxGainPercent = 100;
constexpr uint32 kMaxUnclassifiedMinimum = 255;
constexpr uint32 kKnownMixFlags = QV_AUDIO_MIX_MUTE_MUSIC | QV_AUDIO_MIX_UNCLASSIFIED_MUSIC_MINIMUM;

Snes *machine_of(QvRunnerHandle *runner) {
    return reinterpret_cast<Snes *>(runner);
}

// The SPC700 status byte: C, Z, I, H, B, P, V, N from bit 0 up.
uint8 spc_status(const Spc &spc) {
    const bool bits[8] = {spc.c, spc.z, spc.i, spc.h, spc.b, spc.p, spc.v, spc.n};
    uint8 status = 0;
    for (int bit = 0; bit < 8; ++bit) status = (uint8)(status | (bits[bit] ? 1u << bit : 0u));
    return status;
}

// Fills the fields of a snapshot that was zeroed and stamped; the caller holds the APU lock.
void fill_snapshot(QvApuStateSnapshot *out, const Snes &snes, const Apu &apu, bool extended_voices) {
    const Spc &spc = *apu.spc;
    const Dsp &dsp = *apu.dsp;
    out->flags = (spc.stopped ? QV_APU_STATE_SPC_STOPPED : 0u) | (dsp.mute ? QV_APU_STATE_DSP_MUTED : 0u) |
                 (dsp.reset ? QV_APU_STATE_DSP_RESET : 0u) |
                 (apu.romReadable ? QV_APU_STATE_BOOT_ROM_READABLE : 0u) |
                 (extended_voices ? QV_APU_STATE_EXTENDED_VOICES : 0u);
    out->lifetime_generation = snes.abiLifetimeGeneration;
    out->load_generation = snes.abiLoadGeneration;
    out->apu_cycles = apu.cycleClock;
    out->dsp_frames_completed = apu.sampleClock;
    out->pcm_write_cursor = dsp.sampleWrite;
    out->pcm_read_cursor = dsp.sampleRead;
    out->apu_ram_bytes_written = kApuRamBytes;
    out->dsp_register_bytes_written = kDspRegisterBytes;
    out->pcm_ring_fill_frames = (uint32)dsp.sampleWrite - (uint32)dsp.sampleRead;
    out->scheduled_port_write_count = apu.portQTail - apu.portQHead;
    out->spc_pc = spc.pc;
    out->spc_instruction_pc = spc.instructionPc;
    out->spc_a = spc.a;
    out->spc_x = spc.x;
    out->spc_y = spc.y;
    out->spc_sp = spc.sp;
    out->spc_psw = spc_status(spc);
    out->spc_instruction_cycle = qv_spc_instruction_cycle(&apu, &spc);
    out->dsp_slot = apu.dspSlot;
    out->current_dsp_address = apu.dspAdr;
    memcpy(out->cpu_to_apu_ports, apu.inPorts, 4);
    memcpy(out->apu_aux_ports, apu.inPorts + 4, 2);
    memcpy(out->apu_to_cpu_ports, apu.outPorts, 4);
    for (int n = 0; n < 3; ++n) {
        out->timer_targets[n] = apu.timer[n].target;
        out->timer_outputs[n] = apu.timer[n].counter;
        if (apu.timer[n].enabled) out->timer_enabled_mask = (uint8)(out->timer_enabled_mask | 1u << n);
    }
    out->hardware_voice_count = kHardwareVoices;
    out->extended_voice_count = extended_voices ? kExtendedVoices : 0;
}

// The expected bytes must lie inside audio RAM: a window may end at its top (address + count = 65,536)
// but never run on at address 0.
bool expected_bytes_inside_audio_ram(const QvSpcPcControlRequest &request) {
    return (uint32)request.expected_aram_address + (uint32)request.expected_aram_count <= kApuRamBytes;
}

bool exchange_request_valid(const QvSpcPcControlRequest &request) {
    if (request.flags != 0 || request.expected_pc_low > request.expected_pc_high) return false;
    if (request.expected_aram_count > kMaxExpectedAramBytes) return false;
    for (uint8 byte : request.reserved8)
        if (byte != 0) return false;
    return expected_bytes_inside_audio_ram(request);
}

bool mix_control_valid(const QvAudioMixControl &control) {
    if (control.flags > kKnownMixFlags || control.reserved != 0) return false;
    if (control.music_gain_percent > kMaxGainPercent || control.sfx_gain_percent > kMaxGainPercent)
        return false;
    if ((control.flags & QV_AUDIO_MIX_UNCLASSIFIED_MUSIC_MINIMUM) != 0)
        return control.unclassified_music_source_min <= kMaxUnclassifiedMinimum;
    return control.unclassified_music_source_min == 0;
}

}  // namespace

extern "C" {

QvResult qv_runner_query_apu_state(QvRunnerHandle *runner, const QvApuStateQuery *query,
                                   QvApuStateSnapshot *snapshot) {
    if (runner == nullptr || query == nullptr || snapshot == nullptr ||
        query->struct_size < sizeof(QvApuStateQuery) || snapshot->struct_size < QV_APU_STATE_SNAPSHOT_EXTENT)
        return QV_RESULT_INVALID_ARGUMENT;
    // Only the extent is written: a caller's record may end there.
    memset(static_cast<void *>(snapshot), 0, QV_APU_STATE_SNAPSHOT_EXTENT);
    snapshot->struct_size = QV_APU_STATE_SNAPSHOT_EXTENT;
    if (query->flags != 0 || query->reserved[0] != 0 || query->reserved[1] != 0 ||
        query->apu_ram == nullptr || query->apu_ram_capacity < kApuRamBytes ||
        query->dsp_registers == nullptr || query->dsp_register_capacity < kDspRegisterBytes)
        return QV_RESULT_INVALID_ARGUMENT;
    // Inside audio production or a trace callback the processor is mid-step on this very thread.
    if (qv_runner_audio_query_forbidden()) return QV_RESULT_BUSY;
    const Snes &snes = *machine_of(runner);
    const Apu *apu = snes.apu;
    if (apu == nullptr || apu->dsp == nullptr || apu->spc == nullptr) return QV_RESULT_UNAVAILABLE;

    RtlApuLock();
    memcpy(query->apu_ram, apu->ram, kApuRamBytes);
    dsp_copyRegisters(apu->dsp, query->dsp_registers);
    fill_snapshot(snapshot, snes, *apu, dsp_extendedVoicesEnabled());
    RtlApuUnlock();
    return QV_RESULT_OK;
}

QvResult qv_runner_compare_exchange_spc_pc(QvRunnerHandle *runner, const QvSpcPcControlRequest *request,
                                           QvSpcPcControlResult *result) {
    if (runner == nullptr || request == nullptr || result == nullptr ||
        request->struct_size < sizeof(QvSpcPcControlRequest) ||
        result->struct_size < sizeof(QvSpcPcControlResult))
        return QV_RESULT_INVALID_ARGUMENT;
    *result = QvSpcPcControlResult{};
    result->struct_size = sizeof(QvSpcPcControlResult);
    if (!exchange_request_valid(*request)) return QV_RESULT_INVALID_ARGUMENT;
    Snes *snes = machine_of(runner);
    Apu *apu = snes->apu;
    if (apu == nullptr || apu->spc == nullptr) return QV_RESULT_UNAVAILABLE;

    RtlApuLock();
    Spc *spc = apu->spc;
    const uint16 observed = spc->pc;
    const bool in_window = observed >= request->expected_pc_low && observed <= request->expected_pc_high;
    if (in_window && memcmp(apu->ram + request->expected_aram_address, request->expected_aram,
                            request->expected_aram_count) == 0) {
        qv_runner_note_mutation(snes);  // before the change, so the runner core sees the state it replaces
        spc->pc = request->replacement_pc;
        result->flags = QV_SPC_PC_CONTROL_REPLACED;
    }
    result->observed_pc = observed;
    result->current_pc = spc->pc;
    RtlApuUnlock();
    return QV_RESULT_OK;
}

QvResult qv_runner_configure_audio_mix(QvRunnerHandle *runner, const QvAudioMixControl *control) {
    if (runner == nullptr || control == nullptr || control->struct_size < sizeof(QvAudioMixControl))
        return QV_RESULT_INVALID_ARGUMENT;
    if (!mix_control_valid(*control)) return QV_RESULT_INVALID_ARGUMENT;
    const Apu *apu = machine_of(runner)->apu;
    if (apu == nullptr || apu->dsp == nullptr) return QV_RESULT_UNAVAILABLE;

    const bool apply_minimum = (control->flags & QV_AUDIO_MIX_UNCLASSIFIED_MUSIC_MINIMUM) != 0;
    RtlApuLock();
    dsp_setBusGains((int)control->music_gain_percent, (int)control->sfx_gain_percent);
    dsp_setMusicBusMuted((control->flags & QV_AUDIO_MIX_MUTE_MUSIC) != 0);
    dsp_setUnclassifiedMusicSourceMinimum(apply_minimum ? (int)control->unclassified_music_source_min : -1);
    RtlApuUnlock();
    return QV_RESULT_OK;
}

}  // extern "C"
