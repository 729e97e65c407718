// The edge digest as a test expects it: the record stream built by hand, byte by byte, hashed with OpenSSL,
// and the text the digest file should hold.
#ifndef QUORVELIND_TESTS_EDGE_DIGEST_EXPECTED_H
#define QUORVELIND_TESTS_EDGE_DIGEST_EXPECTED_H

#include <openssl/sha.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

namespace qvtest {

// Each call appends one little-endian record, a one-byte tag and then fixed-width fields, to
// stream_ and bumps that kind's counter; checkpoint() hashes the whole stream so far into a text
// line, and file() is what the digest file should then hold.
class ExpectedEdgeDigest {
  public:
    void label(const std::string &text) {
        put('L', 1);
        // put keeps only the low two bytes of the size, so a caller must cut longer texts to 65535
        // bytes first.
        put(text.size(), 2);
        stream_ += text;
    }
    void block(uint32_t pc24, uint32_t cpu_flags, uint16_t x, uint16_t s) {
        put('B', 1);
        // pc24 takes three bytes; any bits above 24 are dropped.
        put(pc24, 3);
        put(cpu_flags, 1);
        put(x, 2);
        put(s, 2);
        ++blocks_;
    }
    void dispatch(uint32_t pc24, uint32_t source_pc24, uint8_t flags, uint32_t cpu_flags, uint16_t x,
                  uint16_t s) {
        put('D', 1);
        put(pc24, 3);
        put(source_pc24, 3);
        put(flags, 1);
        put(cpu_flags, 1);
        put(x, 2);
        put(s, 2);
        ++dispatches_;
    }
    void frame(uint8_t flags, uint64_t frame_counter) {
        put('F', 1);
        put(flags, 1);
        put(frame_counter, 8);
        ++boundaries_;
    }
    void interrupt(uint8_t kind, uint8_t flags, uint16_t vector, int32_t scanline, uint32_t pc24) {
        put('I', 1);
        put(kind, 1);
        put(flags, 1);
        put(vector, 2);
        // The cast keeps the two's-complement bits, so a scanline of -3 is written as FD FF FF FF.
        put(static_cast<uint32_t>(scanline), 4);
        put(pc24, 3);
        ++interrupts_;
    }
    void error(uint32_t code, uint8_t flags, uint32_t pc24, uint32_t source_pc24) {
        put('E', 1);
        put(code, 4);
        put(flags, 1);
        put(pc24, 3);
        put(source_pc24, 3);
        ++errors_;
    }

    // A checkpoint line over the stream so far ("final", "unbind", "frame=N").
    void checkpoint(const std::string &kind) {
        uint8_t digest[32];
        // The hash and the counters cover the stream from its start, not just what followed the
        // previous checkpoint.
        SHA256(reinterpret_cast<const uint8_t *>(stream_.data()), stream_.size(), digest);
        char hex[65];
        // Each byte becomes two lowercase hex digits; the terminator written at 2i+2 is
        // overwritten by the next byte, so the 64 digits plus one terminator fit hex.
        for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        char line[512];
        snprintf(line, sizeof line,
                 "%s blocks=%llu dispatches=%llu interrupts=%llu errors=%llu boundaries=%llu sha256=%s\n",
                 kind.c_str(), blocks_, dispatches_, interrupts_, errors_, boundaries_, hex);
        text_ += line;
    }
    void subscribe_failed() { text_ += "error subscribe-failed\n"; }

    const std::string &file() const { return text_; }
    const std::string &stream() const { return stream_; }

  private:
    // Byte i holds bits 8i to 8i+7 of value: put(0x808000, 3) appends 00 80 80.
    void put(uint64_t value, int width) {
        for (int i = 0; i < width; ++i) stream_ += static_cast<char>(value >> (8 * i));
    }

    std::string stream_;
    // Every digest file starts with this header line, even when no record follows.
    std::string text_ = "quorvelind-edge-digest v1\n";
    unsigned long long blocks_ = 0, dispatches_ = 0, interrupts_ = 0, errors_ = 0, boundaries_ = 0;
};

inline std::string read_file(const std::string &path) {
    std::string text;
    FILE *file = fopen(path.c_str(), "rb");
    // The marker keeps a missing file distinct from an empty one in comparisons.
    if (file == nullptr) return "(missing)";
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    fclose(file);
    return text;
}

}  // namespace qvtest

#endif
