// Random mutants of valid patches. Most are resealed with a fresh patch CRC, so that they reach the number
// decoder and the commands instead of stopping at the checksum; a few keep their stale CRC, and a few come
// with a mutated source whose CRC the footer is made to match.

#include <gtest/gtest.h>

#include "bps_writer.h"
#include "fuzz_oracles.h"
#include "mutation_fuzz.h"
#include "zlib_crc.h"

namespace {

using qvtest::BpsWriter;
using qvtest::Bytes;

using qvtest::zlib_crc;

std::vector<BpsWriter> seeds() {
    Bytes source(512);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 13 + (i >> 5));
    std::vector<BpsWriter> writers(4, BpsWriter(source, zlib_crc));
    writers[0].source_read(100).target_read({1, 2, 3, 4, 5}).source_copy(300, 60).target_copy(10, 40);
    writers[1].metadata({'m', 'e', 't', 'a'}).target_read({9}).target_copy(0, 300).source_copy(0, 512);
    writers[2].source_copy(500, 12).source_copy(2, 30).target_copy(41, 3).source_read(200).target_copy(1, 90);
    return writers;  // the last one is the empty target
}

TEST(BpsPatchFuzz, MutatedPatchesNeverCrashOrReadOutsideAndAreAcceptedOnlyWhenConsistent) {
    const std::vector<BpsWriter> writers = seeds();
    qvtest::Mutator mutator(0x5EED0B95u);
    const size_t ran = qvtest::run_mutants(std::chrono::milliseconds(1000), 2000000, [&](size_t n) {
        const BpsWriter &base = writers[mutator.below(writers.size())];
        Bytes patch = base.patch();
        Bytes source = base.source();
        mutator.mutate(patch);
        if (mutator.one_in(8)) {
            mutator.mutate(source);
            if (patch.size() >= 12) {
                const uint32_t crc = zlib_crc(source.data(), source.size());
                for (int i = 0; i < 4; ++i)
                    patch[patch.size() - 12 + i] = static_cast<uint8_t>(crc >> (8 * i));
            }
        }
        if (!mutator.one_in(16)) qvtest::reseal_patch(patch, zlib_crc);
        auto source_copy = qvtest::exact_copy(source);
        auto patch_copy = qvtest::exact_copy(patch);
        const bool consistent = qvtest::bps_answer_is_consistent(source_copy.get(), source.size(),
                                                                 patch_copy.get(), patch.size(), zlib_crc);
        EXPECT_TRUE(consistent) << "mutant " << n;
        return consistent;
    });
    RecordProperty("mutants", static_cast<int>(ran));
}

}  // namespace
