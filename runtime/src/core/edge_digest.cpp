// The execution edge digest: a determinism witness. While open and bound to a machine it turns the runner's
// block, dispatch, frame, interrupt and error events into compact little-endian records, keeps a running
// SHA-256 over the record stream, and writes checkpoint lines with the event counts and the digest so far.
// Two runs that executed alike write the same lines. The stream is never restarted by a checkpoint.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorvelind/game/trace.h"
#include "quorvelind/runner/api.h"
#include "quorvelind/runner/events.h"
#include "support/sha256.h"

namespace {

// Records are hashed in batches; where a batch ends does not change the digest.
constexpr size_t kBufferCapacity = 65536;
// A label record carries its length in 16 bits.
constexpr size_t kLabelLimit = 65535;
constexpr size_t kLabelCacheFirstCapacity = 64;
// The runner table reaches unsubscribe_events (entry 17) from this size on.
constexpr uint32 kRunnerTableWithEvents = offsetof(SnesRunnerApi, unsubscribe_events) + sizeof(void *);
static_assert(kRunnerTableWithEvents == 152);
constexpr QvEventMask kDigestEvents = QV_EVENT_MASK_EXECUTION_BLOCK | QV_EVENT_MASK_DYNAMIC_DISPATCH |
                                      QV_EVENT_MASK_FRAME_BOUNDARY | QV_EVENT_MASK_INTERRUPT |
                                      QV_EVENT_MASK_ERROR;
static_assert(kDigestEvents == 0x383);
// A frame boundary that carries both bits is a frame the host marks for a checkpoint line.
constexpr uint32 kFrameCheckpointFlags = 0x2 | 0x8;
constexpr char kFirstLine[] = "quorvelind-edge-digest v1\n";

FILE *s_file;
Sha256Context s_sha;
uint8 s_buffer[kBufferCapacity];
size_t s_fill;

// The last label pointer seen, and a copy of the last label text recorded: a label is recorded only
// when its text changes, and the pointer spares the text comparison while the label stays the same.
const char *s_label_pointer;
char *s_label_text;
size_t s_label_length;
size_t s_label_capacity;

uint64 s_blocks;
uint64 s_dispatches;
uint64 s_interrupts;
uint64 s_errors;
uint64 s_boundaries;

const SnesRunnerApi *s_api;
QvRunnerHandle *s_handle;
uint64 s_subscription;  // 0: none
bool s_initialized;     // the switch was consulted, or the host asked to open a file
bool s_exit_registered;

// One record, built field by field in little-endian order.
struct Record {
    uint8 bytes[16];
    size_t size = 0;
    void put(uint64 value, size_t width) {
        for (size_t i = 0; i < width; ++i) bytes[size++] = static_cast<uint8>(value >> (8 * i));
    }
};

void hash_buffer() {
    sha256_update(&s_sha, s_buffer, s_fill);
    s_fill = 0;
}

void append(const void *bytes, size_t size) {
    if (s_fill + size > kBufferCapacity) hash_buffer();
    memcpy(s_buffer + s_fill, bytes, size);
    s_fill += size;
}

void checkpoint(const char *kind) {
    if (s_file == nullptr) return;
    hash_buffer();
    // The running context goes on; only a copy is finished.
    Sha256Context finished = s_sha;
    uint8 digest[32];
    sha256_final(&finished, digest);
    char hex[65];
    for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    fprintf(s_file, "%s blocks=%llu dispatches=%llu interrupts=%llu errors=%llu boundaries=%llu sha256=%s\n",
            kind, (unsigned long long)s_blocks, (unsigned long long)s_dispatches,
            (unsigned long long)s_interrupts, (unsigned long long)s_errors, (unsigned long long)s_boundaries,
            hex);
    fflush(s_file);
}

// Makes room for n bytes of label text; false when the cache cannot grow.
bool reserve_label(size_t n) {
    if (n < s_label_capacity) return true;
    size_t capacity = s_label_capacity != 0 ? s_label_capacity : kLabelCacheFirstCapacity;
    while (capacity <= n) capacity *= 2;
    char *grown = static_cast<char *>(realloc(s_label_text, capacity));
    if (grown == nullptr) return false;
    s_label_text = grown;
    s_label_capacity = capacity;
    return true;
}

void note_label(const char *label) {
    if (label == nullptr || label == s_label_pointer) return;
    s_label_pointer = label;
    const size_t n = strnlen(label, kLabelLimit);
    if (n == s_label_length && (n == 0 || memcmp(s_label_text, label, n) == 0)) return;
    if (reserve_label(n)) {
        memcpy(s_label_text, label, n);
        s_label_length = n;
    } else {
        s_label_length = 0;
    }
    Record head;
    head.put('L', 1);
    head.put(n, 2);
    append(head.bytes, head.size);
    append(label, n);
}

void observe(void *, QvRunnerHandle *, const QvRunnerEvent *event) {
    if (event == nullptr || s_file == nullptr) return;
    Record r;
    switch (event->type) {
        case QV_EVENT_EXECUTION_BLOCK:
            note_label(event->label);
            r.put('B', 1);
            r.put(event->pc24, 3);
            r.put(event->cpu_flags & 0xF, 1);
            r.put(event->register_x, 2);
            r.put(event->stack_pointer, 2);
            ++s_blocks;
            break;
        case QV_EVENT_DYNAMIC_DISPATCH:
            note_label(event->label);
            r.put('D', 1);
            r.put(event->pc24, 3);
            r.put(event->source_pc24, 3);
            r.put(event->flags, 1);
            r.put(event->cpu_flags & 0xF, 1);
            r.put(event->register_x, 2);
            r.put(event->stack_pointer, 2);
            ++s_dispatches;
            break;
        case QV_EVENT_FRAME_BOUNDARY:
            r.put('F', 1);
            r.put(event->flags, 1);
            r.put(event->frame_counter, 8);
            ++s_boundaries;
            break;
        case QV_EVENT_INTERRUPT:
            r.put('I', 1);
            r.put(event->interrupt_kind, 1);
            r.put(event->flags, 1);
            r.put(event->interrupt_vector, 2);
            r.put(static_cast<uint32>(event->interrupt_scanline), 4);
            r.put(event->pc24, 3);
            ++s_interrupts;
            break;
        case QV_EVENT_ERROR:
            r.put('E', 1);
            r.put(event->error_code, 4);
            r.put(event->flags, 1);
            r.put(event->pc24, 3);
            r.put(event->source_pc24, 3);
            ++s_errors;
            break;
        default:
            return;
    }
    append(r.bytes, r.size);
    if (event->type == QV_EVENT_FRAME_BOUNDARY &&
        (event->flags & kFrameCheckpointFlags) == kFrameCheckpointFlags) {
        char kind[32];
        snprintf(kind, sizeof kind, "frame=%llu", (unsigned long long)event->frame_counter);
        checkpoint(kind);
    }
}

void subscribe() {
    if (s_file == nullptr || s_api == nullptr || s_handle == nullptr) return;
    QvEventSubscription subscription;
    memset(&subscription, 0, sizeof subscription);
    subscription.struct_size = sizeof subscription;
    subscription.event_mask = kDigestEvents;
    subscription.callback = observe;
    if (s_api->subscribe_events(s_handle, &subscription, &s_subscription) == QV_RESULT_OK) return;
    s_subscription = 0;
    fputs("error subscribe-failed\n", s_file);
    fflush(s_file);
    fputs("[edge-digest] runner event subscription failed\n", stderr);
}

void end_subscription() {
    if (s_subscription != 0 && s_api != nullptr) s_api->unsubscribe_events(s_handle, s_subscription);
    s_subscription = 0;
}

void close_file() {
    if (s_file == nullptr) return;
    checkpoint("final");
    fclose(s_file);
    s_file = nullptr;
}

void close_at_exit() {
    close_file();
}

int open_file(const char *path) {
    FILE *file = fopen(path, "w");
    if (file == nullptr) {
        fprintf(stderr, "[edge-digest] cannot open %s\n", path);
        return 0;
    }
    s_file = file;
    sha256_init(&s_sha);
    s_fill = 0;
    s_label_pointer = nullptr;
    s_label_length = 0;
    s_blocks = s_dispatches = s_interrupts = s_errors = s_boundaries = 0;
    fputs(kFirstLine, file);
    fflush(file);
    if (!s_exit_registered) s_exit_registered = atexit(close_at_exit) == 0;
    return 1;
}

}  // namespace

extern "C" {

int qv_edge_digest_open(const char *path) {
    end_subscription();
    close_file();
    s_initialized = true;
    if (path == nullptr || path[0] == '\0') return 0;
    int opened = open_file(path);
    subscribe();
    return opened;
}

void qv_edge_digest_close() {
    end_subscription();
    close_file();
}

// Machine start-up binds with the new machine (which serves as the runner handle); shut-down unbinds with
// enabled 0. Unbinding leaves the file open, so the next machine's events continue the same stream.
void qv_edge_digest_bind_runner(struct Snes *runner, int enabled) {
    end_subscription();
    if (s_api != nullptr) checkpoint("unbind");
    s_api = nullptr;
    s_handle = nullptr;
    if (enabled == 0 || runner == nullptr) return;
    if (!s_initialized) {
        s_initialized = true;
        const char *path = getenv("QUORVELIND_EDGE_DIGEST");
        if (path != nullptr && path[0] != '\0') open_file(path);
    }
    const SnesRunnerApi *api = qv_runner_get_api(QV_RUNNER_API_ABI_VERSION);
    if (api == nullptr || api->struct_size < kRunnerTableWithEvents ||
        (api->capabilities & QV_RUNNER_CAPABILITY_EVENTS) == 0)
        return;
    s_api = api;
    s_handle = reinterpret_cast<QvRunnerHandle *>(runner);
    subscribe();
}

}  // extern "C"
