/*
 * Checks the input replay writer by driving it through a small Writer wrapper whose callback
 * collects every write in a MemorySink, then comparing the collected bytes and per-call sizes with
 * streams built by the tests' own encoder. The record builders fill every digest whatever the
 * flags, so each expected stream shows which digests the writer keeps. A stream is opened with
 * begin on an all-zero writer, takes frames whose ordinals count up by one from the header's start
 * ordinal, takes optional checkpoints for the frame just written, and is closed by finish. Refused
 * calls and failing callbacks must leave both the writer object and the sink exactly as they were.
 */
#include <gtest/gtest.h>

#include <functional>

#include "input_replay_streams.h"

using namespace replay_test;

namespace {

// Largest 64-bit ordinal; a stream starting here holds a single frame, because the next ordinal
// would wrap to 0 and is refused.
constexpr uint64 kMax = ~(uint64)0;

// Builds a header the writer accepts for flags 0 to 3. The ROM and initial-state digests are
// always set to the 0x10 and 0x40 patterns, so flags 1 and 2 alone decide which of them reach the
// stream.
QvInputReplayHeader header_record(uint32 flags, uint64 start, const std::string &id) {
    QvInputReplayHeader h{};
    h.struct_size = sizeof h;
    h.flags = flags;
    h.start_frame_ordinal = start;
    std::memcpy(h.rom_sha256, digest(0x10).data(), 32);
    std::memcpy(h.initial_state_sha256, digest(0x40).data(), 32);
    // The id must hold a zero byte within its 32 bytes: 31 characters is the longest id accepted,
    // and 32 non-zero characters are refused.
    std::memcpy(h.game_id, game_id(id).data(), 32);
    return h;
}

// Flags and reserved stay zero and the button words default to zero, because the writer refuses
// any non-zero flags or reserved field and any button word above 0x0FFF.
QvInputReplayFrame frame_record(uint64 ordinal, uint16 port1 = 0, uint16 port2 = 0) {
    QvInputReplayFrame f{};
    f.struct_size = sizeof f;
    f.frame_ordinal = ordinal;
    f.packed_buttons[0] = port1;
    f.packed_buttons[1] = port2;
    return f;
}

// Both digests are always filled in, so that the stream shows which of them the writer keeps.
QvInputReplayCheckpoint checkpoint_record(uint64 ordinal, uint32 flags, uint32 semantic_version,
                                          uint32 presentation_version) {
    // Flag 1 selects the semantic digest and flag 2 the presentation digest. A schema version must
    // be non-zero exactly when its digest is selected, and flags 0 or above 3 are refused.
    QvInputReplayCheckpoint c{};
    c.struct_size = sizeof c;
    c.flags = flags;
    c.frame_ordinal = ordinal;
    c.semantic_schema_version = semantic_version;
    c.presentation_schema_version = presentation_version;
    std::memcpy(c.semantic_sha256, digest(0x80).data(), 32);
    std::memcpy(c.presentation_sha256, digest(0xA0).data(), 32);
    return c;
}

// The writer starts value-initialized because begin refuses an object that is not all zero; the
// sink keeps both the bytes and the size of each callback call.
struct Writer {
    QvInputReplayWriter w{};
    MemorySink sink;

    QvResult begin(const QvInputReplayHeader &h) {
        return qv_input_replay_writer_begin(&w, MemorySink::write, &sink, &h);
    }
    // A valid default header: no digests, id "T", and start ordinal 10, which the first frame must
    // carry.
    QvResult begin(uint64 start = 10) { return begin(header_record(0, start, "T")); }
    QvResult frame(const QvInputReplayFrame &f) { return qv_input_replay_writer_append_frame(&w, &f); }
    QvResult frame(uint64 ordinal, uint16 port1 = 0, uint16 port2 = 0) {
        return frame(frame_record(ordinal, port1, port2));
    }
    QvResult checkpoint(const QvInputReplayCheckpoint &c) {
        return qv_input_replay_writer_append_checkpoint(&w, &c);
    }
    // The defaults make a valid checkpoint with both digests; the ordinal must still name the last
    // frame written.
    QvResult checkpoint(uint64 ordinal, uint32 flags = 3, uint32 semantic = 1, uint32 presentation = 1) {
        return checkpoint(checkpoint_record(ordinal, flags, semantic, presentation));
    }
    QvResult finish() { return qv_input_replay_writer_finish(&w); }
};

}  // namespace

TEST(InputReplayWriter, WritesTheBytesOfIndependentlyEncodedStreams) {
    {
        SCOPED_TRACE("both header digests, checkpoints with one and with both digests");
        Writer w;
        QvInputReplayHeader h = header_record(3, 10, "KELVAROND");
        h.game_id[20] = 'x';  // after the zero byte: not part of the id
        ASSERT_EQ(w.begin(h), QV_RESULT_OK);
        // 0x0FFF is the largest button word the writer accepts.
        ASSERT_EQ(w.frame(10, 0x0FFF, 0), QV_RESULT_OK);
        ASSERT_EQ(w.checkpoint(10, 3, 4, 1), QV_RESULT_OK);
        ASSERT_EQ(w.frame(11, 0x0123, 0x0456), QV_RESULT_OK);
        ASSERT_EQ(w.frame(12, 0, 0x0FFF), QV_RESULT_OK);
        ASSERT_EQ(w.checkpoint(12, 1, 7, 0), QV_RESULT_OK);
        ASSERT_EQ(w.finish(), QV_RESULT_OK);
        // The second checkpoint keeps only the semantic digest because its flags are 1, and its
        // presentation version must then be 0. footer_bytes(3, 12) closes with three frames and 12
        // as the last ordinal.
        const Bytes expected = cat({
            opening_with_every_part(),
            frame_bytes(12, 0, 0x0FFF),
            checkpoint_bytes({.ordinal = 12,
                              .flags = 1,
                              .semantic_version = 7,
                              .presentation_version = 0,
                              .semantic = digest(0x80)}),
            footer_bytes(3, 12),
        });
        EXPECT_EQ(w.sink.bytes, expected);
        // Each record goes to the callback in exactly one call: 128 bytes for the header, 24 per
        // frame, 96 per checkpoint and 32 for the footer.
        EXPECT_EQ(w.sink.calls, (std::vector<uint32>{128, 24, 96, 24, 24, 96, 32}));
    }
    {
        SCOPED_TRACE("no digests, an empty game id and no frames");
        Writer w;
        // Flags 0 leaves both header digests as zero bytes. Finish is accepted with no frame
        // written, and the footer then counts 0 frames.
        ASSERT_EQ(w.begin(header_record(0, 0, "")), QV_RESULT_OK);
        ASSERT_EQ(w.finish(), QV_RESULT_OK);
        EXPECT_EQ(w.sink.bytes, cat({header_bytes({.game_id = game_id("")}), footer_bytes(0, 0)}));
    }
    {
        SCOPED_TRACE("the initial-state digest only, a 31-character game id, the last possible ordinal");
        const std::string id(31, 'g');
        Writer w;
        // 31 characters plus the zero byte fill the id field exactly; flags 2 keeps only the
        // initial-state digest.
        ASSERT_EQ(w.begin(header_record(2, kMax, id)), QV_RESULT_OK);
        ASSERT_EQ(w.frame(kMax, 1, 2), QV_RESULT_OK);
        // Flags 2 requires a presentation version and forbids a semantic one, so 0 and 9 are a
        // valid pair here.
        ASSERT_EQ(w.checkpoint(kMax, 2, 0, 9), QV_RESULT_OK);
        ASSERT_EQ(w.finish(), QV_RESULT_OK);
        const Bytes expected = cat({
            header_bytes({.flags = 2, .start = kMax, .initial_state = digest(0x40), .game_id = game_id(id)}),
            frame_bytes(kMax, 1, 2),
            checkpoint_bytes({.ordinal = kMax,
                              .flags = 2,
                              .semantic_version = 0,
                              .presentation_version = 9,
                              .presentation = digest(0xA0)}),
            footer_bytes(1, kMax),
        });
        EXPECT_EQ(w.sink.bytes, expected);
    }
}

// Pins byte order and offsets literally, for the writer and for the tests' own encoder alike.
TEST(InputReplayWriter, WritesLittleEndianFieldsAtTheirOffsets) {
    // A run of literal bytes placed at an absolute stream offset; every byte that no fragment
    // covers is expected to be zero.
    struct Fragment {
        size_t offset;
        Bytes bytes;
    };
    // 0x0102030405060708 in little-endian order; all eight bytes differ, so any swapped or shifted
    // byte shows up.
    const Bytes ordinal = {8, 7, 6, 5, 4, 3, 2, 1};
    Bytes rom;
    // The 0x10 digest pattern as literal bytes, counting up from 0x10 to 0x2F.
    for (int i = 0; i < 32; ++i) rom.push_back((uint8)(0x10 + i));
    Bytes semantic;
    for (int i = 0; i < 32; ++i) semantic.push_back((uint8)(0x80 + i));
    // Traced layout: the header spans 0 to 127, with the start ordinal at 24, the ROM digest at 32
    // and the id at 96. The frame spans 128 to 151, with its ordinal at 136 and button words
    // 0x0ABC and 0x0123 at 144. The checkpoint spans 152 to 247, with flags at 168, version
    // 0x01020304 at 172 and the semantic digest at 184. The footer spans 248 to 279, with frame
    // count 1 at 256 and the last ordinal at 264.
    const Fragment fragments[] = {
        {0, {'Q', 'V', 'I', 'N', 'P', 'U', 'T', 0}},
        {8, {1, 0, 0, 0, 0x80, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}},
        {24, ordinal},
        {32, rom},
        {96, {'A', 'B'}},
        {128, {'F', 'R', 'A', 'M', 24, 0, 0, 0}},
        {136, ordinal},
        {144, {0xBC, 0x0A, 0x23, 0x01}},
        {152, {'C', 'C', 'H', 'K', 96, 0, 0, 0}},
        {160, ordinal},
        {168, {1, 0, 0, 0, 4, 3, 2, 1}},
        {184, semantic},
        {248, {'E', 'N', 'D', '!', 32, 0, 0, 0, 1}},
        {264, ordinal},
    };
    // 280 = 128 + 24 + 96 + 32. The zero fill also covers the initial-state and presentation
    // digests, which flags 1 on the header and on the checkpoint turn into zero bytes.
    Bytes expected(280, 0);
    for (const Fragment &f : fragments)
        std::copy(f.bytes.begin(), f.bytes.end(), expected.begin() + f.offset);

    const uint64 o = 0x0102030405060708;
    Writer w;
    ASSERT_EQ(w.begin(header_record(1, o, "AB")), QV_RESULT_OK);
    ASSERT_EQ(w.frame(o, 0x0ABC, 0x0123), QV_RESULT_OK);
    ASSERT_EQ(w.checkpoint(o, 1, 0x01020304, 0), QV_RESULT_OK);
    ASSERT_EQ(w.finish(), QV_RESULT_OK);
    EXPECT_EQ(w.sink.bytes, expected);
    // The tests' encoder must produce the same literal bytes, which pins the helpers that every
    // other test compares against.
    EXPECT_EQ(cat({header_bytes({.flags = 1, .start = o, .rom = digest(0x10), .game_id = game_id("AB")}),
                   frame_bytes(o, 0x0ABC, 0x0123),
                   checkpoint_bytes({.ordinal = o,
                                     .flags = 1,
                                     .semantic_version = 0x01020304,
                                     .presentation_version = 0,
                                     .semantic = digest(0x80)}),
                   footer_bytes(1, o)}),
              expected);
}

TEST(InputReplayWriter, RefusesWhatBreaksTheFormatWithoutWritingOrChangingState) {
    using Step = std::function<void(Writer &)>;
    using Call = std::function<QvResult(Writer &)>;
    // Setups for the refusal cases; each one leaves the writer at a different point in the call
    // order, from never begun to finished.
    const Step unbegun = [](Writer &) {};
    const Step begun = [](Writer &w) { ASSERT_EQ(w.begin(10), QV_RESULT_OK); };
    const Step one_frame = [](Writer &w) {
        ASSERT_EQ(w.begin(10), QV_RESULT_OK);
        ASSERT_EQ(w.frame(10), QV_RESULT_OK);
    };
    const Step two_frames = [](Writer &w) {
        ASSERT_EQ(w.begin(10), QV_RESULT_OK);
        ASSERT_EQ(w.frame(10), QV_RESULT_OK);
        ASSERT_EQ(w.frame(11), QV_RESULT_OK);
    };
    const Step checkpointed = [](Writer &w) {
        ASSERT_EQ(w.begin(10), QV_RESULT_OK);
        ASSERT_EQ(w.frame(10), QV_RESULT_OK);
        ASSERT_EQ(w.checkpoint(10), QV_RESULT_OK);
    };
    // Leaves the writer after a frame at 2^64 - 1, where no further ordinal exists.
    const Step at_last_ordinal = [](Writer &w) {
        ASSERT_EQ(w.begin(kMax), QV_RESULT_OK);
        ASSERT_EQ(w.frame(kMax), QV_RESULT_OK);
    };
    const Step finished = [](Writer &w) {
        ASSERT_EQ(w.begin(10), QV_RESULT_OK);
        ASSERT_EQ(w.frame(10), QV_RESULT_OK);
        ASSERT_EQ(w.finish(), QV_RESULT_OK);
    };
    // Makes the object non-zero without a begin, and begin must refuse any writer that is not all
    // zero.
    const Step scribbled = [](Writer &w) { w.w.opaque[7] = 1; };
    // header_with, frame_with and checkpoint_with start from a record that is valid after their
    // setup and change one field, so a refusal can come only from that change.
    auto header_with = [](std::function<void(QvInputReplayHeader &)> change) {
        return [change](Writer &w) {
            QvInputReplayHeader h = header_record(0, 10, "T");
            change(h);
            return w.begin(h);
        };
    };
    auto frame_with = [](std::function<void(QvInputReplayFrame &)> change) {
        return [change](Writer &w) {
            // 11 is the next ordinal after the frame 10 that one_frame wrote.
            QvInputReplayFrame f = frame_record(11);
            change(f);
            return w.frame(f);
        };
    };
    auto checkpoint_with = [](std::function<void(QvInputReplayCheckpoint &)> change) {
        return [change](Writer &w) {
            // Ordinal 10 names the frame that one_frame just wrote.
            QvInputReplayCheckpoint c = checkpoint_record(10, 3, 1, 1);
            change(c);
            return w.checkpoint(c);
        };
    };
    const QvInputReplayHeader header = header_record(0, 10, "T");

    struct Case {
        const char *name;
        Step setup;
        Call call;
    };
    // The ordering rules these cases pin: the first frame carries the start ordinal and each later
    // frame is exactly one more than the last. A checkpoint may name only the last frame, and only
    // once. Once a stream is finished, every kind of call is refused.
    const Case cases[] = {
        {"begin without a writer", unbegun,
         [&](Writer &w) {
             return qv_input_replay_writer_begin(nullptr, MemorySink::write, &w.sink, &header);
         }},
        {"begin without a callback", unbegun,
         [&](Writer &w) { return qv_input_replay_writer_begin(&w.w, nullptr, &w.sink, &header); }},
        {"begin without a header", unbegun,
         [](Writer &w) { return qv_input_replay_writer_begin(&w.w, MemorySink::write, &w.sink, nullptr); }},
        {"begin on an object that is not all zero", scribbled, [](Writer &w) { return w.begin(10); }},
        {"begin again on an open writer", begun, [](Writer &w) { return w.begin(10); }},
        {"begin on a writer holding a finished stream", finished, [](Writer &w) { return w.begin(10); }},
        {"header struct_size 111", unbegun, header_with([](QvInputReplayHeader &h) { h.struct_size = 111; })},
        {"header flags 4", unbegun, header_with([](QvInputReplayHeader &h) { h.flags = 4; })},
        {"game id of 32 non-zero characters", unbegun,
         header_with([](QvInputReplayHeader &h) { std::memset(h.game_id, 'g', 32); })},

        {"frame without a writer", one_frame,
         [](Writer &) {
             const QvInputReplayFrame f = frame_record(11);
             return qv_input_replay_writer_append_frame(nullptr, &f);
         }},
        {"frame without a record", one_frame,
         [](Writer &w) { return qv_input_replay_writer_append_frame(&w.w, nullptr); }},
        {"frame before begin", unbegun, [](Writer &w) { return w.frame(10); }},
        {"frame after finish", finished, [](Writer &w) { return w.frame(11); }},
        {"frame struct_size 23", one_frame, frame_with([](QvInputReplayFrame &f) { f.struct_size = 23; })},
        {"frame flags 1", one_frame, frame_with([](QvInputReplayFrame &f) { f.flags = 1; })},
        {"frame reserved 1", one_frame, frame_with([](QvInputReplayFrame &f) { f.reserved = 1; })},
        {"port 1 button word 0x1000", one_frame,
         frame_with([](QvInputReplayFrame &f) { f.packed_buttons[0] = 0x1000; })},
        {"port 2 button word 0x1000", one_frame,
         frame_with([](QvInputReplayFrame &f) { f.packed_buttons[1] = 0x1000; })},
        {"first frame other than the start ordinal", begun, [](Writer &w) { return w.frame(11); }},
        {"frame repeating the last ordinal", one_frame, [](Writer &w) { return w.frame(10); }},
        {"frames 10, 11, 13", two_frames, [](Writer &w) { return w.frame(13); }},
        {"frame after ordinal 2^64 - 1", at_last_ordinal, [](Writer &w) { return w.frame(0); }},

        {"checkpoint without a writer", one_frame,
         [](Writer &) {
             const QvInputReplayCheckpoint c = checkpoint_record(10, 3, 1, 1);
             return qv_input_replay_writer_append_checkpoint(nullptr, &c);
         }},
        {"checkpoint without a record", one_frame,
         [](Writer &w) { return qv_input_replay_writer_append_checkpoint(&w.w, nullptr); }},
        {"checkpoint before begin", unbegun, [](Writer &w) { return w.checkpoint(10); }},
        {"checkpoint before the first frame", begun, [](Writer &w) { return w.checkpoint(10); }},
        {"second checkpoint for one frame", checkpointed, [](Writer &w) { return w.checkpoint(10); }},
        {"checkpoint naming an earlier frame", two_frames, [](Writer &w) { return w.checkpoint(10); }},
        {"checkpoint naming a later frame", one_frame, [](Writer &w) { return w.checkpoint(11); }},
        {"checkpoint after finish", finished, [](Writer &w) { return w.checkpoint(10); }},
        {"checkpoint struct_size 87", one_frame,
         checkpoint_with([](QvInputReplayCheckpoint &c) { c.struct_size = 87; })},
        {"checkpoint flags 0", one_frame, [](Writer &w) { return w.checkpoint(10, 0, 0, 0); }},
        {"checkpoint flags 4", one_frame, [](Writer &w) { return w.checkpoint(10, 4, 0, 0); }},
        {"flags 2 with a semantic version", one_frame, [](Writer &w) { return w.checkpoint(10, 2, 4, 1); }},
        {"flags 1 without a semantic version", one_frame,
         [](Writer &w) { return w.checkpoint(10, 1, 0, 0); }},
        {"flags 1 with a presentation version", one_frame,
         [](Writer &w) { return w.checkpoint(10, 1, 1, 1); }},
        {"flags 3 without a presentation version", one_frame,
         [](Writer &w) { return w.checkpoint(10, 3, 4, 0); }},

        {"finish without a writer", one_frame,
         [](Writer &) { return qv_input_replay_writer_finish(nullptr); }},
        {"finish before begin", unbegun, [](Writer &w) { return w.finish(); }},
        {"finish twice", finished, [](Writer &w) { return w.finish(); }},
    };
    // Each case gets a fresh writer and sink, so a refused call cannot affect the next case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Writer w;
        c.setup(w);
        // A whole-object copy, so the comparison covers the opaque bytes as well as any visible
        // field.
        const QvInputReplayWriter before = w.w;
        const Bytes written = w.sink.bytes;
        const size_t calls = w.sink.calls.size();
        EXPECT_EQ(c.call(w), QV_RESULT_INVALID_ARGUMENT);
        EXPECT_TRUE(same_bytes(w.w, before));
        EXPECT_EQ(w.sink.bytes, written);
        EXPECT_EQ(w.sink.calls.size(), calls);
    }
}

TEST(InputReplayWriter, PassesACallbackErrorBackUnchangedAndTakesTheRetry) {
    // One valid stream in which each call makes exactly one callback call, so sink call index i is
    // writer call i.
    const std::function<QvResult(Writer &)> calls[] = {
        [](Writer &w) { return w.begin(5); },
        [](Writer &w) { return w.frame(5, 0x21, 0x12); },
        [](Writer &w) { return w.checkpoint(5, 1, 3, 0); },
        [](Writer &w) { return w.frame(6); },
        [](Writer &w) { return w.finish(); },
    };
    // Reference bytes from a run whose sink never fails.
    Writer clean;
    for (const auto &call : calls) ASSERT_EQ(call(clean), QV_RESULT_OK);

    // 77 is not a named result. The writer must hand back whatever the callback answers,
    // unchanged, including INVALID_ARGUMENT.
    const QvResult codes[] = {QV_RESULT_BUSY, QV_RESULT_UNAVAILABLE, QV_RESULT_INVALID_ARGUMENT, 77};
    for (size_t failing = 0; failing < std::size(calls); ++failing) {
        for (QvResult code : codes) {
            SCOPED_TRACE(testing::Message() << "call " << failing << " answers " << code);
            Writer w;
            // Arms the sink to answer code on the callback call with index failing.
            w.sink.fail_call = failing;
            w.sink.fail_code = code;
            for (size_t i = 0; i < std::size(calls); ++i) {
                if (i == failing) {
                    const QvInputReplayWriter before = w.w;
                    const size_t written = w.sink.bytes.size();
                    EXPECT_EQ(calls[i](w), code);
                    EXPECT_TRUE(same_bytes(w.w, before));  // for begin: still all zero
                    EXPECT_EQ(w.sink.bytes.size(), written);
                }
                // Runs every call once. For the failing index this run is the retry, which must
                // succeed and write what the failed attempt did not.
                EXPECT_EQ(calls[i](w), QV_RESULT_OK);
            }
            // Byte-for-byte equality with the reference shows that the failed attempt left no
            // partial record behind.
            EXPECT_EQ(w.sink.bytes, clean.sink.bytes);
        }
    }
}

TEST(InputReplayWriter, ZeroFillingAFinishedWriterStartsANewStream) {
    Writer w;
    ASSERT_EQ(w.begin(3), QV_RESULT_OK);
    ASSERT_EQ(w.finish(), QV_RESULT_OK);
    // A finished writer keeps refusing begin until the object is zeroed again.
    EXPECT_EQ(w.begin(7), QV_RESULT_INVALID_ARGUMENT);
    // Clearing the sink keeps the first stream out of the comparison below.
    w.w = QvInputReplayWriter{};
    w.sink.bytes.clear();
    ASSERT_EQ(w.begin(7), QV_RESULT_OK);
    ASSERT_EQ(w.frame(7), QV_RESULT_OK);
    ASSERT_EQ(w.finish(), QV_RESULT_OK);
    EXPECT_EQ(w.sink.bytes,
              cat({header_bytes({.start = 7, .game_id = game_id("T")}), frame_bytes(7), footer_bytes(1, 7)}));
}
