// A fixed pseudo-random message for the checksum benchmarks, made once per program.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

inline const std::vector<uint8_t> &bench_message() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(16384);
        uint32_t x = 0x9E3779B9u;
        for (uint8_t &v : b) v = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
        return b;
    }();
    return bytes;
}
