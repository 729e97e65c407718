/* Runner events: the one event record, its types, the event mask and the runner core's emitters. */
#ifndef QUORVELIND_RUNNER_EVENTS_H
#define QUORVELIND_RUNNER_EVENTS_H

#include "quorvelind/game/types.h"
#include "quorvelind/runner/base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The event types are numbered from 1, so the type field of a freshly zero-filled record matches
   no member until the builder sets it. */
typedef uint32 QvEventType;
enum {
    QV_EVENT_EXECUTION_BLOCK = 1,
    QV_EVENT_DYNAMIC_DISPATCH = 2,
    QV_EVENT_RECOMP_FUNCTION_ENTER = 3,
    QV_EVENT_RECOMP_FUNCTION_EXIT = 4,
    QV_EVENT_MEMORY_WRITE = 5,
    QV_EVENT_REGISTER_READ = 6,
    QV_EVENT_REGISTER_WRITE = 7,
    QV_EVENT_DMA_BEGIN = 8,
    QV_EVENT_AUDIO_PRODUCED = 9,
    QV_EVENT_FRAME_BOUNDARY = 10,
    QV_EVENT_INTERRUPT = 11,
    QV_EVENT_ERROR = 12
};

/* A mask bit is not computed from the event type number. For example, memory write is type 5 but
   bit 0x8, and frame boundary is type 10 but bit 0x80. Register read and register write (types 6
   and 7) share the one register access bit, and the function enter/exit and audio types have no
   bit defined here. */
typedef uint64 QvEventMask;
#define QV_EVENT_MASK_EXECUTION_BLOCK ((QvEventMask)0x1u)
#define QV_EVENT_MASK_DYNAMIC_DISPATCH ((QvEventMask)0x2u)
#define QV_EVENT_MASK_MEMORY_WRITE ((QvEventMask)0x8u)
#define QV_EVENT_MASK_REGISTER_ACCESS ((QvEventMask)0x10u)
#define QV_EVENT_MASK_DMA_BEGIN ((QvEventMask)0x20u)
#define QV_EVENT_MASK_FRAME_BOUNDARY ((QvEventMask)0x80u)
#define QV_EVENT_MASK_INTERRUPT ((QvEventMask)0x100u)
#define QV_EVENT_MASK_ERROR ((QvEventMask)0x200u)

/* Like the event types, interrupt kinds start at 1, so a zero interrupt_kind in a record names no
   kind. */
typedef uint32 QvInterruptKind;
enum {
    QV_INTERRUPT_NMI = 1,
    QV_INTERRUPT_IRQ = 2,
    QV_INTERRUPT_BRK = 3,
    QV_INTERRUPT_COP = 4,
    QV_INTERRUPT_ABORT = 5,
    QV_INTERRUPT_RESET = 6
};

/* Error codes also start at 1, so zero means no code. */
typedef uint32 QvRunnerErrorCode;
enum {
    QV_RUNNER_ERROR_UNREACHABLE = 1,
    QV_RUNNER_ERROR_UNMAPPED_ROM = 2,
    QV_RUNNER_ERROR_DISPATCH_MISS = 3,
    QV_RUNNER_ERROR_DISPATCH_RECURSION_LIMIT = 4
};

/* This is 16 bits wide so that it fits the two bytes at offset 138, beside audio_channel_count. */
typedef uint16 QvAudioSampleFormat;

/* cpu_flags bits, each set when the CpuState field is non-zero. */
#define QV_EVENT_CPU_FLAG_M 0x1u
/* These bits share the cpu_flags word with the M bit above and can be combined. For example, X and
   emulation together give 0x6. */
#define QV_EVENT_CPU_FLAG_X 0x2u
#define QV_EVENT_CPU_FLAG_EMULATION 0x4u
#define QV_EVENT_CPU_FLAG_HOST_RETURN_VALID 0x8u

/* The one record of every runner event. A component that builds it itself zero-fills it, sets type,
 * frame_counter and its payload, and leaves struct_size and serial at 0 for the runner core. */
typedef struct QvRunnerEvent {
    /* This field is left at 0 by the builder and filled in by the runner core, together with
       serial. */
    uint32 struct_size;
    QvEventType type;
    uint64 serial;
    uint64 frame_counter;
    uint32 flags;
    uint32 cpu_flags;
    uint32 pc24;
    /* The 24-bit address field uses the all-ones 24-bit value as its marker for no source. */
    uint32 source_pc24; /* 0xFFFFFF: none */
    QvMemoryRegion memory_region;
    uint32 address;
    uint32 previous_value;
    uint32 value;
    uint32 width_bytes;
    uint16 register_x;
    uint16 stack_pointer;
    /* This is a pointer, so the offsets fixed below (label at 64, total size 144) hold only where
       pointers take 8 bytes. */
    const char *label;
    uint32 dma_a_address24;
    uint32 dma_transfer_bytes;
    uint16 dma_table_address;
    uint8 dma_channel;
    uint8 dma_mode;
    uint8 dma_b_address;
    uint8 dma_indirect_bank;
    uint8 reserved8[2];
    QvInterruptKind interrupt_kind;
    int32 interrupt_scanline;
    QvRunnerErrorCode error_code;
    uint16 interrupt_vector;
    uint16 reserved16;
    uint32 reserved32;
    /* The 64-bit field needs 8-byte alignment, so it starts at 112 rather than right after
       reserved32 at 104+4=108. */
    uint64 audio_frame_offset;
    const int16 *audio_samples;
    uint32 audio_frame_count;
    uint32 audio_sample_rate;
    uint16 audio_channel_count;
    QvAudioSampleFormat audio_sample_format;
    /* This last field ends the record at 140+4=144 bytes, which is the size the first assert
       fixes. */
    uint32 reserved_audio;
} QvRunnerEvent;

/* These asserts stop the build if any field moves or the size changes, since the record is passed
   across the runner ABI by its layout. */
QV_STATIC_ASSERT(sizeof(QvRunnerEvent) == 144, "QvRunnerEvent size");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, type) == 4, "QvRunnerEvent.type");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, serial) == 8, "QvRunnerEvent.serial");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, frame_counter) == 16, "QvRunnerEvent.frame_counter");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, flags) == 24, "QvRunnerEvent.flags");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, cpu_flags) == 28, "QvRunnerEvent.cpu_flags");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, pc24) == 32, "QvRunnerEvent.pc24");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, source_pc24) == 36, "QvRunnerEvent.source_pc24");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, memory_region) == 40, "QvRunnerEvent.memory_region");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, address) == 44, "QvRunnerEvent.address");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, previous_value) == 48, "QvRunnerEvent.previous_value");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, value) == 52, "QvRunnerEvent.value");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, width_bytes) == 56, "QvRunnerEvent.width_bytes");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, register_x) == 60, "QvRunnerEvent.register_x");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, stack_pointer) == 62, "QvRunnerEvent.stack_pointer");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, label) == 64, "QvRunnerEvent.label");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, dma_a_address24) == 72, "QvRunnerEvent.dma_a_address24");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, dma_transfer_bytes) == 76, "QvRunnerEvent.dma_transfer_bytes");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, dma_table_address) == 80, "QvRunnerEvent.dma_table_address");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, dma_channel) == 82, "QvRunnerEvent.dma_channel");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, dma_mode) == 83, "QvRunnerEvent.dma_mode");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, dma_b_address) == 84, "QvRunnerEvent.dma_b_address");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, dma_indirect_bank) == 85, "QvRunnerEvent.dma_indirect_bank");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, reserved8) == 86, "QvRunnerEvent.reserved8");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, interrupt_kind) == 88, "QvRunnerEvent.interrupt_kind");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, interrupt_scanline) == 92, "QvRunnerEvent.interrupt_scanline");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, error_code) == 96, "QvRunnerEvent.error_code");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, interrupt_vector) == 100, "QvRunnerEvent.interrupt_vector");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, reserved16) == 102, "QvRunnerEvent.reserved16");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, reserved32) == 104, "QvRunnerEvent.reserved32");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, audio_frame_offset) == 112, "QvRunnerEvent.audio_frame_offset");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, audio_samples) == 120, "QvRunnerEvent.audio_samples");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, audio_frame_count) == 128, "QvRunnerEvent.audio_frame_count");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, audio_sample_rate) == 132, "QvRunnerEvent.audio_sample_rate");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, audio_channel_count) == 136, "QvRunnerEvent.audio_channel_count");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, audio_sample_format) == 138, "QvRunnerEvent.audio_sample_format");
QV_STATIC_ASSERT(offsetof(QvRunnerEvent, reserved_audio) == 140, "QvRunnerEvent.reserved_audio");

/* The callback receives the record as const, so a subscriber reads the event but cannot change the
   record it was handed. */
typedef void (*QvRunnerEventCallback)(void *user_data, QvRunnerHandle *runner, const QvRunnerEvent *event);

/* A subscription to runner events (runner table entry subscribe_events). */
typedef struct QvEventSubscription {
    /* Subscription records carry their own size, as every other record in these headers does. */
    uint32 struct_size;
    uint32 flags;
    /* This field holds QV_EVENT_MASK_* bits, and the OR of the masks of live subscriptions feeds
       g_qv_runner_event_mask. */
    QvEventMask event_mask;
    /* This is a pair of PC bounds, first and last, beside a pair of address bounds within
       memory_region. */
    uint32 pc_first;
    uint32 pc_last;
    QvMemoryRegion memory_region;
    uint32 address_first;
    uint32 address_last;
    /* The callback is the function given each event, and user_data is passed back to it unchanged
       as its first argument. */
    QvRunnerEventCallback callback;
    void *user_data;
} QvEventSubscription;

/* The four 32-bit fields from 16 to 31 keep address_last at 32 and place callback on the 8-byte
   boundary at 40. */
QV_STATIC_ASSERT(sizeof(QvEventSubscription) == 56, "QvEventSubscription size");
QV_STATIC_ASSERT(offsetof(QvEventSubscription, event_mask) == 8, "QvEventSubscription.event_mask");
QV_STATIC_ASSERT(offsetof(QvEventSubscription, pc_first) == 16, "QvEventSubscription.pc_first");
QV_STATIC_ASSERT(offsetof(QvEventSubscription, address_last) == 32, "QvEventSubscription.address_last");
QV_STATIC_ASSERT(offsetof(QvEventSubscription, callback) == 40, "QvEventSubscription.callback");
QV_STATIC_ASSERT(offsetof(QvEventSubscription, user_data) == 48, "QvEventSubscription.user_data");

/* The bits that some live subscription wants; owned by the runner core. Every emitter tests its bit
 * before it builds or reports anything. */
extern QvEventMask g_qv_runner_event_mask;

/* Emitters of the runner core. qv_runner_emit_event takes a record the caller built; the others build
 * the record from their arguments. */
void qv_runner_emit_event(struct Snes *machine, QvEventMask mask_bit, const QvRunnerEvent *event);
/* This emitter reports a memory write by region and offset, with both the old and the new value
   and the width of the access. */
void qv_runner_emit_memory_write(struct Snes *machine, QvMemoryRegion region, uint32 offset, uint32 previous,
                                 uint32 value, uint32 width);
/* A single emitter serves register reads and writes, with the write flag choosing between them;
   both go under the one QV_EVENT_MASK_REGISTER_ACCESS bit. */
void qv_runner_emit_register_access(struct Snes *machine, bool write, uint32 address, uint32 value,
                                    uint32 width);
/* This emitter takes a frame boundary's flags and label; the frame number is not passed in. */
void qv_runner_emit_frame_boundary(struct Snes *machine, uint32 flags, const char *label);
/* This emitter carries the interrupt's kind, the pc24 where it was taken, its vector and scanline,
   and a label. */
void qv_runner_emit_interrupt(struct Snes *machine, QvInterruptKind kind, uint32 flags, uint32 pc24,
                              uint16 vector, int32 scanline, const char *label);
/* Errors carry both a pc24 and a source_pc24, and the record's rule for source_pc24 applies:
   0xFFFFFF means none. */
void qv_runner_emit_error(struct Snes *machine, QvRunnerErrorCode code, uint32 flags, uint32 pc24,
                          uint32 source_pc24, const char *label);

#ifdef __cplusplus
}
#endif

#endif
