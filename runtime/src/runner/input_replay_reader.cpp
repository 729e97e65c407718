// Input replay reader: turns a stream back into records and refuses anything that does not follow the
// format exactly. The stream is outside input: every length is checked before it sizes a read, and a
// refusal fails the reader for good, so no later call can resynchronise on a broken stream.
#include "runner/input_replay_format.h"

using namespace quorvelind::input_replay;

namespace {

// Hands back the callback's answer unchanged. Callers take OK to mean all count bytes are in
// place, and UNAVAILABLE to mean the stream has ended.
QvResult read_exact(const ReplayReaderState &s, uint8 *bytes, uint32 count) {
    return s.callback(s.user_data, bytes, count);
}

// The failed state is stored, so every later next call answers INVALID_ARGUMENT whatever the
// stream still holds.
QvResult fail_reader(QvInputReplayReader *reader, ReplayReaderState &s) {
    s.state = kReaderFailed;
    store_state(reader, s);
    return QV_RESULT_INVALID_ARGUMENT;
}

// Finished is a final state. Later next calls keep answering UNAVAILABLE rather than an error, so
// a caller may go on asking after the end.
QvResult finish_reader(QvInputReplayReader *reader, ReplayReaderState &s) {
    s.state = kReaderFinished;
    store_state(reader, s);
    return QV_RESULT_UNAVAILABLE;
}

// After the footer the data must end: one byte is asked for, and only its absence is a clean end. Other
// answers of the callback leave the reader waiting for the footer's end.
QvResult probe_end(QvInputReplayReader *reader, ReplayReaderState &s) {
    uint8 extra;
    const QvResult result = read_exact(s, &extra, 1);
    if (result == QV_RESULT_UNAVAILABLE) return finish_reader(reader, s);
    // A byte after the footer is trailing data, and the format refuses it.
    if (result == QV_RESULT_OK) return fail_reader(reader, s);
    return result;
}

// The buffer must hold a whole header of kHeaderBytes.
bool header_is_valid(const uint8 *h) {
    const uint32 flags = load_u32(h + kHeaderFlagsAt);
    // Magic, version, size field and button words must match the constants exactly, and flags may
    // not exceed kHeaderFlagsMax.
    if (memcmp(h, kMagic, sizeof kMagic) != 0 || load_u32(h + kHeaderVersionAt) != kVersion ||
        load_u32(h + kHeaderSizeAt) != kHeaderBytes || flags > kHeaderFlagsMax ||
        load_u32(h + kHeaderButtonWordsAt) != kButtonWordsPerFrame)
        return false;
    const char *game_id = reinterpret_cast<const char *>(h + kHeaderGameIdAt);
    const uint32 id_length = game_id_length(game_id);
    // The game id must end with a zero byte inside its field, and every byte after that must be
    // zero. For an id of length 2, bytes 2 through kGameIdBytes - 1 must all be zero. A field with
    // no zero byte gives a length equal to the field size and is refused.
    if (id_length == kGameIdBytes || !zero_bytes(game_id + id_length, kGameIdBytes - id_length)) return false;
    // A digest whose flag is clear must be all zero, which is how the writer leaves it.
    if (!(flags & QV_INPUT_REPLAY_HEADER_ROM_DIGEST) && !zero_bytes(h + kHeaderRomDigestAt, kDigestBytes))
        return false;
    if (!(flags & QV_INPUT_REPLAY_HEADER_INITIAL_STATE_DIGEST) &&
        !zero_bytes(h + kHeaderInitialStateDigestAt, kDigestBytes))
        return false;
    return true;
}

QvResult take_frame(QvInputReplayReader *reader, ReplayReaderState &s, const uint8 *r,
                    QvInputReplayRecord *out) {
    // If the count is already kOrdinalMax, or the last ordinal is, the count or the next expected
    // ordinal would wrap. Such a frame is refused before its bytes are looked at.
    if (s.frame_count == kOrdinalMax) return fail_reader(reader, s);
    if (s.frame_count != 0 && s.last_frame_ordinal == kOrdinalMax) return fail_reader(reader, s);
    const uint64 ordinal = load_u64(r + kRecordOrdinalAt);
    const uint16 port1 = load_u16(r + kFramePort1At);
    const uint16 port2 = load_u16(r + kFramePort2At);
    // Frames must run on without gaps from the header's start ordinal: with start 100 the first
    // frame must say 100 and the next 101. The reserved word must be zero, and each port's buttons
    // must be within QV_INPUT_REPLAY_BUTTONS_MAX.
    if (ordinal != s.next_frame_ordinal || load_u32(r + kFrameReservedAt) != 0 ||
        port1 > QV_INPUT_REPLAY_BUTTONS_MAX || port2 > QV_INPUT_REPLAY_BUTTONS_MAX)
        return fail_reader(reader, s);
    out->type = QV_INPUT_REPLAY_RECORD_FRAME;
    out->frame.struct_size = sizeof(QvInputReplayFrame);
    out->frame.frame_ordinal = ordinal;
    out->frame.packed_buttons[0] = port1;
    out->frame.packed_buttons[1] = port2;
    s.next_frame_ordinal = ordinal + 1;
    s.frame_count += 1;
    s.last_frame_ordinal = ordinal;
    // Clearing the flag allows one checkpoint for this new frame.
    s.checkpoint_done = 0;
    store_state(reader, s);
    return QV_RESULT_OK;
}

QvResult take_checkpoint(QvInputReplayReader *reader, ReplayReaderState &s, const uint8 *r,
                         QvInputReplayRecord *out) {
    // A checkpoint needs a frame before it and may follow each frame at most once, so frame,
    // checkpoint, checkpoint is refused.
    if (s.frame_count == 0 || s.checkpoint_done) return fail_reader(reader, s);
    const uint64 ordinal = load_u64(r + kRecordOrdinalAt);
    const uint32 flags = load_u32(r + kCheckpointFlagsAt);
    const uint32 semantic_version = load_u32(r + kCheckpointSemanticVersionAt);
    const uint32 presentation_version = load_u32(r + kCheckpointPresentationVersionAt);
    const bool semantic = (flags & QV_INPUT_REPLAY_CHECKPOINT_SEMANTIC_DIGEST) != 0;
    const bool presentation = (flags & QV_INPUT_REPLAY_CHECKPOINT_PRESENTATION_DIGEST) != 0;
    // The checkpoint must name the last frame read, set at least one flag and none above the
    // maximum, and keep its reserved word zero. It must carry a nonzero schema version exactly for
    // each digest its flags set.
    if (ordinal != s.last_frame_ordinal || flags == 0 || flags > kCheckpointFlagsMax ||
        load_u32(r + kCheckpointReservedAt) != 0 || (semantic_version != 0) != semantic ||
        (presentation_version != 0) != presentation)
        return fail_reader(reader, s);
    // An unflagged digest must be all zero, so the unconditional copies below hand out zeros for
    // it.
    if ((!semantic && !zero_bytes(r + kCheckpointSemanticDigestAt, kDigestBytes)) ||
        (!presentation && !zero_bytes(r + kCheckpointPresentationDigestAt, kDigestBytes)))
        return fail_reader(reader, s);
    out->type = QV_INPUT_REPLAY_RECORD_CHECKPOINT;
    QvInputReplayCheckpoint &c = out->checkpoint;
    c.struct_size = sizeof(QvInputReplayCheckpoint);
    c.flags = flags;
    c.frame_ordinal = ordinal;
    c.semantic_schema_version = semantic_version;
    c.presentation_schema_version = presentation_version;
    memcpy(c.semantic_sha256, r + kCheckpointSemanticDigestAt, kDigestBytes);
    memcpy(c.presentation_sha256, r + kCheckpointPresentationDigestAt, kDigestBytes);
    s.checkpoint_done = 1;
    store_state(reader, s);
    return QV_RESULT_OK;
}

// The footer must agree with what was read: after frames 100, 101 and 102 it must say count 3 and
// last ordinal 102.
QvResult take_footer(QvInputReplayReader *reader, ReplayReaderState &s, const uint8 *r) {
    // Without frames the last ordinal stayed 0, which is what the footer must say then.
    if (load_u64(r + kFooterCountAt) != s.frame_count ||
        load_u64(r + kFooterLastOrdinalAt) != s.last_frame_ordinal || load_u64(r + kFooterReservedAt) != 0)
        return fail_reader(reader, s);
    // FooterPending is stored before the end probe. If the callback then answers with some other
    // error, the next call resumes with the probe instead of reading a record.
    s.state = kReaderFooterPending;
    store_state(reader, s);
    return probe_end(reader, s);
}

}  // namespace

QvResult qv_input_replay_reader_begin(QvInputReplayReader *reader, QvInputReplayReadFunc read,
                                      void *user_data, QvInputReplayHeader *out) {
    if (!reader || !read || !out) return QV_RESULT_INVALID_ARGUMENT;
    // Only an all-zero object is taken as a fresh reader.
    if (!zero_bytes(reader, sizeof *reader)) return QV_RESULT_INVALID_ARGUMENT;
    if (out->struct_size < sizeof(QvInputReplayHeader)) return QV_RESULT_INVALID_ARGUMENT;

    ReplayReaderState s = {};
    s.callback = read;
    s.user_data = user_data;
    uint8 h[kHeaderBytes];
    // Every refusal before the store leaves the reader object all zero, so begin may be called on
    // it again.
    const QvResult result = read_exact(s, h, kHeaderBytes);
    if (result == QV_RESULT_UNAVAILABLE) return QV_RESULT_INVALID_ARGUMENT;  // no whole header
    if (result != QV_RESULT_OK) return result;
    if (!header_is_valid(h)) return QV_RESULT_INVALID_ARGUMENT;

    const uint64 start = load_u64(h + kHeaderStartOrdinalAt);
    out->struct_size = sizeof(QvInputReplayHeader);
    out->flags = load_u32(h + kHeaderFlagsAt);
    out->start_frame_ordinal = start;
    memcpy(out->rom_sha256, h + kHeaderRomDigestAt, kDigestBytes);
    memcpy(out->initial_state_sha256, h + kHeaderInitialStateDigestAt, kDigestBytes);
    memcpy(out->game_id, h + kHeaderGameIdAt, kGameIdBytes);
    // Frames are expected from the header's start ordinal onward.
    s.state = kReaderOpen;
    s.start_frame_ordinal = start;
    s.next_frame_ordinal = start;
    store_state(reader, s);
    return QV_RESULT_OK;
}

QvResult qv_input_replay_reader_next(QvInputReplayReader *reader, QvInputReplayRecord *out) {
    if (!reader || !out || out->struct_size < sizeof(QvInputReplayRecord)) return QV_RESULT_INVALID_ARGUMENT;
    ReplayReaderState s = load_state<ReplayReaderState>(reader);
    // After a clean end the answer is UNAVAILABLE every time, and the callback is not called
    // again.
    if (s.state == kReaderFinished) return QV_RESULT_UNAVAILABLE;
    // A reader that failed, or was never begun, is refused here.
    if ((s.state != kReaderOpen && s.state != kReaderFooterPending) || !s.callback)
        return QV_RESULT_INVALID_ARGUMENT;
    if (s.state == kReaderFooterPending) return probe_end(reader, s);

    // Head and body arrive in separate calls. An error of the caller's I/O between them leaves the reader
    // as it was: the head is not kept, and the retry reads from wherever the caller's I/O then stands.
    uint8 r[kCheckpointBytes];
    // A stream that ends here without a footer fails the reader, and so does a callback answer of
    // INVALID_ARGUMENT.
    QvResult result = read_exact(s, r, kRecordHeadBytes);
    if (result == QV_RESULT_INVALID_ARGUMENT || result == QV_RESULT_UNAVAILABLE)
        return fail_reader(reader, s);
    if (result != QV_RESULT_OK) return result;
    const uint32 length = load_u32(r + kRecordLengthAt);
    // The length must cover at least the head and at most the buffer, which is sized for the
    // largest record. This keeps the body read inside r and stops the subtraction below from
    // wrapping.
    if (length < kRecordHeadBytes || length > kCheckpointBytes) return fail_reader(reader, s);
    if (length > kRecordHeadBytes) {
        result = read_exact(s, r + kRecordHeadBytes, length - kRecordHeadBytes);
        if (result == QV_RESULT_INVALID_ARGUMENT || result == QV_RESULT_UNAVAILABLE)
            return fail_reader(reader, s);
        if (result != QV_RESULT_OK) return result;
    }

    // Cleared first, so any field a record type does not set reads as zero.
    memset(out, 0, sizeof *out);
    out->struct_size = sizeof(QvInputReplayRecord);
    // A tag counts only with its exact length, so a frame tag carrying the checkpoint length falls
    // through and is refused.
    if (tag_is(r, kFrameTag) && length == kFrameBytes) return take_frame(reader, s, r, out);
    if (tag_is(r, kCheckpointTag) && length == kCheckpointBytes) return take_checkpoint(reader, s, r, out);
    // A valid footer yields no record: on a clean end the call answers UNAVAILABLE, and out holds
    // only the cleared fields and struct_size.
    if (tag_is(r, kFooterTag) && length == kFooterBytes) return take_footer(reader, s, r);
    // Unknown tags are refused rather than skipped, even when their length is within range.
    return fail_reader(reader, s);
}
