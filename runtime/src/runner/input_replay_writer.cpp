// Input replay writer: turns a header, frames, checkpoints and the footer into the stream's bytes, one
// callback call per record. The object changes only after the callback took the record, so a caller whose
// I/O failed may retry the same call.
#include "runner/input_replay_format.h"

using namespace quorvelind::input_replay;

namespace {

// Each record reaches the callback in one call with its whole byte count. Any answer other than OK
// is passed back to the caller as it is.
QvResult write_exact(const ReplayWriterState &s, const uint8 *bytes, uint32 count) {
    return s.callback(s.user_data, bytes, count);
}

// Loads the state of a writer that may take records; false for anything else.
bool load_open_writer(const QvInputReplayWriter *writer, ReplayWriterState *s) {
    if (!writer) return false;
    *s = load_state<ReplayWriterState>(writer);
    // A writer that was never begun, and so has no callback, fails this test, and so does a
    // finished one. Appends and finish are then refused.
    return s->state == kWriterOpen && s->callback != nullptr;
}

}  // namespace

QvResult qv_input_replay_writer_begin(QvInputReplayWriter *writer, QvInputReplayWriteFunc write,
                                      void *user_data, const QvInputReplayHeader *header) {
    if (!writer || !write || !header) return QV_RESULT_INVALID_ARGUMENT;
    // Only an all-zero object is taken as a fresh writer. A begin that fails stores nothing, so
    // the object stays zero and the same call may be made again.
    if (!zero_bytes(writer, sizeof *writer)) return QV_RESULT_INVALID_ARGUMENT;
    // Flags above kHeaderFlagsMax are refused, which is the same bound the reader applies.
    if (header->struct_size < sizeof(QvInputReplayHeader) || header->flags > kHeaderFlagsMax)
        return QV_RESULT_INVALID_ARGUMENT;
    const uint32 id_length = game_id_length(header->game_id);
    // An id with no zero byte inside its field has length kGameIdBytes and is refused, because the
    // reader needs that terminator.
    if (id_length == kGameIdBytes) return QV_RESULT_INVALID_ARGUMENT;

    // Unflagged digests and whatever follows the game id's zero byte stay zero in the stream.
    uint8 bytes[kHeaderBytes] = {};
    memcpy(bytes, kMagic, sizeof kMagic);
    store_u32(bytes + kHeaderVersionAt, kVersion);
    store_u32(bytes + kHeaderSizeAt, kHeaderBytes);
    store_u32(bytes + kHeaderFlagsAt, header->flags);
    store_u32(bytes + kHeaderButtonWordsAt, kButtonWordsPerFrame);
    store_u64(bytes + kHeaderStartOrdinalAt, header->start_frame_ordinal);
    // The digest is copied only when its flag is set; otherwise the caller's contents of that
    // field never reach the stream.
    if (header->flags & QV_INPUT_REPLAY_HEADER_ROM_DIGEST)
        memcpy(bytes + kHeaderRomDigestAt, header->rom_sha256, kDigestBytes);
    if (header->flags & QV_INPUT_REPLAY_HEADER_INITIAL_STATE_DIGEST)
        memcpy(bytes + kHeaderInitialStateDigestAt, header->initial_state_sha256, kDigestBytes);
    memcpy(bytes + kHeaderGameIdAt, header->game_id, id_length);

    ReplayWriterState s = {};
    s.callback = write;
    s.user_data = user_data;
    const QvResult result = write_exact(s, bytes, kHeaderBytes);
    if (result != QV_RESULT_OK) return result;
    // Frames are expected from the start ordinal on, so a header with start 100 makes the first
    // frame need ordinal 100.
    s.state = kWriterOpen;
    s.start_frame_ordinal = header->start_frame_ordinal;
    s.next_frame_ordinal = header->start_frame_ordinal;
    store_state(writer, s);
    return QV_RESULT_OK;
}

QvResult qv_input_replay_writer_append_frame(QvInputReplayWriter *writer, const QvInputReplayFrame *frame) {
    ReplayWriterState s;
    if (!frame || !load_open_writer(writer, &s)) return QV_RESULT_INVALID_ARGUMENT;
    // Past these the next ordinal, or the count, would wrap.
    if (s.frame_count == kOrdinalMax) return QV_RESULT_INVALID_ARGUMENT;
    if (s.frame_count != 0 && s.last_frame_ordinal == kOrdinalMax) return QV_RESULT_INVALID_ARGUMENT;
    // The frame's flags and reserved fields must be zero. The record's own reserved word stays
    // zero from the buffer's initialiser, as the reader requires.
    if (frame->struct_size < sizeof(QvInputReplayFrame) || frame->flags != 0 || frame->reserved != 0)
        return QV_RESULT_INVALID_ARGUMENT;
    if (frame->packed_buttons[0] > QV_INPUT_REPLAY_BUTTONS_MAX ||
        frame->packed_buttons[1] > QV_INPUT_REPLAY_BUTTONS_MAX)
        return QV_RESULT_INVALID_ARGUMENT;
    // Ordinals must follow on without gaps: after frames 100 and 101 only 102 is accepted, and a
    // skipped or repeated ordinal is refused.
    if (frame->frame_ordinal != s.next_frame_ordinal) return QV_RESULT_INVALID_ARGUMENT;

    uint8 bytes[kFrameBytes] = {};
    memcpy(bytes, kFrameTag, sizeof kFrameTag);
    store_u32(bytes + kRecordLengthAt, kFrameBytes);
    store_u64(bytes + kRecordOrdinalAt, frame->frame_ordinal);
    store_u16(bytes + kFramePort1At, frame->packed_buttons[0]);
    store_u16(bytes + kFramePort2At, frame->packed_buttons[1]);
    const QvResult result = write_exact(s, bytes, kFrameBytes);
    if (result != QV_RESULT_OK) return result;
    s.next_frame_ordinal = frame->frame_ordinal + 1;
    s.frame_count += 1;
    s.last_frame_ordinal = frame->frame_ordinal;
    // Clearing the flag permits one checkpoint after this frame.
    s.checkpoint_done = 0;
    store_state(writer, s);
    return QV_RESULT_OK;
}

QvResult qv_input_replay_writer_append_checkpoint(QvInputReplayWriter *writer,
                                                  const QvInputReplayCheckpoint *checkpoint) {
    ReplayWriterState s;
    if (!checkpoint || !load_open_writer(writer, &s)) return QV_RESULT_INVALID_ARGUMENT;
    // At most one checkpoint per frame; a second one before another frame is refused.
    if (s.checkpoint_done) return QV_RESULT_INVALID_ARGUMENT;
    const uint32 flags = checkpoint->flags;
    // At least one digest flag must be set, and none above kCheckpointFlagsMax.
    if (checkpoint->struct_size < sizeof(QvInputReplayCheckpoint) || flags == 0 ||
        flags > kCheckpointFlagsMax)
        return QV_RESULT_INVALID_ARGUMENT;
    // A checkpoint belongs to the last frame written: after frames 100 to 102 it must carry 102.
    // Before any frame, no checkpoint is accepted.
    if (s.frame_count == 0 || checkpoint->frame_ordinal != s.last_frame_ordinal)
        return QV_RESULT_INVALID_ARGUMENT;
    const bool semantic = (flags & QV_INPUT_REPLAY_CHECKPOINT_SEMANTIC_DIGEST) != 0;
    const bool presentation = (flags & QV_INPUT_REPLAY_CHECKPOINT_PRESENTATION_DIGEST) != 0;
    // A schema version is nonzero exactly when its digest is flagged. Flags with only the semantic
    // bit need a semantic version above 0 and a presentation version of 0.
    if ((checkpoint->semantic_schema_version != 0) != semantic) return QV_RESULT_INVALID_ARGUMENT;
    if ((checkpoint->presentation_schema_version != 0) != presentation) return QV_RESULT_INVALID_ARGUMENT;

    uint8 bytes[kCheckpointBytes] = {};
    memcpy(bytes, kCheckpointTag, sizeof kCheckpointTag);
    store_u32(bytes + kRecordLengthAt, kCheckpointBytes);
    store_u64(bytes + kRecordOrdinalAt, checkpoint->frame_ordinal);
    store_u32(bytes + kCheckpointFlagsAt, flags);
    store_u32(bytes + kCheckpointSemanticVersionAt, checkpoint->semantic_schema_version);
    store_u32(bytes + kCheckpointPresentationVersionAt, checkpoint->presentation_schema_version);
    // Unflagged digests stay zero in the bytes, which is what the reader checks for.
    if (semantic) memcpy(bytes + kCheckpointSemanticDigestAt, checkpoint->semantic_sha256, kDigestBytes);
    if (presentation)
        memcpy(bytes + kCheckpointPresentationDigestAt, checkpoint->presentation_sha256, kDigestBytes);
    const QvResult result = write_exact(s, bytes, kCheckpointBytes);
    if (result != QV_RESULT_OK) return result;
    s.checkpoint_done = 1;
    store_state(writer, s);
    return QV_RESULT_OK;
}

QvResult qv_input_replay_writer_finish(QvInputReplayWriter *writer) {
    ReplayWriterState s;
    // Finish works with no frames as well: the count and last ordinal are then both 0 from the
    // zeroed state set at begin.
    if (!load_open_writer(writer, &s)) return QV_RESULT_INVALID_ARGUMENT;
    uint8 bytes[kFooterBytes] = {};
    memcpy(bytes, kFooterTag, sizeof kFooterTag);
    store_u32(bytes + kRecordLengthAt, kFooterBytes);
    store_u64(bytes + kFooterCountAt, s.frame_count);
    store_u64(bytes + kFooterLastOrdinalAt, s.last_frame_ordinal);
    const QvResult result = write_exact(s, bytes, kFooterBytes);
    if (result != QV_RESULT_OK) return result;
    // Once finished, load_open_writer refuses any further append or finish on this object.
    s.state = kWriterFinished;
    store_state(writer, s);
    return QV_RESULT_OK;
}
