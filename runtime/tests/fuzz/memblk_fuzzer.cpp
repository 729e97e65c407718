// libFuzzer target for the packed data look-ups: the input is the blob, asked for many indices and
// addresses.
#include "fuzz_oracles.h"
#include "mutation_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto blob = qvtest::exact_copy(std::vector<uint8_t>(data, data + size));
    const uint32_t extra =
        size >= 4 ? static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16) | uint32_t{data[3]} << 24
                  : 0;
    if (!qvtest::memblk_answers_stay_inside(blob.get(), size, extra, extra)) __builtin_trap();
    return 0;
}
