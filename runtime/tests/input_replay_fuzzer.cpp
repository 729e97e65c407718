// libFuzzer target for the replay reader: each input is a whole stream, read once as it comes and once
// with busy answers at a few reads chosen from its bytes. Built with clang only, on request:
//   cmake --build <build> --target input-replay-fuzzer
//   <build>/runtime/tests/input_replay_fuzzer -dict=runtime/tests/input_replay.dict -max_total_time=60 CORPUS
#include <stdio.h>
#include <stdlib.h>

#include "input_replay_stream_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint64 hash = 0xCBF29CE484222325ull;  // FNV-1a
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001B3ull;
    const uint64 schedules[] = {0, hash & hash >> 16 & 0xFFFF};
    for (uint64 busy : schedules) {
        const ReplayCheck check = check_replay_stream(data, size, busy);
        if (check.fault) {
            fprintf(stderr, "input replay reader: %s (busy requests 0x%llx)\n", check.fault,
                    (unsigned long long)busy);
            abort();
        }
    }
    return 0;
}
