// libFuzzer target for the BPS applier. The input is a source (its length in the first two bytes) and a
// patch; the patch's source CRC and patch CRC are made to match, so that the fuzzer spends its time in
// the number decoder and the commands rather than in front of the checksums.
#include <string.h>

#include <vector>

#include "bps_writer.h"
#include "fuzz_oracles.h"
#include "mutation_fuzz.h"
#include "zlib_crc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const size_t source_size = (data[0] | data[1] << 8) % (size - 1);
    const std::vector<uint8_t> source(data + 2, data + 2 + source_size);
    std::vector<uint8_t> patch(data + 2 + source_size, data + size);
    if (patch.size() >= 12) {
        const uint32_t crc = qvtest::zlib_crc(source.data(), source.size());
        for (int i = 0; i < 4; ++i) patch[patch.size() - 12 + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    qvtest::reseal_patch(patch, qvtest::zlib_crc);
    auto source_copy = qvtest::exact_copy(source);
    auto patch_copy = qvtest::exact_copy(patch);
    if (!qvtest::bps_answer_is_consistent(source_copy.get(), source.size(), patch_copy.get(), patch.size(),
                                          qvtest::zlib_crc))
        __builtin_trap();
    return 0;
}
