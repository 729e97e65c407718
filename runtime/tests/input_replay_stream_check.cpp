/*
 * Reads one stream held in memory through the replay reader, from begin to its last answer, and
 * returns the first broken rule with the outcome and the record count. Source serves the bytes,
 * answers busy at the requests marked in a bit mask, and keeps the first read of a bad size as a
 * fault. Outputs are Guarded so that writes past their extent show. RecordOrder checks each record
 * handed out against the format on its own terms, and an accepted stream read without busy answers
 * must match, byte for byte, what the writer writes for the same header and records.
 */
#include "input_replay_stream_check.h"

#include <string.h>

#include <memory>
#include <vector>

#include "input_replay_streams.h"

using replay_test::Guarded;

namespace {

constexpr uint64 kMax = ~(uint64)0;
// No read may ask for more than the 128-byte header; a larger count is kept as a fault.
constexpr uint32 kLargestRead = 128;  // the header
constexpr size_t kHeaderBytes = 128;
// A frame record, the smallest a stream can hand out, which bounds how many next calls can
// succeed.
constexpr size_t kSmallestRecordBytes = 24;

struct Source {
    const uint8 *data;
    size_t size;
    size_t position;
    uint64 busy_requests;
    uint32 requests;
    const char *fault;
};

// The request number is taken before any check, so bit i of busy_requests names the i-th call, bad
// or not. Busy and end of data take no bytes, and a shortfall is never served in part.
QvResult source_read(void *user_data, uint8 *bytes, uint32 count) {
    Source &s = *static_cast<Source *>(user_data);
    const uint32 request = s.requests++;
    // Only the first bad request is kept, since later misbehaviour may follow from it.
    if (count == 0 || count > kLargestRead) {
        if (!s.fault) s.fault = "a read asked for no bytes or for more than a header";
        return QV_RESULT_UNAVAILABLE;
    }
    // Requests from 64 on are never made busy, which keeps the shift within the mask's width.
    if (request < 64 && (s.busy_requests >> request & 1)) return QV_RESULT_BUSY;
    // position only advances by counts that fit, so it never passes size and the difference does
    // not wrap.
    if (s.size - s.position < count) return QV_RESULT_UNAVAILABLE;
    memcpy(bytes, s.data + s.position, count);  // ASan watches the reader's buffer here
    s.position += count;
    return QV_RESULT_OK;
}

QvResult collect(void *user_data, const uint8 *bytes, uint32 count) {
    auto &out = *static_cast<std::vector<uint8> *>(user_data);
    out.insert(out.end(), bytes, bytes + count);
    return QV_RESULT_OK;
}

bool all_zero(const void *p, size_t n) {
    const uint8 *b = static_cast<const uint8 *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

// Checks an accepted header: its struct_size, no flag bits above the two digest bits, a zero
// digest wherever its flag is clear, and a game id with a zero byte whose later bytes are all
// zero; for "AB" the zero is at 2 and bytes 2 to 31 must be zero.
bool header_follows_format(const QvInputReplayHeader &h) {
    if (h.struct_size != sizeof h || h.flags > 3) return false;
    if (!(h.flags & QV_INPUT_REPLAY_HEADER_ROM_DIGEST) && !all_zero(h.rom_sha256, 32)) return false;
    if (!(h.flags & QV_INPUT_REPLAY_HEADER_INITIAL_STATE_DIGEST) && !all_zero(h.initial_state_sha256, 32))
        return false;
    const void *zero = memchr(h.game_id, 0, 32);
    if (!zero) return false;
    const size_t length = static_cast<const char *>(zero) - h.game_id;
    return all_zero(h.game_id + length, 32 - length);
}

// The format as the records show it, followed independently of the reader's own bookkeeping.
struct RecordOrder {
    // Set from the header's start ordinal, then one past each frame taken.
    uint64 next_ordinal;
    uint64 last_ordinal = 0;
    uint64 frames = 0;
    bool checkpoint_allowed = false;

    const char *take(const QvInputReplayRecord &r) {
        if (r.struct_size != sizeof r) return "a record without its struct_size";
        if (r.type == QV_INPUT_REPLAY_RECORD_FRAME) {
            const QvInputReplayFrame &f = r.frame;
            if (!all_zero(&r.checkpoint, sizeof r.checkpoint)) return "a frame record with checkpoint fields";
            if (f.struct_size != sizeof f || f.flags != 0 || f.reserved != 0)
                return "a frame with bad fields";
            // After frame 2^64 - 1, next_ordinal has wrapped to 0, so this test, not the ordinal
            // match, refuses any later frame.
            if (frames != 0 && last_ordinal == kMax) return "a frame after the last possible ordinal";
            if (f.frame_ordinal != next_ordinal) return "a frame out of order";
            if (f.packed_buttons[0] > QV_INPUT_REPLAY_BUTTONS_MAX ||
                f.packed_buttons[1] > QV_INPUT_REPLAY_BUTTONS_MAX)
                return "a button word out of range";
            next_ordinal = f.frame_ordinal + 1;
            last_ordinal = f.frame_ordinal;
            ++frames;
            // One checkpoint per frame: a frame opens the slot and a checkpoint closes it.
            checkpoint_allowed = true;
            return nullptr;
        }
        if (r.type == QV_INPUT_REPLAY_RECORD_CHECKPOINT) {
            const QvInputReplayCheckpoint &c = r.checkpoint;
            if (!all_zero(&r.frame, sizeof r.frame)) return "a checkpoint record with frame fields";
            if (!checkpoint_allowed) return "a checkpoint without a frame of its own";
            const bool semantic = c.flags & QV_INPUT_REPLAY_CHECKPOINT_SEMANTIC_DIGEST;
            const bool presentation = c.flags & QV_INPUT_REPLAY_CHECKPOINT_PRESENTATION_DIGEST;
            // A flag bit is set exactly when its schema version is non-zero, and a digest without
            // its flag must be zero; flags 2 with semantic version 4 fails.
            if (c.struct_size != sizeof c || c.frame_ordinal != last_ordinal || c.flags == 0 || c.flags > 3 ||
                (c.semantic_schema_version != 0) != semantic ||
                (c.presentation_schema_version != 0) != presentation ||
                (!semantic && !all_zero(c.semantic_sha256, 32)) ||
                (!presentation && !all_zero(c.presentation_sha256, 32)))
                return "a checkpoint with bad fields";
            checkpoint_allowed = false;
            return nullptr;
        }
        return "a record of unknown type";
    }
};

// Feeds the accepted header and records to the writer, collects its bytes and compares them with
// the stream; finish supplies the footer.
const char *rewrite_matches(const QvInputReplayHeader &header,
                            const std::vector<QvInputReplayRecord> &records, const uint8 *data, size_t size) {
    std::vector<uint8> written;
    QvInputReplayWriter writer{};
    if (qv_input_replay_writer_begin(&writer, collect, &written, &header) != QV_RESULT_OK)
        return "the writer refused a header that the reader accepted";
    for (const QvInputReplayRecord &r : records) {
        const QvResult result = r.type == QV_INPUT_REPLAY_RECORD_FRAME
                                    ? qv_input_replay_writer_append_frame(&writer, &r.frame)
                                    : qv_input_replay_writer_append_checkpoint(&writer, &r.checkpoint);
        if (result != QV_RESULT_OK) return "the writer refused a record that the reader accepted";
    }
    if (qv_input_replay_writer_finish(&writer) != QV_RESULT_OK) return "the writer refused to finish";
    if (written.size() != size || memcmp(written.data(), data, size) != 0)
        return "an accepted stream differs from what the writer writes for its records";
    return nullptr;
}

}  // namespace

ReplayCheck check_replay_stream(const uint8 *data, size_t size, uint64 busy_requests) {
    Source source{data, size, 0, busy_requests, 0, nullptr};
    // The most busy answers the run may see, one per mask bit.
    const unsigned busy_injected = (unsigned)__builtin_popcountll(busy_requests);
    unsigned busy_answers = 0;
    ReplayCheck check{nullptr, ReplayOutcome::HeaderRefused, 0};
    // A fault the source saw comes first, since a bad read can explain what the reader did after
    // it.
    auto fault = [&](const char *what) {
        check.fault = source.fault ? source.fault : what;
        return check;
    };

    // The state object on the heap at its exact size, so that ASan sees a write past it.
    auto reader = std::make_unique<QvInputReplayReader>();
    Guarded<QvInputReplayHeader> header;
    QvResult answer;
    // Busy from begin is retried; each must have been injected and must leave the state zero and
    // the header as given.
    while ((answer = qv_input_replay_reader_begin(reader.get(), source_read, &source, &header.value)) ==
           QV_RESULT_BUSY) {
        if (++busy_answers > busy_injected) return fault("begin answered busy on its own");
        if (!all_zero(reader.get(), sizeof *reader) || !header.untouched())
            return fault("a busy header read changed the reader or the output");
    }
    if (source.fault) return fault(nullptr);
    if (answer == QV_RESULT_INVALID_ARGUMENT) {
        if (!all_zero(reader.get(), sizeof *reader) || !header.untouched())
            return fault("a refused header changed the reader or the output");
        return check;
    }
    // The source answers only OK, busy or end of data, so begin answering anything else, end of
    // data included, is a fault.
    if (answer != QV_RESULT_OK) return fault("begin answered a code outside the stream's");
    if (!header.tail_intact()) return fault("the header was written past its extent");
    if (!header_follows_format(header.value)) return fault("an accepted header breaks the format");

    // Every record handed out takes at least a frame's bytes after the header; every other answer but
    // the last is an injected busy one.
    const size_t record_bound = size >= kHeaderBytes ? (size - kHeaderBytes) / kSmallestRecordBytes : 0;
    // For the 208-byte two-frame stream without busy bits: (208 - 128) / 24 = 3 records at most,
    // so 4 calls.
    const size_t call_bound = record_bound + busy_injected + 1;
    RecordOrder order{header.value.start_frame_ordinal};
    std::vector<QvInputReplayRecord> records;
    for (size_t calls = 0;; ++calls) {
        if (calls == call_bound) return fault("the reader answered more often than the stream holds records");
        // A fresh guarded output per call shows a write past the record's extent on that very
        // call.
        auto out = std::make_unique<Guarded<QvInputReplayRecord>>();
        answer = qv_input_replay_reader_next(reader.get(), &out->value);
        if (source.fault) return fault(nullptr);
        if (!out->tail_intact()) return fault("a record was written past its extent");
        if (answer == QV_RESULT_BUSY) {
            if (++busy_answers > busy_injected) return fault("next answered busy on its own");
            continue;
        }
        if (answer == QV_RESULT_OK) {
            if (const char *broken = order.take(out->value)) return fault(broken);
            records.push_back(out->value);
            continue;
        }
        // QV_RESULT_INVALID_ARGUMENT or QV_RESULT_UNAVAILABLE ends the run; any other code is a
        // fault.
        if (answer != QV_RESULT_INVALID_ARGUMENT && answer != QV_RESULT_UNAVAILABLE)
            return fault("next answered a code outside the stream's");
        break;
    }
    check.records = records.size();

    // Failed or finished: the same answer again, without asking for data or touching the output.
    const uint32 requests = source.requests;
    auto again = std::make_unique<Guarded<QvInputReplayRecord>>();
    if (qv_input_replay_reader_next(reader.get(), &again->value) != answer)
        return fault("a failed or finished reader changed its answer");
    if (source.requests != requests || !again->untouched())
        return fault("a failed or finished reader read on or wrote a record");

    if (answer == QV_RESULT_INVALID_ARGUMENT) {
        check.outcome = ReplayOutcome::Refused;
        return check;
    }
    check.outcome = ReplayOutcome::Accepted;
    if (source.position != size) return fault("the reader accepted a stream it did not consume whole");
    // A busy answer for a record body leaves that record's head behind in the caller's I/O, and the
    // reader goes on from there, so only a stream read without one must be the writer's bytes.
    if (busy_answers != 0) return check;
    if (const char *differs = rewrite_matches(header.value, records, data, size)) return fault(differs);
    return check;
}
