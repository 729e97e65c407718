// The semantic state digest: one SHA-256 over a fixed serialisation of the machine's meaningful state (the
// frame counter, the recompiled CPU's registers, both pads, then the main and the audio state as the
// emulation core writes them). Equal states give equal digests, so runs can be compared and replay streams
// checkpointed. Nothing is kept between calls.
#include <string.h>

#include "quorvelind/game/apu_sync.h"
#include "quorvelind/runner/api.h"
#include "quorvelind/runner/determinism.h"
#include "runner/runner_internal.h"
#include "snes/semantic_state.h"
#include "snes/snes.h"
#include "support/sha256.h"

namespace {

// The domain string keeps its "v3" while the schema number that follows it says 4: stored digests depend
// on both as they are.
constexpr char kDomain[] = "quorvelind-semantic-state-v3";
constexpr uint8 kCpuBlockTag[4] = {'c', 'p', 'u', '2'};

bool sha_write(void *context, const uint8 *bytes, size_t count) {
    if (context == nullptr || (bytes == nullptr && count != 0)) return false;
    sha256_update(static_cast<Sha256Context *>(context), bytes, count);
    return true;
}

void snes_semantic_write_bytes(SnesSemanticWriter *writer, const uint8 *bytes, size_t count) {
    if (writer->failed || writer->write == nullptr || !writer->write(writer->context, bytes, count))
        writer->failed = true;
}

template <typename T>
void write_le(SnesSemanticWriter *writer, T value) {
    uint8 bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = (uint8)((uint64)value >> (8 * i));
    snes_semantic_write_bytes(writer, bytes, sizeof bytes);
}

void snes_semantic_write_u8(SnesSemanticWriter *writer, uint8 value) {
    write_le(writer, value);
}

void snes_semantic_write_u16(SnesSemanticWriter *writer, uint16 value) {
    write_le(writer, value);
}

void snes_semantic_write_u32(SnesSemanticWriter *writer, uint32 value) {
    write_le(writer, value);
}

void snes_semantic_write_u64(SnesSemanticWriter *writer, uint64 value) {
    write_le(writer, value);
}

// The snapshot's lifetime generation and reserved byte are not part of the state.
void write_cpu_v2(SnesSemanticWriter *writer, const QvCpuStateSnapshot &cpu) {
    snes_semantic_write_bytes(writer, kCpuBlockTag, sizeof kCpuBlockTag);
    snes_semantic_write_u32(writer, cpu.flags);
    snes_semantic_write_u64(writer, cpu.frame_counter);
    snes_semantic_write_u32(writer, cpu.execution_pc24);
    const uint16 words[5] = {cpu.a, cpu.x, cpu.y, cpu.s, cpu.d};
    for (uint16 word : words) snes_semantic_write_u16(writer, word);
    const uint8 bytes[3] = {cpu.db, cpu.pb, cpu.p};
    for (uint8 byte : bytes) snes_semantic_write_u8(writer, byte);
}

// Writes every byte of the digest's stream into the hash; false when a writer failed on the way.
bool hash_state(Sha256Context *sha, const Snes &snes, const QvCpuStateSnapshot &cpu) {
    const uint8 schema[4] = {QV_SEMANTIC_DIGEST_SCHEMA_VERSION, 0, 0, 0};
    sha256_update(sha, reinterpret_cast<const uint8 *>(kDomain), sizeof kDomain - 1);
    sha256_update(sha, schema, sizeof schema);

    SnesSemanticWriter writer = {sha_write, sha, false};
    snes_semantic_write_u64(&writer, snes.abiFrameCounter);
    write_cpu_v2(&writer, cpu);
    snes_semantic_write_u16(&writer, snes.input1_currentState);
    snes_semantic_write_u16(&writer, snes.input2_currentState);
    snes_write_semantic_main_state_v3(&snes, &writer);
    RtlApuLock();
    snes_write_semantic_apu_state_v2(&snes, &writer);
    RtlApuUnlock();
    return !writer.failed;
}

// A refused request still tells the caller which lifetime, at which frame, answered it.
void stamp_machine(QvSemanticDigestResult *result, const Snes &snes) {
    result->lifetime_generation = snes.abiLifetimeGeneration;
    result->frame_counter = snes.abiFrameCounter;
}

}  // namespace

extern "C" {

QvResult qv_runner_query_semantic_digest(QvRunnerHandle *runner, const QvSemanticDigestRequest *request,
                                         QvSemanticDigestResult *result) {
    if (runner == nullptr || request == nullptr || result == nullptr ||
        request->struct_size < sizeof(QvSemanticDigestRequest) ||
        result->struct_size < sizeof(QvSemanticDigestResult) || request->flags != 0 || request->reserved != 0)
        return QV_RESULT_INVALID_ARGUMENT;
    Snes *snes = reinterpret_cast<Snes *>(runner);
    *result = QvSemanticDigestResult{};
    result->struct_size = sizeof(QvSemanticDigestResult);
    stamp_machine(result, *snes);
    const uint64 generation = request->lifetime_generation;
    if (generation != snes->abiLifetimeGeneration) return QV_RESULT_STALE_VIEW;
    if (qv_runner_audio_query_forbidden()) return QV_RESULT_BUSY;

    QvCpuStateSnapshot cpu;
    memset(&cpu, 0, sizeof cpu);
    cpu.struct_size = sizeof cpu;
    const QvResult cpu_result = qv_runner_query_cpu_state_snapshot(snes, &cpu);
    if (cpu_result != QV_RESULT_OK) return cpu_result;
    if (snes->abiLifetimeGeneration != generation) {
        stamp_machine(result, *snes);
        return QV_RESULT_STALE_VIEW;
    }

    Sha256Context sha;
    sha256_init(&sha);
    if (!hash_state(&sha, *snes, cpu)) return QV_RESULT_UNAVAILABLE;
    // A lifetime that began while the state was being written would leave a digest of two machines
    // under the old generation's name.
    if (snes->abiLifetimeGeneration != generation) {
        stamp_machine(result, *snes);
        return QV_RESULT_STALE_VIEW;
    }
    sha256_final(&sha, result->sha256);
    result->schema_version = QV_SEMANTIC_DIGEST_SCHEMA_VERSION;
    return QV_RESULT_OK;
}

}  // extern "C"
