// Input replay streams: the writer's and the reader's cost per frame record, each beside a memcpy of the
// same bytes measured in the same run. The callbacks are what a caller with an in-memory stream writes:
// a bounds test and a memcpy per record part.
#include <cstring>
#include <vector>

#include "bench_ratios.h"
#include "quorvelind/runner/replay.h"

namespace {

// kStreamBytes is 128 + 4096 × 24 = 98,432 bytes, room for the header and exactly kFrames records
// of kFrameBytes each.
constexpr uint32 kFrames = 4096;  // per iteration: about 100 KB of stream, which stays in L2
constexpr size_t kHeaderBytes = 128;
constexpr size_t kFrameBytes = 24;
constexpr size_t kStreamBytes = kHeaderBytes + kFrames * kFrameBytes;

// A fixed-size byte vector with a cursor that only moves forward; the callbacks below share it
// through their user_data pointer.
struct Buffer {
    std::vector<uint8> bytes = std::vector<uint8>(kStreamBytes);
    size_t position = 0;
};

QvResult write_to_buffer(void *user_data, const uint8 *data, uint32 count) {
    Buffer &b = *static_cast<Buffer *>(user_data);
    // Comparing the room left rather than position + count cannot wrap, and a request that does
    // not fit copies nothing: at position 98,420 a 24-byte part leaves 12 bytes, so it fails.
    if (b.bytes.size() - b.position < count) return QV_RESULT_UNAVAILABLE;
    std::memcpy(b.bytes.data() + b.position, data, count);
    b.position += count;
    return QV_RESULT_OK;
}

QvResult read_from_buffer(void *user_data, uint8 *data, uint32 count) {
    Buffer &b = *static_cast<Buffer *>(user_data);
    if (b.bytes.size() - b.position < count) return QV_RESULT_UNAVAILABLE;
    std::memcpy(data, b.bytes.data() + b.position, count);
    b.position += count;
    return QV_RESULT_OK;
}

// A zeroed header with struct_size filled in and game_id holding "BENCH" with its terminating
// zero.
QvInputReplayHeader bench_header() {
    QvInputReplayHeader h{};
    h.struct_size = sizeof h;
    std::memcpy(h.game_id, "BENCH", 6);
    return h;
}

// Button words change with the ordinal and stay within 12 bits: ordinal 1 gives 0x9E5 and 0x3B1,
// ordinal 2 gives 0x3CA and 0x762.
QvInputReplayFrame frame(uint64 ordinal) {
    QvInputReplayFrame f{};
    f.struct_size = sizeof f;
    f.frame_ordinal = ordinal;
    f.packed_buttons[0] = (uint16)(ordinal * 0x9E5 & 0xFFF);
    f.packed_buttons[1] = (uint16)(ordinal * 0x3B1 & 0xFFF);
    return f;
}

// The header and kFrames frames, as the writer writes them.
const Buffer &frame_stream() {
    // The stream is written once, on first call; main calls it before timing so that neither
    // memcpy baseline nor the reader pays for it.
    static const Buffer stream = [] {
        Buffer b;
        QvInputReplayWriter writer{};
        const QvInputReplayHeader header = bench_header();
        qv_input_replay_writer_begin(&writer, write_to_buffer, &b, &header);
        for (uint32 i = 0; i < kFrames; ++i) {
            const QvInputReplayFrame f = frame(i);
            qv_input_replay_writer_append_frame(&writer, &f);
        }
        return b;
    }();
    return stream;
}

// The writer is begun once and kept across iterations, while the frame ordinal keeps rising from
// pass to pass.
void BM_WriterAppendFrame(benchmark::State &state) {
    Buffer sink;
    QvInputReplayWriter writer{};
    const QvInputReplayHeader header = bench_header();
    if (qv_input_replay_writer_begin(&writer, write_to_buffer, &sink, &header) != QV_RESULT_OK)
        return state.SkipWithError("begin failed");
    uint64 ordinal = 0;
    for (auto _ : state) {
        // Rewinding the sink to just past the header lets every pass write its 4,096 records over
        // the same bytes without running out of room.
        sink.position = kHeaderBytes;
        for (uint32 i = 0; i < kFrames; ++i) {
            const QvInputReplayFrame f = frame(ordinal++);
            if (qv_input_replay_writer_append_frame(&writer, &f) != QV_RESULT_OK)
                return state.SkipWithError("append_frame failed");
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

// The baseline copies only the frame records, the bytes one writer pass produces.
void BM_MemcpyFrameRecords(benchmark::State &state) {
    const Buffer &stream = frame_stream();
    Buffer sink;
    for (auto _ : state) {
        std::memcpy(sink.bytes.data() + kHeaderBytes, stream.bytes.data() + kHeaderBytes,
                    kFrames * kFrameBytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_ReaderNextFrame(benchmark::State &state) {
    // A copy, so that the reader can move its own cursor while the shared stream stays const.
    Buffer source = frame_stream();
    for (auto _ : state) {
        // Each pass begins a fresh reader at position 0, so reading the header is timed too, which
        // is why the matching baseline copies the whole stream.
        source.position = 0;
        QvInputReplayReader reader{};
        QvInputReplayHeader header{};
        header.struct_size = sizeof header;
        if (qv_input_replay_reader_begin(&reader, read_from_buffer, &source, &header) != QV_RESULT_OK)
            return state.SkipWithError("begin failed");
        QvInputReplayRecord record{};
        record.struct_size = sizeof record;
        uint32 sum = 0;
        for (uint32 i = 0; i < kFrames; ++i) {
            if (qv_input_replay_reader_next(&reader, &record) != QV_RESULT_OK)
                return state.SkipWithError("next failed");
            // Summing a field of each record keeps the reads from being optimised away.
            sum += record.frame.packed_buttons[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_MemcpyStreamRead(benchmark::State &state) {
    const Buffer &stream = frame_stream();
    Buffer copy;
    for (auto _ : state) {
        // The whole stream, header included, as one reader pass consumes it.
        std::memcpy(copy.bytes.data(), stream.bytes.data(), kStreamBytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK(BM_WriterAppendFrame);
BENCHMARK(BM_MemcpyFrameRecords);
BENCHMARK(BM_ReaderNextFrame);
BENCHMARK(BM_MemcpyStreamRead);

}  // namespace

int main(int argc, char **argv) {
    frame_stream();
    return run_benchmarks_with_ratios(argc, argv,
                                      {{"BM_WriterAppendFrame", "BM_MemcpyFrameRecords", "none set"},
                                       {"BM_ReaderNextFrame", "BM_MemcpyStreamRead", "none set"}});
}
