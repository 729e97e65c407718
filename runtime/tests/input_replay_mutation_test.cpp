// The replay reader takes outside input: valid streams, mutated at random from a fixed seed for about a
// second, must never make it crash, overrun a buffer, loop or answer another code. CI runs this under
// ASan and UBSan. A failure names the iteration, the busy schedule and the stream, which replays it.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "input_replay_stream_check.h"
#include "input_replay_streams.h"

using namespace replay_test;

namespace {

constexpr uint64 kMax = ~(uint64)0;

std::vector<Bytes> seed_streams() {
    Bytes busy = header_bytes({.flags = 3,
                               .start = 10,
                               .rom = digest(0x10),
                               .initial_state = digest(0x40),
                               .game_id = game_id("KELVAROND")});
    for (uint64 o = 10; o < 18; ++o) {
        busy = cat({busy, frame_bytes(o, (uint16)(o * 0x111 & 0xFFF), (uint16)(0xFFF - o))});
        if (o == 10 || o == 17)
            busy = cat(
                {busy, checkpoint_bytes({.ordinal = o, .semantic = digest(1), .presentation = digest(2)})});
        if (o == 12)
            busy = cat({busy, checkpoint_bytes({.ordinal = o, .flags = 1, .presentation_version = 0})});
        if (o == 13) busy = cat({busy, checkpoint_bytes({.ordinal = o, .flags = 2, .semantic_version = 0})});
    }
    busy = cat({busy, footer_bytes(8, 17)});

    Bytes plain =
        header_bytes({.flags = 2, .initial_state = digest(3), .game_id = game_id(std::string(31, 'g'))});
    for (uint64 o = 0; o < 20; ++o) plain = cat({plain, frame_bytes(o, (uint16)o, 0)});
    plain = cat({plain, footer_bytes(20, 19)});

    return {
        cat({header_bytes({.game_id = game_id("")}), footer_bytes(0, 0)}),
        busy,
        plain,
        cat({header_bytes({.flags = 1, .start = kMax - 2, .rom = digest(5)}), frame_bytes(kMax - 2),
             frame_bytes(kMax - 1), checkpoint_bytes({.ordinal = kMax - 1}), frame_bytes(kMax),
             footer_bytes(3, kMax)}),
    };
}

class Mutator {
  public:
    Mutator(std::mt19937_64 &rng, const std::vector<Bytes> &seeds) : rng_(rng), seeds_(seeds) {}

    void mutate(Bytes &s) {
        const int count = 1 + (int)below(4);
        for (int i = 0; i < count; ++i) mutate_once(s);
    }

  private:
    uint64 below(uint64 n) { return n ? rng_() % n : 0; }

    // Every field of the stream starts at a multiple of 4, every record at a multiple of 8.
    size_t aligned(const Bytes &s, size_t alignment, size_t width) {
        if (s.size() < width) return SIZE_MAX;
        return below((s.size() - width) / alignment + 1) * alignment;
    }

    void put_le(Bytes &s, size_t at, uint64 value, int width) {
        for (int i = 0; i < width; ++i) s[at + i] = (uint8)(value >> (8 * i));
    }

    uint64 get_le(const Bytes &s, size_t at, int width) {
        uint64 v = 0;
        for (int i = width - 1; i >= 0; --i) v = v << 8 | s[at + i];
        return v;
    }

    void mutate_once(Bytes &s) {
        static const uint32 kWords[] = {0,  1,  2,  3,  4,  7,   8,     9,      16,        24,
                                        32, 88, 95, 96, 97, 128, 0xFFF, 0x1000, 0xFFFFFFFF};
        static const char *const kTags[] = {"FRAM", "CCHK", "END!", "QVIN"};
        switch (below(10)) {
            case 0:  // one bit
                if (!s.empty()) s[below(s.size())] ^= (uint8)(1u << below(8));
                break;
            case 1:  // one byte
                if (!s.empty()) s[below(s.size())] = (uint8)kWords[below(std::size(kWords))];
                break;
            case 2: {  // a 32-bit field
                const size_t at = aligned(s, 4, 4);
                if (at != SIZE_MAX) put_le(s, at, kWords[below(std::size(kWords))], 4);
                break;
            }
            case 3: {  // a tag
                const size_t at = aligned(s, 8, 4);
                if (at != SIZE_MAX) std::memcpy(&s[at], kTags[below(std::size(kTags))], 4);
                break;
            }
            case 4: {  // a 64-bit field nudged, or set to an end of its range
                const size_t at = aligned(s, 8, 8);
                if (at == SIZE_MAX) break;
                const uint64 v = get_le(s, at, 8);
                const uint64 choices[] = {v + 1, v - 1, 0, kMax};
                put_le(s, at, choices[below(4)], 8);
                break;
            }
            case 5:  // cut short
                s.resize(below(s.size() + 1));
                break;
            case 6: {  // a span removed, at record granularity or anywhere
                if (s.empty()) break;
                const bool whole = below(2);
                const size_t at = whole ? aligned(s, 8, 0) : below(s.size());
                const size_t n = whole ? 8 * (1 + below(12)) : 1 + below(8);
                s.erase(s.begin() + (long)std::min(at, s.size()),
                        s.begin() + (long)std::min(at + n, s.size()));
                break;
            }
            case 7: {  // a span of this stream repeated elsewhere in it
                if (s.size() < 8) break;
                const size_t from = aligned(s, 8, 8);
                const size_t n = std::min<size_t>(8 * (1 + below(12)), s.size() - from);
                const Bytes span(s.begin() + (long)from, s.begin() + (long)(from + n));
                const size_t to = aligned(s, 8, 0);
                s.insert(s.begin() + (long)to, span.begin(), span.end());
                break;
            }
            case 8: {  // random bytes inserted or appended
                const size_t at = below(2) ? s.size() : below(s.size() + 1);
                Bytes extra(1 + below(8));
                for (uint8 &b : extra) b = (uint8)rng_();
                s.insert(s.begin() + (long)at, extra.begin(), extra.end());
                break;
            }
            default: {  // this stream's start with another seed's end
                const Bytes &other = seeds_[below(seeds_.size())];
                const size_t keep = aligned(s, 8, 0);
                const size_t from = aligned(other, 8, 0);
                s.resize(std::min(keep, s.size()));
                s.insert(s.end(), other.begin() + (long)std::min(from, other.size()), other.end());
                break;
            }
        }
    }

    std::mt19937_64 &rng_;
    const std::vector<Bytes> &seeds_;
};

std::string hex(const Bytes &b) {
    std::string out;
    char digits[4];
    for (uint8 v : b) {
        std::snprintf(digits, sizeof digits, "%02x", v);
        out += digits;
    }
    return out;
}

}  // namespace

TEST(InputReplayReaderUnderMutation, NoStreamCrashesItOverrunsABufferLoopsOrDrawsAnotherCode) {
    const std::vector<Bytes> seeds = seed_streams();
    for (const Bytes &seed : seeds) {
        const ReplayCheck check = check_replay_stream(seed.data(), seed.size(), 0);
        ASSERT_EQ(check.fault, nullptr) << check.fault;
        ASSERT_EQ(check.outcome, ReplayOutcome::Accepted);
    }

    std::mt19937_64 rng(0x51A7E5EEDull);
    Mutator mutator(rng, seeds);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    size_t outcomes[3] = {};
    size_t iteration = 0;
    for (; std::chrono::steady_clock::now() < deadline; ++iteration) {
        Bytes stream = seeds[rng() % seeds.size()];
        mutator.mutate(stream);
        // A quarter of the streams also meet a busy answer at a few of their first sixteen reads.
        const uint64 busy = rng() % 4 == 0 ? rng() & rng() & rng() & 0xFFFF : 0;
        const ReplayCheck check = check_replay_stream(stream.data(), stream.size(), busy);
        if (check.fault) {
            FAIL() << check.fault << "\niteration " << iteration << ", busy requests 0x" << std::hex << busy
                   << "\nstream " << hex(stream);
        }
        ++outcomes[(int)check.outcome];
    }
    RecordProperty("streams", (int)iteration);
    RecordProperty("accepted", (int)outcomes[(int)ReplayOutcome::Accepted]);
    RecordProperty("refused_after_the_header", (int)outcomes[(int)ReplayOutcome::Refused]);
    // The mutations must keep some streams whole and break others past their header, or little was tried.
    EXPECT_GT(outcomes[(int)ReplayOutcome::Accepted], 0u);
    EXPECT_GT(outcomes[(int)ReplayOutcome::Refused], 0u);
    EXPECT_GT(outcomes[(int)ReplayOutcome::HeaderRefused], 0u);
}
