// A BPS patch encoder of the tests' own, written from the format: it emits the commands it is given,
// builds the target they describe beside them, and seals the patch with the three CRC-32 values computed
// by the CRC function it is handed (zlib's in the tests). Fields can be overridden to build malformed
// patches.
#ifndef QUORVELIND_TESTS_BPS_WRITER_H
#define QUORVELIND_TESTS_BPS_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <utility>
#include <vector>

namespace qvtest {

using Bytes = std::vector<uint8_t>;
using CrcFunction = uint32_t (*)(const uint8_t *data, size_t length);

// Seven bits per byte, least significant first, bit 7 on the last byte; each continuation byte stands for
// one more unit of the next scale, which the value loses before it is shifted.
inline void put_bps_number(Bytes &out, uint64_t value) {
    for (;;) {
        const uint8_t low = value & 0x7F;
        value >>= 7;
        if (value == 0) {
            out.push_back(0x80 | low);
            return;
        }
        out.push_back(low);
        --value;
    }
}

inline void put_le32(Bytes &out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// Recomputes the patch CRC in the last four bytes after the bytes before them were changed.
inline void reseal_patch(Bytes &patch, CrcFunction crc) {
    if (patch.size() < 4) return;
    const uint32_t value = crc(patch.data(), patch.size() - 4);
    for (int i = 0; i < 4; ++i) patch[patch.size() - 4 + i] = static_cast<uint8_t>(value >> (8 * i));
}

// What a malformed patch declares in place of the true values.
struct BpsOverrides {
    std::optional<uint64_t> source_size = {};
    std::optional<uint64_t> target_size = {};
    std::optional<uint64_t> metadata_size = {};  // declared; the metadata bytes themselves stay as given
    std::optional<uint32_t> source_crc = {};
    std::optional<uint32_t> target_crc = {};
    std::optional<Bytes> header = {};  // replaces the three numbers and the metadata wholesale
};

class BpsWriter {
  public:
    BpsWriter(Bytes source, CrcFunction crc) : source_(std::move(source)), crc_(crc) {}

    BpsWriter &metadata(Bytes bytes) {
        metadata_ = std::move(bytes);
        return *this;
    }

    BpsWriter &source_read(size_t length) {
        command(0, length);
        target_.insert(target_.end(), source_.begin() + target_.size(),
                       source_.begin() + target_.size() + length);
        return *this;
    }

    BpsWriter &target_read(const Bytes &bytes) {
        command(1, bytes.size());
        commands_.insert(commands_.end(), bytes.begin(), bytes.end());
        target_.insert(target_.end(), bytes.begin(), bytes.end());
        return *this;
    }

    BpsWriter &source_copy(size_t from, size_t length) {
        command(2, length);
        relative(source_offset_, from);
        target_.insert(target_.end(), source_.begin() + from, source_.begin() + from + length);
        source_offset_ = static_cast<int64_t>(from + length);
        return *this;
    }

    // Byte by byte, so a range that reaches the output position repeats what lies before it.
    BpsWriter &target_copy(size_t from, size_t length) {
        command(3, length);
        relative(target_offset_, from);
        for (size_t i = 0; i < length; ++i) target_.push_back(target_[from + i]);
        target_offset_ = static_cast<int64_t>(from + length);
        return *this;
    }

    // Bytes placed among the commands as they are; the expected target does not change.
    BpsWriter &raw(const Bytes &bytes) {
        commands_.insert(commands_.end(), bytes.begin(), bytes.end());
        return *this;
    }

    const Bytes &source() const { return source_; }
    const Bytes &target() const { return target_; }

    Bytes patch(const BpsOverrides &o = {}) const {
        Bytes out = {'B', 'P', 'S', '1'};
        if (o.header) {
            // Room first: when the four-byte vector grows inside the insert, GCC 12 at -O3 sees a copy past
            // its end that cannot happen (-Warray-bounds).
            out.reserve(out.size() + o.header->size());
            out.insert(out.end(), o.header->begin(), o.header->end());
        } else {
            put_bps_number(out, o.source_size.value_or(source_.size()));
            put_bps_number(out, o.target_size.value_or(target_.size()));
            put_bps_number(out, o.metadata_size.value_or(metadata_.size()));
            out.insert(out.end(), metadata_.begin(), metadata_.end());
        }
        out.insert(out.end(), commands_.begin(), commands_.end());
        put_le32(out, o.source_crc.value_or(crc_(source_.data(), source_.size())));
        put_le32(out, o.target_crc.value_or(crc_(target_.data(), target_.size())));
        put_le32(out, 0);
        reseal_patch(out, crc_);
        return out;
    }

  private:
    void command(uint64_t action, size_t length) {
        put_bps_number(commands_, (uint64_t{length} - 1) << 2 | action);
    }

    void relative(int64_t &offset, size_t to) {
        const int64_t delta = static_cast<int64_t>(to) - offset;
        put_bps_number(commands_, delta < 0 ? (static_cast<uint64_t>(-delta) << 1 | 1)
                                            : static_cast<uint64_t>(delta) << 1);
    }

    Bytes source_;
    CrcFunction crc_;
    Bytes metadata_;
    Bytes commands_;
    Bytes target_;
    int64_t source_offset_ = 0;
    int64_t target_offset_ = 0;
};

}  // namespace qvtest

#endif
