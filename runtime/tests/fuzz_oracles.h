// What the fuzzers check of every input, shared by the bounded mutation tests that CTest runs and the
// libFuzzer targets for longer sessions: an answer must lie inside the input, and an accepted patch must
// be consistent with its own footer. Inputs must sit in heap blocks of exactly their size, so that
// AddressSanitizer stops at any read past them.
#ifndef QUORVELIND_TESTS_FUZZ_ORACLES_H
#define QUORVELIND_TESTS_FUZZ_ORACLES_H

#include <stdint.h>
#include <stdlib.h>

#include <optional>

#include "quorvelind/game/generated_support.h"

namespace qvtest {

using CrcFunction = uint32_t (*)(const uint8_t *data, size_t length);

// The target size a patch declares. Numbers that overflow come out wrong here, but the applier refuses
// those anyway.
inline std::optional<uint64_t> declared_target_size(const uint8_t *patch, size_t size) {
    size_t pos = 4;
    uint64_t value = 0;
    for (int field = 0; field < 2; ++field) {
        value = 0;
        for (unsigned shift = 0;; shift += 7) {
            if (pos >= size || shift > 63) return std::nullopt;
            const uint8_t byte = patch[pos++];
            value += static_cast<uint64_t>(byte & 0x7F) << shift;
            if (byte & 0x80) break;
            value += uint64_t{1} << (shift + 7 < 64 ? shift + 7 : 63);
        }
    }
    return value;
}

// Applies the patch; true when it was refused with an output size of 0, or accepted with the target
// size the patch declares (no larger than the applier's limit) and the footer's target CRC.
inline bool bps_answer_is_consistent(const uint8_t *source, size_t source_size, const uint8_t *patch,
                                     size_t patch_size, CrcFunction crc) {
    const std::optional<uint64_t> declared = declared_target_size(patch, patch_size);
    size_t output_size = 0xBAD;
    uint8_t *target = ApplyBps(source, source_size, patch, patch_size, &output_size);
    if (target == nullptr) return output_size == 0;
    const uint8_t *footer_crc = patch + patch_size - 8;
    const uint32_t expected_crc =
        static_cast<uint32_t>(footer_crc[0] | footer_crc[1] << 8 | footer_crc[2] << 16) |
        static_cast<uint32_t>(footer_crc[3]) << 24;
    const bool consistent = declared && *declared <= QV_BPS_MAX_TARGET_SIZE && output_size == *declared &&
                            crc(target, output_size) == expected_crc;
    free(target);
    return consistent;
}

// Asks the blob for many indices and addresses, the usual ones and the two given; true when every answer
// is "not found" or lies inside the blob.
inline bool memblk_answers_stay_inside(const uint8_t *blob, size_t size, size_t index, uint32_t addr) {
    const MemBlk span{blob, size};
    const uint8_t *end = blob + size;
    bool inside = true;
    const size_t far_indices[] = {0xFFF, 0x1000, 0xFFFF, 0x10000, SIZE_MAX, index};
    for (size_t i = 0; i < 48 + sizeof far_indices / sizeof far_indices[0]; ++i) {
        const MemBlk item = FindIndexInMemblk(span, i < 48 ? i : far_indices[i - 48]);
        if (item.ptr == nullptr)
            inside &= item.size == 0;
        else
            inside &= item.ptr >= blob && item.ptr <= end && item.size <= static_cast<size_t>(end - item.ptr);
    }
    // Addresses around the first range's start, wherever the blob puts it.
    const uint32_t first = size >= 5 ? static_cast<uint32_t>(blob[2] | blob[3] << 8 | blob[4] << 16) : 0;
    const uint32_t addresses[] = {0,        0x7FFF,     0x8000, 0x80FF,    0xC03F,    0x7E0010,
                                  0xFFFFFF, 0xFFFFFFFF, first,  first + 1, first - 1, addr};
    for (uint32_t a : addresses) {
        const uint8_t *p = FindAddrInMemblk(span, a);
        inside &= p == nullptr || (p >= blob && p < end);
    }
    return inside;
}

}  // namespace qvtest

#endif
