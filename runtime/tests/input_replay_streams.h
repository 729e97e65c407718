// Replay streams encoded by hand for the tests, field by field from the stream's layout and independently
// of the runtime's writer, and in-memory ends for the writer's and the reader's callbacks.
#pragma once

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "quorvelind/runner/replay.h"

namespace replay_test {

using Bytes = std::vector<uint8>;
using Digest = std::array<uint8, 32>;

inline void put(Bytes &b, uint64 value, int width) {
    for (int i = 0; i < width; ++i) b.push_back((uint8)(value >> (8 * i)));
}

inline void put_text(Bytes &b, const char *text, size_t width) {
    for (size_t i = 0; i < width; ++i) b.push_back((uint8)text[i]);
}

inline void put_digest(Bytes &b, const Digest &d) {
    b.insert(b.end(), d.begin(), d.end());
}

// 32 bytes counting up from first, never zero for a first below 0xE0.
inline Digest digest(uint8 first) {
    Digest d;
    for (int i = 0; i < 32; ++i) d[i] = (uint8)(first + i);
    return d;
}

// A game id field: the text, then zeros.
inline std::array<char, 32> game_id(const std::string &text) {
    std::array<char, 32> field{};
    std::memcpy(field.data(), text.data(), text.size() < 32 ? text.size() : 32);
    return field;
}

// Every header field, so that a test can also spell out headers the format forbids.
struct HeaderFields {
    std::string magic = std::string("QVINPUT", 8);  // the zero byte included
    uint32 version = 1;
    uint32 header_size = 128;
    uint32 flags = 0;
    uint32 button_words = 2;
    uint64 start = 0;
    Digest rom{};
    Digest initial_state{};
    std::array<char, 32> game_id = replay_test::game_id("TEST");
};

inline Bytes header_bytes(const HeaderFields &h) {
    Bytes b;
    put_text(b, h.magic.c_str(), 8);
    put(b, h.version, 4);
    put(b, h.header_size, 4);
    put(b, h.flags, 4);
    put(b, h.button_words, 4);
    put(b, h.start, 8);
    put_digest(b, h.rom);
    put_digest(b, h.initial_state);
    put_text(b, h.game_id.data(), 32);
    return b;
}

inline Bytes record_head(const char *tag, uint32 length) {
    Bytes b;
    put_text(b, tag, 4);
    put(b, length, 4);
    return b;
}

inline Bytes frame_bytes(uint64 ordinal, uint16 port1 = 0, uint16 port2 = 0, uint32 reserved = 0) {
    Bytes b = record_head("FRAM", 24);
    put(b, ordinal, 8);
    put(b, port1, 2);
    put(b, port2, 2);
    put(b, reserved, 4);
    return b;
}

struct CheckpointFields {
    uint64 ordinal = 0;
    uint32 flags = 3;
    uint32 semantic_version = 1;
    uint32 presentation_version = 1;
    uint32 reserved = 0;
    Digest semantic{};
    Digest presentation{};
};

inline Bytes checkpoint_bytes(const CheckpointFields &c) {
    Bytes b = record_head("CCHK", 96);
    put(b, c.ordinal, 8);
    put(b, c.flags, 4);
    put(b, c.semantic_version, 4);
    put(b, c.presentation_version, 4);
    put(b, c.reserved, 4);
    put_digest(b, c.semantic);
    put_digest(b, c.presentation);
    return b;
}

inline Bytes footer_bytes(uint64 count, uint64 last, uint64 reserved = 0) {
    Bytes b = record_head("END!", 32);
    put(b, count, 8);
    put(b, last, 8);
    put(b, reserved, 8);
    return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// The opening of a stream with every optional part present: a header with both digests (0x10..., 0x40...)
// and the game id "KELVAROND", starting at frame 10; frame 10 with a checkpoint holding both digests
// (0x80..., 0xA0...) under schema versions 4 and 1; frame 11.
inline Bytes opening_with_every_part() {
    return cat({
        header_bytes({.flags = 3,
                      .start = 10,
                      .rom = digest(0x10),
                      .initial_state = digest(0x40),
                      .game_id = game_id("KELVAROND")}),
        frame_bytes(10, 0x0FFF, 0),
        checkpoint_bytes({.ordinal = 10,
                          .flags = 3,
                          .semantic_version = 4,
                          .presentation_version = 1,
                          .semantic = digest(0x80),
                          .presentation = digest(0xA0)}),
        frame_bytes(11, 0x0123, 0x0456),
    });
}

// Collects what a writer writes; the call numbered fail_call answers fail_code and takes nothing.
struct MemorySink {
    Bytes bytes;
    std::vector<uint32> calls;
    size_t fail_call = SIZE_MAX;
    QvResult fail_code = QV_RESULT_BUSY;

    static QvResult write(void *user_data, const uint8 *data, uint32 count) {
        MemorySink &s = *static_cast<MemorySink *>(user_data);
        const size_t call = s.calls.size();
        s.calls.push_back(count);
        if (call == s.fail_call) return s.fail_code;
        s.bytes.insert(s.bytes.end(), data, data + count);
        return QV_RESULT_OK;
    }
};

// Serves a stream to a reader: exactly the bytes asked for, or QV_RESULT_UNAVAILABLE when fewer remain.
// The request numbered fail_request answers fail_code and takes nothing.
struct MemorySource {
    Bytes bytes;
    size_t position = 0;
    std::vector<uint32> requests;
    size_t fail_request = SIZE_MAX;
    QvResult fail_code = QV_RESULT_BUSY;

    explicit MemorySource(Bytes stream) : bytes(std::move(stream)) {}

    static QvResult read(void *user_data, uint8 *data, uint32 count) {
        MemorySource &s = *static_cast<MemorySource *>(user_data);
        const size_t request = s.requests.size();
        s.requests.push_back(count);
        if (request == s.fail_request) return s.fail_code;
        if (s.bytes.size() - s.position < count) return QV_RESULT_UNAVAILABLE;
        std::memcpy(data, s.bytes.data() + s.position, count);
        s.position += count;
        return QV_RESULT_OK;
    }
};

// An output record followed by guard bytes, all filled with a pattern that no record field takes whole,
// so that a write past the record's extent, or a write where none was due, shows.
template <typename T>
struct Guarded {
    T value;
    uint8 tail[40];
    uint32 given_size;

    explicit Guarded(uint32 struct_size = sizeof(T)) : given_size(struct_size) {
        std::memset(static_cast<void *>(&value), 0xA5, sizeof value);
        std::memset(tail, 0xA5, sizeof tail);
        value.struct_size = struct_size;
    }
    bool tail_intact() const {
        for (uint8 b : tail)
            if (b != 0xA5) return false;
        return true;
    }
    bool untouched() const {
        const Guarded fresh(given_size);
        return std::memcmp(&value, &fresh.value, sizeof value) == 0 && tail_intact();
    }
};

template <typename T>
bool same_bytes(const T &a, const T &b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace replay_test
