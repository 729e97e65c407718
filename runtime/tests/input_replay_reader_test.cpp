/*
 * Drives the replay reader over hand-encoded streams held in a MemorySource and checks each
 * answer, each output byte and each read request. The Reader helper holds a zeroed reader state,
 * the source and a pattern-filled header, so any byte the reader writes, or writes past its
 * extent, shows. Begin must succeed before next will read, as the argument test shows. The cases
 * cover a stream with every optional part, edge streams that are accepted, streams refused by
 * begin or partway through next, read errors injected at a chosen request, and bad arguments.
 */
#include <gtest/gtest.h>

#include "input_replay_streams.h"

using namespace replay_test;

namespace {

// The largest frame ordinal: a frame may carry it, but no frame may follow it, since the ordinal
// does not wrap to 0.
constexpr uint64 kMax = ~(uint64)0;

// Keeps the state, the source and the header output together so every call passes the same
// pointers; r starts all zero, and the argument test shows begin refusing a state with one opaque
// byte set.
struct Reader {
    QvInputReplayReader r{};
    MemorySource source;
    QvInputReplayHeader header{};

    explicit Reader(Bytes stream) : source(std::move(stream)) {
        // The 0xA5 pattern stays in any field begin never writes; struct_size then names the
        // extent begin may write, and after a refusal the whole struct must still match this.
        std::memset(&header, 0xA5, sizeof header);
        header.struct_size = sizeof header;
    }
    // Reads through MemorySource::read, so each request lands in source.requests in the order the
    // reader makes it.
    QvResult begin() { return qv_input_replay_reader_begin(&r, MemorySource::read, &source, &header); }
    QvResult next(QvInputReplayRecord *out) { return qv_input_replay_reader_next(&r, out); }
    // Reads one record into a throwaway output with the full 120-byte extent, for tests that look
    // only at the answer.
    QvResult next() {
        QvInputReplayRecord out{};
        out.struct_size = sizeof out;
        return next(&out);
    }
    // Reads records until an answer other than QV_RESULT_OK; returns that answer and counts the records.
    QvResult drain(size_t *records) {
        QvResult result;
        while ((result = next()) == QV_RESULT_OK) ++*records;
        return result;
    }
};

// A record filled with 0xA5 apart from struct_size, so a failing next that writes nothing leaves
// it equal to a fresh one.
QvInputReplayRecord untouched_record() {
    QvInputReplayRecord out;
    std::memset(&out, 0xA5, sizeof out);
    out.struct_size = sizeof out;
    return out;
}

// A small valid stream: frames 10 and 11, then the footer.
Bytes two_frame_stream() {
    // 128 header bytes, 24 per frame (8-byte head, 16-byte body) and 32 for the footer (8 + 24),
    // 208 in all; a full read asks for 128, 8, 16, 8, 16, 8, 24 and one probe byte.
    return cat(
        {header_bytes({.start = 10}), frame_bytes(10, 1, 2), frame_bytes(11, 3, 4), footer_bytes(2, 11)});
}

}  // namespace

// Each record's length on the stream counts its 8-byte head: a checkpoint's 96 is 8 + 88, so its
// body request is 88.
TEST(InputReplayReader, ReturnsTheRecordsOfAnIndependentlyEncodedStream) {
    Reader reader(cat({
        opening_with_every_part(),
        checkpoint_bytes({.ordinal = 11, .flags = 1, .semantic_version = 7, .presentation_version = 0}),
        footer_bytes(2, 11),
    }));
    ASSERT_EQ(reader.begin(), QV_RESULT_OK);
    const QvInputReplayHeader &h = reader.header;
    EXPECT_EQ(h.struct_size, 112u);
    // Flags 3 sets both digest bits: value 1 is the ROM digest and value 2 the initial-state
    // digest, as the refusals of a digest without its flag show.
    EXPECT_EQ(h.flags, 3u);
    EXPECT_EQ(h.start_frame_ordinal, 10u);
    EXPECT_EQ(0, std::memcmp(h.rom_sha256, digest(0x10).data(), 32));
    EXPECT_EQ(0, std::memcmp(h.initial_state_sha256, digest(0x40).data(), 32));
    EXPECT_EQ(0, std::memcmp(h.game_id, game_id("KELVAROND").data(), 32));

    // The output starts as the pattern and expected starts zeroed, so a whole-byte match shows the
    // reader writes all 120 bytes, clearing the checkpoint part of a frame record.
    QvInputReplayRecord out = untouched_record();
    ASSERT_EQ(reader.next(&out), QV_RESULT_OK);
    QvInputReplayRecord expected{};
    expected.struct_size = 120;
    expected.type = QV_INPUT_REPLAY_RECORD_FRAME;
    expected.frame = {24, 0, 10, {0x0FFF, 0}, 0};
    EXPECT_TRUE(same_bytes(out, expected));

    ASSERT_EQ(reader.next(&out), QV_RESULT_OK);
    expected.type = QV_INPUT_REPLAY_RECORD_CHECKPOINT;
    expected.frame = {};
    // struct_size 88, flags 3, frame 10, schema versions 4 and 1, with the frame part zeroed just
    // above.
    expected.checkpoint = {88, 3, 10, 4, 1, {}, {}};
    std::memcpy(expected.checkpoint.semantic_sha256, digest(0x80).data(), 32);
    std::memcpy(expected.checkpoint.presentation_sha256, digest(0xA0).data(), 32);
    EXPECT_TRUE(same_bytes(out, expected));

    ASSERT_EQ(reader.next(&out), QV_RESULT_OK);
    EXPECT_EQ(out.type, QV_INPUT_REPLAY_RECORD_FRAME);
    EXPECT_EQ(out.frame.frame_ordinal, 11u);
    EXPECT_EQ(out.frame.packed_buttons[0], 0x0123);
    EXPECT_EQ(out.frame.packed_buttons[1], 0x0456);

    ASSERT_EQ(reader.next(&out), QV_RESULT_OK);
    EXPECT_EQ(out.type, QV_INPUT_REPLAY_RECORD_CHECKPOINT);
    EXPECT_EQ(out.checkpoint.frame_ordinal, 11u);
    EXPECT_EQ(out.checkpoint.flags, 1u);
    EXPECT_EQ(out.checkpoint.semantic_schema_version, 7u);

    EXPECT_EQ(reader.next(), QV_RESULT_UNAVAILABLE);
    EXPECT_EQ(reader.next(), QV_RESULT_UNAVAILABLE);
    EXPECT_EQ(reader.source.position, reader.source.bytes.size());
    // One call per record part, the footer's probe byte last, nothing asked once finished.
    EXPECT_EQ(reader.source.requests, (std::vector<uint32>{128, 8, 16, 8, 88, 8, 16, 8, 88, 8, 24, 1}));
}

// Streams at the limits that next must read through to QV_RESULT_UNAVAILABLE. A stream without
// frames ends with a footer of count 0 and last ordinal 0, whatever its start; a 31-character game
// id still keeps its zero byte; 0x0FFF is the largest button word; flags 2 carries only the
// presentation digest.
TEST(InputReplayReader, AcceptsStreamsAtTheEdgesOfTheFormat) {
    struct Case {
        const char *name;
        Bytes stream;
        size_t records;
    };
    const Case cases[] = {
        {"no frames", cat({header_bytes({.start = 5}), footer_bytes(0, 0)}), 0},
        {"a 31-character game id",
         cat({header_bytes({.game_id = game_id(std::string(31, 'g'))}), footer_bytes(0, 0)}), 0},
        {"an empty game id", cat({header_bytes({.game_id = game_id("")}), footer_bytes(0, 0)}), 0},
        {"button words 0x0FFF", cat({header_bytes({}), frame_bytes(0, 0x0FFF, 0x0FFF), footer_bytes(1, 0)}),
         1},
        {"a frame with the last possible ordinal",
         cat({header_bytes({.start = kMax}), frame_bytes(kMax), footer_bytes(1, kMax)}), 1},
        {"a checkpoint after every frame",
         cat({header_bytes({.start = 1}), frame_bytes(1), checkpoint_bytes({.ordinal = 1}), frame_bytes(2),
              checkpoint_bytes({.ordinal = 2, .flags = 2, .semantic_version = 0}), footer_bytes(2, 2)}),
         4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reader reader(c.stream);
        ASSERT_EQ(reader.begin(), QV_RESULT_OK);
        size_t records = 0;
        EXPECT_EQ(reader.drain(&records), QV_RESULT_UNAVAILABLE);
        EXPECT_EQ(records, c.records);
        EXPECT_EQ(reader.next(), QV_RESULT_UNAVAILABLE);
    }
}

// Each stream is refused either by begin, leaving state and header as they were, or by next after
// the given number of records, after which next repeats its refusal without another read.
TEST(InputReplayReader, RefusesMalformedStreamsAndStaysFailed) {
    const Bytes header = header_bytes({.start = 10});
    const Bytes frame10 = frame_bytes(10);
    const Bytes frame11 = frame_bytes(11);
    const Bytes good = two_frame_stream();
    // Copies of a stream with one byte changed or cut to a size; body gives zero bytes to follow a
    // hand-made record head.
    auto with_byte = [](Bytes b, size_t at, uint8 value) {
        b[at] = value;
        return b;
    };
    auto truncated = [](Bytes b, size_t size) {
        b.resize(size);
        return b;
    };
    auto body = [](size_t n) { return Bytes(n, 0); };
    constexpr int kHeaderRefused = -1;
    struct Case {
        const char *name;
        Bytes stream;
        int records_before_refusal;  // kHeaderRefused: begin refuses
    };
    // The header spans magic 8, four 4-byte words, start 8 and two 32-byte digests, so the game id
    // covers offsets 96 to 127 and 96 + 31 is its last byte. End of data at a record head, an
    // ordinal out of step or past 2^64 - 1, a second checkpoint for one frame, and any byte after
    // the footer are each refused. Each tag takes one length, head included: 24 for FRAM, 96 for
    // CCHK, 32 for END!.
    const Case cases[] = {
        {"an empty stream", {}, kHeaderRefused},
        {"a header cut short", truncated(header, 127), kHeaderRefused},
        {"a wrong magic", header_bytes({.magic = std::string("QVINPUX", 8)}), kHeaderRefused},
        {"a magic without its zero byte", header_bytes({.magic = "QVINPUTS"}), kHeaderRefused},
        {"version 2", header_bytes({.version = 2}), kHeaderRefused},
        {"version 0", header_bytes({.version = 0}), kHeaderRefused},
        {"header size 127", header_bytes({.header_size = 127}), kHeaderRefused},
        {"header size 256", header_bytes({.header_size = 256}), kHeaderRefused},
        {"header flags 4", header_bytes({.flags = 4}), kHeaderRefused},
        {"three button words", header_bytes({.button_words = 3}), kHeaderRefused},
        {"a game id of 32 non-zero characters", header_bytes({.game_id = game_id(std::string(32, 'g'))}),
         kHeaderRefused},
        {"a byte after the game id's zero byte",
         with_byte(header_bytes({.game_id = game_id("AB")}), 96 + 31, 'x'), kHeaderRefused},
        {"a ROM digest without its flag", header_bytes({.flags = 2, .rom = digest(1)}), kHeaderRefused},
        {"an initial-state digest without its flag", header_bytes({.flags = 1, .initial_state = digest(1)}),
         kHeaderRefused},

        {"a header and nothing else", header, 0},
        {"a record head cut short", cat({header, truncated(frame10, 5)}), 0},
        {"a frame body cut short", cat({header, truncated(frame10, 23)}), 0},
        {"frames without a footer", cat({header, frame10, frame11}), 2},
        {"a footer cut short", truncated(good, good.size() - 1), 2},
        {"a first frame other than the start ordinal", cat({header, frame11}), 0},
        {"frames 10, 11, 13", cat({header, frame10, frame11, frame_bytes(13), footer_bytes(3, 13)}), 2},
        {"a repeated frame", cat({header, frame10, frame10}), 1},
        {"a frame's trailing word set", cat({header, frame_bytes(10, 0, 0, 1)}), 0},
        {"port 1 button word 0x1000", cat({header, frame_bytes(10, 0x1000, 0)}), 0},
        {"port 2 button word 0x1000", cat({header, frame_bytes(10, 0, 0x1000)}), 0},
        {"a frame after ordinal 2^64 - 1",
         cat({header_bytes({.start = kMax}), frame_bytes(kMax), frame_bytes(0), footer_bytes(2, 0)}), 1},

        {"a checkpoint before the first frame", cat({header, checkpoint_bytes({.ordinal = 10})}), 0},
        {"two checkpoints after one frame",
         cat({header, frame10, checkpoint_bytes({.ordinal = 10}), checkpoint_bytes({.ordinal = 10})}), 2},
        {"a checkpoint naming an earlier frame",
         cat({header, frame10, frame11, checkpoint_bytes({.ordinal = 10})}), 2},
        {"checkpoint flags 0",
         cat({header, frame10,
              checkpoint_bytes(
                  {.ordinal = 10, .flags = 0, .semantic_version = 0, .presentation_version = 0})}),
         1},
        {"checkpoint flags 4",
         cat({header, frame10,
              checkpoint_bytes(
                  {.ordinal = 10, .flags = 4, .semantic_version = 0, .presentation_version = 0})}),
         1},
        {"a checkpoint's reserved word set",
         cat({header, frame10, checkpoint_bytes({.ordinal = 10, .reserved = 1})}), 1},
        {"flags 2 with a semantic version",
         cat({header, frame10, checkpoint_bytes({.ordinal = 10, .flags = 2, .semantic_version = 4})}), 1},
        {"flags 1 without a semantic version",
         cat({header, frame10, checkpoint_bytes({.ordinal = 10, .flags = 1, .semantic_version = 0})}), 1},
        {"flags 1 with a presentation digest",
         cat({header, frame10,
              checkpoint_bytes(
                  {.ordinal = 10, .flags = 1, .presentation_version = 0, .presentation = digest(1)})}),
         1},
        {"flags 2 with a semantic digest",
         cat({header, frame10,
              checkpoint_bytes({.ordinal = 10, .flags = 2, .semantic_version = 0, .semantic = digest(1)})}),
         1},

        {"a footer counting one frame too many", cat({header, frame10, footer_bytes(2, 10)}), 1},
        {"a footer naming another last frame", cat({header, frame10, footer_bytes(1, 11)}), 1},
        {"a footer with last ordinal 5 and no frames", cat({header, footer_bytes(0, 5)}), 0},
        {"a footer's trailing word set", cat({header, frame10, footer_bytes(1, 10, 1)}), 1},
        {"one byte after the footer", cat({good, Bytes{0}}), 2},
        {"a second footer", cat({good, footer_bytes(2, 11)}), 2},

        {"a record length of 7", cat({header, record_head("FRAM", 7), body(16)}), 0},
        {"a record length of 97", cat({header, record_head("CCHK", 97), body(89)}), 0},
        {"a record length of 0", cat({header, record_head("FRAM", 0), body(16)}), 0},
        {"a record length of 2^32 - 1", cat({header, record_head("FRAM", 0xFFFFFFFF), body(16)}), 0},
        {"a bare record head", cat({header, record_head("FRAM", 8), good}), 0},
        {"an unknown tag of length 24", cat({header, with_byte(frame10, 3, 'X')}), 0},
        {"a lower-case tag", cat({header, with_byte(frame10, 0, 'f')}), 0},
        {"a frame of length 32", cat({header, record_head("FRAM", 32), body(24)}), 0},
        {"a checkpoint of length 24", cat({header, frame10, record_head("CCHK", 24), body(16)}), 1},
        {"a footer of length 24", cat({header, record_head("END!", 24), body(16)}), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reader reader(c.stream);
        if (c.records_before_refusal == kHeaderRefused) {
            const QvInputReplayHeader before = reader.header;
            EXPECT_EQ(reader.begin(), QV_RESULT_INVALID_ARGUMENT);
            EXPECT_TRUE(same_bytes(reader.r, QvInputReplayReader{}));
            EXPECT_TRUE(same_bytes(reader.header, before));
            continue;
        }
        ASSERT_EQ(reader.begin(), QV_RESULT_OK);
        size_t records = 0;
        EXPECT_EQ(reader.drain(&records), QV_RESULT_INVALID_ARGUMENT);
        EXPECT_EQ(records, (size_t)c.records_before_refusal);
        // Counts requests so far, so the repeated answer below is shown to come without a read.
        const size_t requests = reader.source.requests.size();
        EXPECT_EQ(reader.next(), QV_RESULT_INVALID_ARGUMENT);
        EXPECT_EQ(reader.source.requests.size(), requests);
    }
}

// Injects one answer at the numbered request and checks what the reader passes back and whether it
// keeps working. A header failure reaches the caller unchanged and leaves the reader unbegun, so
// begin can run again. At a record head, busy and unknown codes pass back and the call can be
// repeated; QV_RESULT_INVALID_ARGUMENT, or end of data where a record must follow, fails the
// reader for good.
TEST(InputReplayReader, PassesReadErrorsBackOrFailsAsTheirCodeSays) {
    // Requests of the two-frame stream: 0 header, 1-2 frame 10, 3-4 frame 11, 5-6 footer, 7 probe byte.
    enum After { Continues, Fails };
    struct Case {
        const char *name;
        size_t request;
        QvResult code;
        QvResult answer;
        After after;
    };
    // At the probe byte, busy and QV_RESULT_INVALID_ARGUMENT both pass back and the reader still
    // finishes; end of data in a body becomes QV_RESULT_INVALID_ARGUMENT.
    const Case cases[] = {
        {"busy for the header", 0, QV_RESULT_BUSY, QV_RESULT_BUSY, Continues},
        {"an unknown code for the header", 0, 77, 77, Continues},
        {"invalid argument for the header", 0, QV_RESULT_INVALID_ARGUMENT, QV_RESULT_INVALID_ARGUMENT,
         Continues},
        {"busy for a record head", 1, QV_RESULT_BUSY, QV_RESULT_BUSY, Continues},
        {"an unknown code for a record head", 3, 77, 77, Continues},
        {"invalid argument for a record head", 3, QV_RESULT_INVALID_ARGUMENT, QV_RESULT_INVALID_ARGUMENT,
         Fails},
        {"the end of data for a record head", 5, QV_RESULT_UNAVAILABLE, QV_RESULT_INVALID_ARGUMENT, Fails},
        {"invalid argument for a record body", 2, QV_RESULT_INVALID_ARGUMENT, QV_RESULT_INVALID_ARGUMENT,
         Fails},
        {"the end of data for a record body", 4, QV_RESULT_UNAVAILABLE, QV_RESULT_INVALID_ARGUMENT, Fails},
        // The head is not asked for again: a retry without stepping back reads the body as a head.
        {"busy for a record body, the retry where the I/O stands", 2, QV_RESULT_BUSY, QV_RESULT_BUSY, Fails},
        {"busy for the probe byte", 7, QV_RESULT_BUSY, QV_RESULT_BUSY, Continues},
        {"invalid argument for the probe byte", 7, QV_RESULT_INVALID_ARGUMENT, QV_RESULT_INVALID_ARGUMENT,
         Continues},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reader reader(two_frame_stream());
        // The failing request answers fail_code without moving the source's position.
        reader.source.fail_request = c.request;
        reader.source.fail_code = c.code;
        const QvInputReplayHeader header_before = reader.header;
        QvResult result = reader.begin();
        size_t records = 0;
        // Begin is called again; that retry is a later request number, so it is not failed.
        if (c.request == 0) {
            EXPECT_EQ(result, c.answer);
            EXPECT_TRUE(same_bytes(reader.r, QvInputReplayReader{}));
            EXPECT_TRUE(same_bytes(reader.header, header_before));
            result = reader.begin();
        }
        ASSERT_EQ(result, QV_RESULT_OK);
        if (c.request != 0) {
            // A fresh pattern record for each call, so after the loop out holds what the failing
            // call left.
            QvInputReplayRecord out;
            while ((result = reader.next(&(out = untouched_record()))) == QV_RESULT_OK) ++records;
            EXPECT_EQ(result, c.answer);
            if (c.request < 7) {
                // The record's body or head never arrived: the output is as the caller left it.
                EXPECT_TRUE(same_bytes(out, untouched_record()));
            }
        }
        if (c.after == Fails) {
            EXPECT_EQ(reader.next(), QV_RESULT_INVALID_ARGUMENT);
            EXPECT_EQ(reader.next(), QV_RESULT_INVALID_ARGUMENT);
            continue;
        }
        // Going on after a passed-back answer still yields both frames, counting those read before
        // it, and consumes the stream whole.
        EXPECT_EQ(reader.drain(&records), QV_RESULT_UNAVAILABLE);
        EXPECT_EQ(records, 2u);
        EXPECT_EQ(reader.source.position, reader.source.bytes.size());
    }
}

// A busy body read leaves the state byte for byte as before and the source past the 8-byte head,
// at 128 + 8 = 136.
TEST(InputReplayReader, BusyForARecordBodyLeavesTheReaderAsItWas) {
    Reader reader(two_frame_stream());
    reader.source.fail_request = 2;
    ASSERT_EQ(reader.begin(), QV_RESULT_OK);
    const QvInputReplayReader before = reader.r;
    EXPECT_EQ(reader.next(), QV_RESULT_BUSY);
    EXPECT_TRUE(same_bytes(reader.r, before));
    EXPECT_EQ(reader.source.position, 128u + 8u);
    // A caller whose I/O steps back to the record's start gets the record with the retry.
    reader.source.position -= 8;
    size_t records = 0;
    EXPECT_EQ(reader.drain(&records), QV_RESULT_UNAVAILABLE);
    EXPECT_EQ(records, 2u);
    // Header, frame 10's head and busy body, the same head and body again, frame 11, footer and
    // probe byte.
    EXPECT_EQ(reader.source.requests, (std::vector<uint32>{128, 8, 16, 8, 16, 8, 16, 8, 24, 1}));
}

// Each bad argument is refused before any read; an output struct_size above the reader's own is
// accepted, and the reader writes only its own extent and sets struct_size to it.
TEST(InputReplayReader, RefusesBadArgumentsAndWritesOnlyItsOwnExtent) {
    {
        SCOPED_TRACE("begin");
        Reader reader(two_frame_stream());
        EXPECT_EQ(qv_input_replay_reader_begin(nullptr, MemorySource::read, &reader.source, &reader.header),
                  QV_RESULT_INVALID_ARGUMENT);
        EXPECT_EQ(qv_input_replay_reader_begin(&reader.r, nullptr, &reader.source, &reader.header),
                  QV_RESULT_INVALID_ARGUMENT);
        EXPECT_EQ(qv_input_replay_reader_begin(&reader.r, MemorySource::read, &reader.source, nullptr),
                  QV_RESULT_INVALID_ARGUMENT);
        reader.header.struct_size = 111;
        EXPECT_EQ(reader.begin(), QV_RESULT_INVALID_ARGUMENT);
        reader.header.struct_size = 112;
        reader.r.opaque[7] = 1;
        EXPECT_EQ(reader.begin(), QV_RESULT_INVALID_ARGUMENT);
        EXPECT_TRUE(reader.source.requests.empty());
    }
    {
        SCOPED_TRACE("a longer header record keeps what lies past 112 bytes");
        Reader reader(two_frame_stream());
        // Claims the whole guarded struct, tail included, as the header's extent.
        Guarded<QvInputReplayHeader> longer(sizeof(Guarded<QvInputReplayHeader>));
        ASSERT_EQ(qv_input_replay_reader_begin(&reader.r, MemorySource::read, &reader.source, &longer.value),
                  QV_RESULT_OK);
        // struct_size becomes the 112 bytes the reader filled, and the guard bytes keep their
        // pattern.
        EXPECT_EQ(longer.value.struct_size, 112u);
        EXPECT_TRUE(longer.tail_intact());
    }
    {
        SCOPED_TRACE("next");
        Reader unbegun(two_frame_stream());
        EXPECT_EQ(unbegun.next(), QV_RESULT_INVALID_ARGUMENT);
        Reader reader(two_frame_stream());
        ASSERT_EQ(reader.begin(), QV_RESULT_OK);
        const QvInputReplayReader before = reader.r;
        const size_t requests = reader.source.requests.size();
        EXPECT_EQ(qv_input_replay_reader_next(nullptr, nullptr), QV_RESULT_INVALID_ARGUMENT);
        EXPECT_EQ(reader.next(nullptr), QV_RESULT_INVALID_ARGUMENT);
        QvInputReplayRecord short_record = untouched_record();
        // One byte short of the 120-byte record: refused with output, state and source untouched.
        short_record.struct_size = 119;
        const QvInputReplayRecord short_before = short_record;
        EXPECT_EQ(reader.next(&short_record), QV_RESULT_INVALID_ARGUMENT);
        EXPECT_TRUE(same_bytes(short_record, short_before));
        EXPECT_TRUE(same_bytes(reader.r, before));
        EXPECT_EQ(reader.source.requests.size(), requests);

        // A larger extent than 120 is accepted; the bytes past 120 are left alone.
        Guarded<QvInputReplayRecord> longer(sizeof(Guarded<QvInputReplayRecord>));
        ASSERT_EQ(reader.next(&longer.value), QV_RESULT_OK);
        EXPECT_EQ(longer.value.struct_size, 120u);
        EXPECT_EQ(longer.value.frame.frame_ordinal, 10u);
        EXPECT_TRUE(longer.tail_intact());
    }
}
