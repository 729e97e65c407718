// Random mutants of well-formed blobs, asked for many indices and addresses: every answer must lie inside
// the blob, and under AddressSanitizer no look-up may touch a byte outside it.
#include <gtest/gtest.h>

#include "fuzz_oracles.h"
#include "memblk_blobs.h"
#include "mutation_fuzz.h"

namespace {

using qvtest::Blob;

// Six well-formed seeds, one for each layout the look-ups read: 32-bit and 16-bit offset tables, a
// one-byte remap over 40 items (k = 39), a two-byte remap over 260 items, and two address-range
// blobs. Items sized i % 7 include empty ones.
std::vector<Blob> seeds() {
    std::vector<Blob> items;
    for (size_t i = 0; i < 40; ++i) items.push_back(Blob(i % 7, static_cast<uint8_t>(i)));
    std::vector<Blob> many(items.begin(), items.end());
    while (many.size() < 260) many.push_back(Blob(1, 0xEE));
    const std::vector<uint16_t> remap = {3, 39, 0, 17, 17, 2};
    const std::vector<uint16_t> wide_remap = {259, 1, 200};
    return {
        qvtest::offset_table_blob(items, false),
        qvtest::offset_table_blob(items, true),
        qvtest::offset_table_blob(items, false, &remap),
        qvtest::offset_table_blob(many, true, &wide_remap),
        qvtest::address_range_blob({{0x8000, Blob(32, 1)}, {0x8100, Blob(8, 2)}, {0xC000, Blob(64, 3)}}),
        qvtest::address_range_blob({{0x7E0000, Blob(16, 4)}}),
    };
}

TEST(PackedDataFuzz, MutatedBlobsOnlyEverAnswerWithBytesInsideTheBlob) {
    const std::vector<Blob> blobs = seeds();
    qvtest::Mutator mutator(0x00B10B5u);
    const size_t ran = qvtest::run_mutants(std::chrono::milliseconds(1000), 2000000, [&](size_t n) {
        Blob mutant = blobs[mutator.below(blobs.size())];
        mutator.mutate(mutant);
        auto copy = qvtest::exact_copy(mutant);
        const bool inside =
            qvtest::memblk_answers_stay_inside(copy.get(), mutant.size(), mutator.next(), mutator.next());
        // n, the mutant's number, only labels a failure; the lambda's result tells run_mutants
        // whether this mutant's answers stayed inside.
        EXPECT_TRUE(inside) << "mutant " << n;
        return inside;
    });
    RecordProperty("mutants", static_cast<int>(ran));
}

}  // namespace
