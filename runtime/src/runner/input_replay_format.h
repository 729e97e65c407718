// What the input replay writer and reader share: the byte layout of the stream, the little-endian byte
// routines and the state records kept inside the caller's opaque objects.
#pragma once

#include <string.h>

#include "quorvelind/runner/replay.h"

namespace quorvelind::input_replay {

constexpr uint32 kHeaderBytes = 128;
constexpr uint32 kFrameBytes = 24;
constexpr uint32 kCheckpointBytes = 96;
constexpr uint32 kFooterBytes = 32;
constexpr uint32 kRecordHeadBytes = 8;  // tag and length

constexpr uint32 kVersion = 1;
constexpr uint32 kButtonWordsPerFrame = 2;
constexpr uint32 kHeaderFlagsMax = 3;
constexpr uint32 kCheckpointFlagsMax = 3;
constexpr uint64 kOrdinalMax = ~(uint64)0;

constexpr char kMagic[8] = {'Q', 'V', 'I', 'N', 'P', 'U', 'T', '\0'};
constexpr char kFrameTag[4] = {'F', 'R', 'A', 'M'};
constexpr char kCheckpointTag[4] = {'C', 'C', 'H', 'K'};
constexpr char kFooterTag[4] = {'E', 'N', 'D', '!'};

// Header field offsets.
constexpr uint32 kHeaderVersionAt = 8;
constexpr uint32 kHeaderSizeAt = 12;
constexpr uint32 kHeaderFlagsAt = 16;
constexpr uint32 kHeaderButtonWordsAt = 20;
constexpr uint32 kHeaderStartOrdinalAt = 24;
constexpr uint32 kHeaderRomDigestAt = 32;
constexpr uint32 kHeaderInitialStateDigestAt = 64;
constexpr uint32 kHeaderGameIdAt = 96;

// Record field offsets, counted from the record's tag.
constexpr uint32 kRecordLengthAt = 4;
constexpr uint32 kRecordOrdinalAt = 8;
constexpr uint32 kFramePort1At = 16;
constexpr uint32 kFramePort2At = 18;
constexpr uint32 kFrameReservedAt = 20;
constexpr uint32 kCheckpointFlagsAt = 16;
constexpr uint32 kCheckpointSemanticVersionAt = 20;
constexpr uint32 kCheckpointPresentationVersionAt = 24;
constexpr uint32 kCheckpointReservedAt = 28;
constexpr uint32 kCheckpointSemanticDigestAt = 32;
constexpr uint32 kCheckpointPresentationDigestAt = 64;
constexpr uint32 kFooterCountAt = 8;
constexpr uint32 kFooterLastOrdinalAt = 16;
constexpr uint32 kFooterReservedAt = 24;

constexpr uint32 kDigestBytes = 32;
constexpr uint32 kGameIdBytes = 32;

// Spelled out byte by byte, which the compiler folds into single moves on a little-endian machine.
inline void store_u16(uint8 *p, uint16 v) {
    p[0] = (uint8)v;
    p[1] = (uint8)(v >> 8);
}

inline void store_u32(uint8 *p, uint32 v) {
    p[0] = (uint8)v;
    p[1] = (uint8)(v >> 8);
    p[2] = (uint8)(v >> 16);
    p[3] = (uint8)(v >> 24);
}

inline void store_u64(uint8 *p, uint64 v) {
    store_u32(p, (uint32)v);
    store_u32(p + 4, (uint32)(v >> 32));
}

inline uint16 load_u16(const uint8 *p) {
    return (uint16)(p[0] | p[1] << 8);
}

inline uint32 load_u32(const uint8 *p) {
    return (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 | (uint32)p[3] << 24;
}

inline uint64 load_u64(const uint8 *p) {
    return (uint64)load_u32(p) | (uint64)load_u32(p + 4) << 32;
}

inline bool zero_bytes(const void *bytes, size_t count) {
    const uint8 *p = static_cast<const uint8 *>(bytes);
    for (size_t i = 0; i < count; ++i)
        if (p[i] != 0) return false;
    return true;
}

inline bool tag_is(const uint8 *record, const char (&tag)[4]) {
    return memcmp(record, tag, 4) == 0;
}

// The first zero byte of a game id field, or kGameIdBytes when it has none.
inline uint32 game_id_length(const char *game_id) {
    uint32 n = 0;
    while (n < kGameIdBytes && game_id[n] != '\0') ++n;
    return n;
}

enum : uint32 { kWriterNotBegun = 0, kWriterOpen = 1, kWriterFinished = 2 };
enum : uint32 {
    kReaderNotBegun = 0,
    kReaderOpen = 1,
    kReaderFooterPending = 2,
    kReaderFinished = 3,
    kReaderFailed = 4
};

// The state inside a writer's (ReplayWriterState) or a reader's (ReplayReaderState) object. It has no
// implicit padding, so every byte of the object is a member's and a zero object is the zero state.
template <typename Callback>
struct ReplayState {
    uint32 state;
    uint8 checkpoint_done;  // for the last frame; a flag byte, since the object's bytes come from the caller
    uint8 padding[3];
    Callback callback;
    void *user_data;
    uint64 start_frame_ordinal;
    uint64 next_frame_ordinal;
    uint64 frame_count;
    uint64 last_frame_ordinal;
    uint64 unused;  // stays zero
};

using ReplayWriterState = ReplayState<QvInputReplayWriteFunc>;
using ReplayReaderState = ReplayState<QvInputReplayReadFunc>;

static_assert(sizeof(ReplayWriterState) == sizeof(QvInputReplayWriter), "writer state fills its object");
static_assert(sizeof(ReplayReaderState) == sizeof(QvInputReplayReader), "reader state fills its object");

// The caller's objects are plain words: the state is copied out, worked on, and copied back.
template <typename State, typename Object>
inline State load_state(const Object *object) {
    State s;
    memcpy(&s, object, sizeof s);
    return s;
}

template <typename State, typename Object>
inline void store_state(Object *object, const State &s) {
    memcpy(object, &s, sizeof s);
}

}  // namespace quorvelind::input_replay
