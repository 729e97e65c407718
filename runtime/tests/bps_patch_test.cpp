// BPS patches built by the tests' own encoder, with CRCs from zlib, applied to sources held in heap blocks
// of exactly their size.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "bps_writer.h"
#include "mutation_fuzz.h"
#include "zlib_crc.h"
#include "quorvelind/game/generated_support.h"

namespace {

using qvtest::BpsOverrides;
using qvtest::BpsWriter;
using qvtest::Bytes;

using qvtest::zlib_crc;

// Outcome of one ApplyBps call: ok is set only when a buffer came back, and target holds a copy of
// its output_size bytes.
struct Applied {
    bool ok = false;
    size_t output_size = 0;
    Bytes target;
};

// Applies through copies of both inputs made by exact_copy, so every pass reads only the bytes it
// was given; the buffer ApplyBps returns is released with free, so it must come from a
// malloc-compatible allocator.
Applied apply_patch(const Bytes &source, const Bytes &patch) {
    auto source_copy = qvtest::exact_copy(source);
    auto patch_copy = qvtest::exact_copy(patch);
    Applied result;
    result.output_size = 0xBAD;  // must be cleared on failure
    uint8_t *target =
        ApplyBps(source_copy.get(), source.size(), patch_copy.get(), patch.size(), &result.output_size);
    if (target != nullptr) {
        result.ok = true;
        // The bytes are copied out before the buffer is freed, so the result outlives it.
        result.target.assign(target, target + result.output_size);
        free(target);
    }
    return result;
}

// Byte i is i * 7 + seed truncated to eight bits; with seed 3 the source starts 3, 10, 17, 24.
Bytes sample_source(size_t size, uint8_t seed = 3) {
    Bytes source(size);
    for (size_t i = 0; i < size; ++i) source[i] = static_cast<uint8_t>(i * 7 + seed);
    return source;
}

// BPS variable-length number: 64 encodes as the single byte 0xC0 (0x80 | 64), since nothing is
// left after the first seven bits.
Bytes number(uint64_t value) {
    Bytes out;
    qvtest::put_bps_number(out, value);
    return out;
}

// Length is stored minus one above the two action bits; command(0, 6) gives 5 << 2 = 20, the byte
// 0x94. Callers pass a length of at least 1.
Bytes command(uint64_t action, uint64_t length) {
    return number((length - 1) << 2 | action);
}

// A command followed by its relative step (negative = subtract).
Bytes copy_command(uint64_t action, uint64_t length, int64_t step) {
    Bytes out = command(action, length);
    // The sign goes in bit 0 and the magnitude above it: a step of -5 encodes 11 and a step of 8
    // encodes 16.
    const Bytes operand =
        number(step < 0 ? static_cast<uint64_t>(-step) << 1 | 1 : static_cast<uint64_t>(step) << 1);
    out.insert(out.end(), operand.begin(), operand.end());
    return out;
}

TEST(BpsPatch, EveryActionTogetherRebuildsTheTarget) {
    BpsWriter writer(sample_source(64), zlib_crc);
    // The source copy from 40 is a step of +40, leaving the source offset at 48, so the copy from
    // 5 is a step of -43; the last target copy starts when 39 bytes exist, so it reads from 30.
    writer.metadata({'{', '"', 'n', '"', ':', '1', '}'})
        .source_read(10)
        .target_read({0xAA, 0xBB, 0xCC})
        .source_copy(40, 8)
        .source_copy(5, 4)   // backwards
        .target_copy(24, 8)  // the output position is 25: eight copies of the last byte
        .target_copy(0, 6)
        .target_copy(30, 20);  // overlaps what it writes with a distance of 9
    const Applied result = apply_patch(writer.source(), writer.patch());
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.target, writer.target());
    EXPECT_EQ(result.output_size, writer.target().size());
    // Eight equal bytes after position 24 prove the target copy ran byte by byte, not as one block
    // move.
    EXPECT_EQ(Bytes(result.target.begin() + 25, result.target.begin() + 33), Bytes(8, result.target[24]));
}

TEST(BpsPatch, RandomCommandSequencesRebuildTheirTargets) {
    // A fixed seed makes each failing round reproducible.
    std::mt19937 rng(2024);
    auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    for (int round = 0; round < 300; ++round) {
        BpsWriter writer(sample_source(1 + below(3000), static_cast<uint8_t>(round)), zlib_crc);
        const size_t source_size = writer.source().size();
        // c counts down from a value below 12 to 0, so each round emits between 1 and 12 commands.
        for (int c = below(12); c >= 0; --c) {
            const size_t out = writer.target().size();
            switch (below(4)) {
                case 0:
                    // A source read takes the source bytes at the output position, so it is only
                    // offered while the output is shorter than the source and never runs past it.
                    if (out < source_size) writer.source_read(1 + below(source_size - out));
                    break;
                case 1: {
                    Bytes bytes(1 + below(40));
                    for (uint8_t &b : bytes) b = static_cast<uint8_t>(rng());
                    writer.target_read(bytes);
                    break;
                }
                case 2: {
                    const size_t from = below(source_size);
                    writer.source_copy(from, 1 + below(source_size - from));
                    break;
                }
                default:
                    // from is always below the output size, and lengths up to 2 * out + 64 often
                    // reach the output position, exercising overlapping copies.
                    if (out > 0) writer.target_copy(below(out), 1 + below(2 * out + 64));
                    break;
            }
        }
        const Applied result = apply_patch(writer.source(), writer.patch());
        ASSERT_TRUE(result.ok) << "round " << round;
        ASSERT_EQ(result.target, writer.target()) << "round " << round;
    }
}

TEST(BpsPatch, EmptyTargetComesBackAsAOneByteBufferOfSizeZero) {
    BpsWriter writer(Bytes{}, zlib_crc);
    const Bytes patch = writer.patch();
    // Four magic bytes, three one-byte numbers and the twelve-byte footer.
    ASSERT_EQ(patch.size(), 19u);
    const uint8_t empty_source = 0;
    size_t output_size = 7;
    // A non-null pointer stands for the empty source, because a null one is refused.
    uint8_t *target = ApplyBps(&empty_source, 0, patch.data(), patch.size(), &output_size);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(output_size, 0u);
    free(target);
    // A null source is refused even when it is empty.
    output_size = 7;
    EXPECT_EQ(ApplyBps(nullptr, 0, patch.data(), patch.size(), &output_size), nullptr);
    // The output size is cleared even when the refusal comes from the arguments.
    EXPECT_EQ(output_size, 0u);
    EXPECT_EQ(ApplyBps(&empty_source, 0, nullptr, 0, &output_size), nullptr);
    EXPECT_EQ(ApplyBps(&empty_source, 0, patch.data(), patch.size(), nullptr), nullptr);
}

// One malformed input: a label for the failure message and the source and patch to apply together.
struct Refusal {
    const char *what;
    Bytes source;
    Bytes patch;
};

// The target CRC of these patches is that of the first `length` target bytes, so that an applier which
// clipped a command instead of refusing it would be accepted.
uint32_t crc_of_prefix(const Bytes &bytes, size_t length) {
    return zlib_crc(bytes.data(), length);
}

std::vector<Refusal> refusals() {
    const Bytes source = sample_source(64);
    std::vector<Refusal> cases;
    // Takes the patch before the source, while Refusal stores them the other way round.
    auto add = [&](const char *what, const Bytes &patch, const Bytes &with_source) {
        cases.push_back({what, with_source, patch});
    };
    // Each call gives a fresh writer over the same 64-byte source, so the cases share no commands.
    auto writer = [&] { return BpsWriter(source, zlib_crc); };

    BpsWriter valid = writer();
    valid.source_read(16).target_read({1, 2, 3}).source_copy(30, 9);
    const Bytes good = valid.patch();

    Bytes bytes18 = BpsWriter(Bytes{}, zlib_crc).patch();
    // One byte short of the smallest patch the writer produces.
    bytes18.pop_back();
    add("a patch of 18 bytes", bytes18, Bytes{});
    Bytes bad_magic = good;
    // Byte 3 is the digit of the magic; the patch is resealed so that only the magic is wrong.
    bad_magic[3] = '2';
    qvtest::reseal_patch(bad_magic, zlib_crc);
    add("another magic", bad_magic, source);
    add("a wrong source CRC", valid.patch({.source_crc = zlib_crc(source.data(), 63)}), source);
    add("a wrong target CRC", valid.patch({.target_crc = 0x12345678}), source);
    Bytes bad_patch_crc = good;
    // The last byte lies in the patch CRC and no reseal follows, so only that check can fail.
    bad_patch_crc.back() ^= 1;
    add("a wrong patch CRC", bad_patch_crc, source);
    Bytes other_source = source;
    // The good patch's source CRC no longer matches this source, though its size still does.
    other_source[50] ^= 0x40;
    add("the right patch for another source", good, other_source);
    add("a declared source size that differs", valid.patch({.source_size = 65}), source);

    add("metadata far past the end", writer().source_read(8).patch({.metadata_size = uint64_t{1} << 40}),
        source);
    // One command byte is all that lies between the header and the footer.
    add("metadata one byte into the footer", writer().source_read(8).patch({.metadata_size = 2}), source);

    // A header with source size 64, the given raw target-size bytes and metadata size 0.
    auto header = [&](Bytes target_size_bytes) {
        Bytes h = number(64);
        h.insert(h.end(), target_size_bytes.begin(), target_size_bytes.end());
        Bytes tail = number(0);
        h.insert(h.end(), tail.begin(), tail.end());
        return h;
    };
    add("a size of eleven bytes (the scale passes 2^57)",
        writer().source_read(8).patch({.header = header({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80})}), source);
    add("a size whose last digit overflows the product",
        writer().source_read(8).patch({.header = header({0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF})}), source);
    add("a size whose sum overflows",
        writer().source_read(8).patch(
            {.header = header({0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81})}),
        source);
    add("a metadata size that runs into the footer",
        writer().patch({.header = Bytes{0xC0, 0x88, 0x01, 0x01}}), source);
    add("a target too large to allocate", writer().source_read(8).patch({.target_size = uint64_t{1} << 62}),
        source);

    // Sixty bytes are read, then six more at output position 60, reaching 66 in a 64-byte source.
    add("a source read past the end of the source",
        writer().source_read(60).raw(command(0, 6)).patch({.target_size = 66}), source);
    add("a target read past the footer", writer().raw(command(1, 13)).patch({.target_size = 13}), source);
    // The source offset starts at 0, so a step of -5 points at -5.
    add("a source copy below offset 0", writer().raw(copy_command(2, 4, -5)).patch({.target_size = 4}),
        source);
    add("a source copy past the end of the source",
        writer().raw(copy_command(2, 4, 62)).patch({.target_size = 4}), source);
    // The first copy leaves the source offset at 14, and adding INT64_MAX to it exceeds the signed
    // range.
    add("a relative step that overflows",
        writer().source_copy(10, 4).raw(copy_command(2, 4, INT64_MAX)).patch({.target_size = 8}), source);
    // Offset 8 equals the output position, so the first byte to copy has not been written yet.
    add("a target copy at the output position",
        writer().source_read(8).raw(copy_command(3, 4, 8)).patch({.target_size = 12}), source);
    add("a target copy below offset 0",
        writer().source_read(8).raw(copy_command(3, 4, -1)).patch({.target_size = 12}), source);
    add("a command longer than the target still to write",
        writer().source_read(12).patch({.target_size = 8, .target_crc = crc_of_prefix(source, 8)}), source);
    // The two target bytes follow a read that already filled the declared eight bytes.
    add("commands left over once the target is full",
        writer().source_read(8).target_read({1, 2}).patch(
            {.target_size = 8, .target_crc = crc_of_prefix(source, 8)}),
        source);
    // Only 8 of the declared 12 bytes are produced before the footer.
    add("commands that end before the target is full", writer().source_read(8).patch({.target_size = 12}),
        source);
    return cases;
}

TEST(BpsPatch, MalformedPatchesAreRefusedWithOutputSizeZero) {
    // Every case must fail and leave the output size at zero, not at apply_patch's preset.
    for (const Refusal &c : refusals()) {
        const Applied result = apply_patch(c.source, c.patch);
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_EQ(result.output_size, 0u) << c.what;
    }
}

// A patch of a few bytes that repeats the source's first byte into a target of `size` bytes, with the
// footer's target CRC right, so that only the size limit can refuse it.
Bytes repeating_patch(const Bytes &source, uint64_t size) {
    // The CRC is computed over a 1 MiB run in chunks, so memory stays at one run whatever the
    // target size.
    std::vector<uint8_t> run(size_t{1} << 20, source[0]);
    uLong crc = crc32_z(0, nullptr, 0);
    for (uint64_t done = 0; done < size;) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(run.size(), size - done));
        crc = crc32_z(crc, run.data(), chunk);
        done += chunk;
    }
    // One byte is read from the source, then a target copy with step 0 repeats it at distance 1
    // for the remaining size - 1 bytes; size must be at least 2.
    Bytes commands = command(0, 1);
    const Bytes copy = copy_command(3, size - 1, 0);
    commands.insert(commands.end(), copy.begin(), copy.end());
    return BpsWriter(source, zlib_crc)
        .raw(commands)
        .patch({.target_size = size, .target_crc = static_cast<uint32_t>(crc)});
}

TEST(BpsPatch, TargetsUpToTheSizeLimitAreBuiltAndLargerOnesRefused) {
    const Bytes source = sample_source(64);
    struct Case {
        uint64_t size;
        bool accepted;
    };
    for (const Case c :
         {Case{QV_BPS_MAX_TARGET_SIZE, true}, Case{QV_BPS_MAX_TARGET_SIZE + uint64_t{1}, false}}) {
        const Bytes patch = repeating_patch(source, c.size);
        // The patch stays tiny, so only the declared target size separates the accepted case from
        // the refused one.
        ASSERT_LT(patch.size(), 40u);
        size_t output_size = 0xBAD;
        uint8_t *target = ApplyBps(source.data(), source.size(), patch.data(), patch.size(), &output_size);
        EXPECT_EQ(target != nullptr, c.accepted) << c.size;
        EXPECT_EQ(output_size, c.accepted ? c.size : 0u) << c.size;
        if (target != nullptr) {
            // The last byte shows the repetition reached the end of the buffer.
            EXPECT_EQ(target[c.size - 1], source[0]);
            free(target);
        }
    }
}

TEST(BpsPatch, OneFlippedByteAnywhereIsRefused) {
    BpsWriter writer(sample_source(64), zlib_crc);
    writer.metadata({'m'}).source_read(16).target_read({1, 2, 3}).source_copy(30, 9).target_copy(20, 5);
    const Bytes good = writer.patch();
    ASSERT_TRUE(apply_patch(writer.source(), good).ok);
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes flipped = good;
        // No reseal follows, so each flip must be caught by the patch CRC or an earlier check.
        flipped[i] ^= 0x10;
        const Applied result = apply_patch(writer.source(), flipped);
        EXPECT_FALSE(result.ok) << "byte " << i;
        EXPECT_EQ(result.output_size, 0u) << "byte " << i;
    }
}

}  // namespace
