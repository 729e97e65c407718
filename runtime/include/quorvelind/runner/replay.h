/* Input replay streams: the controller input of a run, frame by frame, with optional checkpoints of the
 * machine's digests, as a strict little-endian byte stream. The writer and the reader do no I/O themselves:
 * every byte passes through a callback of the caller, and each keeps its whole state in a 64-byte object
 * that the caller owns and zero-fills before begin (zero-fill it again to start over). */
#ifndef QUORVELIND_RUNNER_REPLAY_H
#define QUORVELIND_RUNNER_REPLAY_H

#include "quorvelind/game/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Header flags. */
#define QV_INPUT_REPLAY_HEADER_ROM_DIGEST 0x1u
#define QV_INPUT_REPLAY_HEADER_INITIAL_STATE_DIGEST 0x2u

/* Checkpoint flags; a checkpoint carries at least one digest. */
#define QV_INPUT_REPLAY_CHECKPOINT_SEMANTIC_DIGEST 0x1u
#define QV_INPUT_REPLAY_CHECKPOINT_PRESENTATION_DIGEST 0x2u

/* The highest value of a packed button word: 12 buttons. */
#define QV_INPUT_REPLAY_BUTTONS_MAX 0x0FFFu

typedef struct QvInputReplayHeader {
    uint32 struct_size;
    uint32 flags; /* QV_INPUT_REPLAY_HEADER_* */
    uint64 start_frame_ordinal;
    uint8 rom_sha256[32];           /* zeros unless the ROM digest flag is set */
    uint8 initial_state_sha256[32]; /* zeros unless the initial-state digest flag is set */
    char game_id[32];               /* text ending in a zero byte within the field */
} QvInputReplayHeader;

QV_STATIC_ASSERT(sizeof(QvInputReplayHeader) == 112, "QvInputReplayHeader size");
QV_STATIC_ASSERT(offsetof(QvInputReplayHeader, flags) == 4, "QvInputReplayHeader.flags");
QV_STATIC_ASSERT(offsetof(QvInputReplayHeader, start_frame_ordinal) == 8,
                 "QvInputReplayHeader.start_frame_ordinal");
QV_STATIC_ASSERT(offsetof(QvInputReplayHeader, rom_sha256) == 16, "QvInputReplayHeader.rom_sha256");
QV_STATIC_ASSERT(offsetof(QvInputReplayHeader, initial_state_sha256) == 48,
                 "QvInputReplayHeader.initial_state_sha256");
QV_STATIC_ASSERT(offsetof(QvInputReplayHeader, game_id) == 80, "QvInputReplayHeader.game_id");

typedef struct QvInputReplayFrame {
    uint32 struct_size;
    uint32 flags; /* 0 */
    uint64 frame_ordinal;
    uint16 packed_buttons[2]; /* ports 1 and 2 in the runner's packed layout, at most 0x0FFF each */
    uint32 reserved;          /* 0 */
} QvInputReplayFrame;

QV_STATIC_ASSERT(sizeof(QvInputReplayFrame) == 24, "QvInputReplayFrame size");
QV_STATIC_ASSERT(offsetof(QvInputReplayFrame, flags) == 4, "QvInputReplayFrame.flags");
QV_STATIC_ASSERT(offsetof(QvInputReplayFrame, frame_ordinal) == 8, "QvInputReplayFrame.frame_ordinal");
QV_STATIC_ASSERT(offsetof(QvInputReplayFrame, packed_buttons) == 16, "QvInputReplayFrame.packed_buttons");
QV_STATIC_ASSERT(offsetof(QvInputReplayFrame, reserved) == 20, "QvInputReplayFrame.reserved");

/* The digests of the frame just recorded. The stream keeps their form (which are present, with a non-zero
 * schema version exactly when present), never their value. */
typedef struct QvInputReplayCheckpoint {
    uint32 struct_size;
    uint32 flags; /* QV_INPUT_REPLAY_CHECKPOINT_*, 1 to 3 */
    uint64 frame_ordinal;
    uint32 semantic_schema_version;
    uint32 presentation_schema_version;
    uint8 semantic_sha256[32];
    uint8 presentation_sha256[32];
} QvInputReplayCheckpoint;

QV_STATIC_ASSERT(sizeof(QvInputReplayCheckpoint) == 88, "QvInputReplayCheckpoint size");
QV_STATIC_ASSERT(offsetof(QvInputReplayCheckpoint, flags) == 4, "QvInputReplayCheckpoint.flags");
QV_STATIC_ASSERT(offsetof(QvInputReplayCheckpoint, frame_ordinal) == 8,
                 "QvInputReplayCheckpoint.frame_ordinal");
QV_STATIC_ASSERT(offsetof(QvInputReplayCheckpoint, semantic_schema_version) == 16,
                 "QvInputReplayCheckpoint.semantic_schema_version");
QV_STATIC_ASSERT(offsetof(QvInputReplayCheckpoint, presentation_schema_version) == 20,
                 "QvInputReplayCheckpoint.presentation_schema_version");
QV_STATIC_ASSERT(offsetof(QvInputReplayCheckpoint, semantic_sha256) == 24,
                 "QvInputReplayCheckpoint.semantic_sha256");
QV_STATIC_ASSERT(offsetof(QvInputReplayCheckpoint, presentation_sha256) == 56,
                 "QvInputReplayCheckpoint.presentation_sha256");

typedef uint32 QvInputReplayRecordType;
enum { QV_INPUT_REPLAY_RECORD_FRAME = 1, QV_INPUT_REPLAY_RECORD_CHECKPOINT = 2 };

/* One record handed out by the reader; the member that type does not name is all zero. */
typedef struct QvInputReplayRecord {
    uint32 struct_size;
    QvInputReplayRecordType type;
    QvInputReplayFrame frame;
    QvInputReplayCheckpoint checkpoint;
} QvInputReplayRecord;

QV_STATIC_ASSERT(sizeof(QvInputReplayRecord) == 120, "QvInputReplayRecord size");
QV_STATIC_ASSERT(offsetof(QvInputReplayRecord, type) == 4, "QvInputReplayRecord.type");
QV_STATIC_ASSERT(offsetof(QvInputReplayRecord, frame) == 8, "QvInputReplayRecord.frame");
QV_STATIC_ASSERT(offsetof(QvInputReplayRecord, checkpoint) == 32, "QvInputReplayRecord.checkpoint");

/* Opaque state objects; zero-filled by the caller before begin. */
typedef struct QvInputReplayWriter {
    uint64 opaque[8];
} QvInputReplayWriter;
typedef struct QvInputReplayReader {
    uint64 opaque[8];
} QvInputReplayReader;

QV_STATIC_ASSERT(sizeof(QvInputReplayWriter) == 64, "QvInputReplayWriter size");
QV_STATIC_ASSERT(sizeof(QvInputReplayReader) == 64, "QvInputReplayReader size");

/* A write answers QV_RESULT_OK once it has taken all count bytes. A read answers QV_RESULT_OK once it has
 * filled exactly count bytes and QV_RESULT_UNAVAILABLE when the data has ended. Any other answer is an
 * error of the caller's I/O, which the stream passes back. Each record part arrives in one call. */
typedef QvResult (*QvInputReplayWriteFunc)(void *user_data, const uint8 *bytes, uint32 count);
typedef QvResult (*QvInputReplayReadFunc)(void *user_data, uint8 *bytes, uint32 count);

/* Writer. Every refusal is QV_RESULT_INVALID_ARGUMENT and changes nothing; a write callback's error is
 * answered unchanged and leaves the writer as it was, so the call may be retried. Frames carry
 * consecutive ordinals from the header's start ordinal; a checkpoint names the frame just appended. */
QvResult qv_input_replay_writer_begin(QvInputReplayWriter *writer, QvInputReplayWriteFunc write,
                                      void *user_data, const QvInputReplayHeader *header);
QvResult qv_input_replay_writer_append_frame(QvInputReplayWriter *writer, const QvInputReplayFrame *frame);
QvResult qv_input_replay_writer_append_checkpoint(QvInputReplayWriter *writer,
                                                  const QvInputReplayCheckpoint *checkpoint);
QvResult qv_input_replay_writer_finish(QvInputReplayWriter *writer);

/* Reader. begin fills *out (112 bytes) only for a header it accepts; an end of data inside the header is
 * QV_RESULT_INVALID_ARGUMENT. next answers QV_RESULT_OK with a record (120 bytes of *out written) or
 * QV_RESULT_UNAVAILABLE at the clean end of the stream, and from then on. A stream that breaks the format
 * or ends early fails the reader with QV_RESULT_INVALID_ARGUMENT, and every later call is refused the same
 * way. A read callback's other errors are answered unchanged with the reader as it was; a record head it
 * already delivered is not asked for again. */
QvResult qv_input_replay_reader_begin(QvInputReplayReader *reader, QvInputReplayReadFunc read,
                                      void *user_data, QvInputReplayHeader *out);
QvResult qv_input_replay_reader_next(QvInputReplayReader *reader, QvInputReplayRecord *out);

#ifdef __cplusplus
}
#endif

#endif
