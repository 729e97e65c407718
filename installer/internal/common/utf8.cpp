/*
 * Classifies one UTF-8 byte sequence at a time against Unicode's table of well-formed sequences,
 * and validates a whole text by stepping from sequence to sequence.
 */
#include "internal/common/utf8.h"

namespace builder {

// text[i] must exist. The narrowed second-byte ranges refuse overlong forms: E0 80 fails at the
// second byte and gives length 1, the maximal broken subpart.
Utf8Sequence readUtf8Sequence(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return {1, true, false};
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {1, false, false};
    }
    for (size_t k = 1; k < length; ++k) {
        // A correct start that runs out of text is marked cut; E2 82 at the end gives length 2.
        if (i + k >= text.size()) return {k, false, true};
        const unsigned char c = byte(i + k);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return {k, false, false};
    }
    return {length, true, false};
}

bool isValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const Utf8Sequence sequence = readUtf8Sequence(text, i);
        // A cut sequence counts as invalid too, and the first bad sequence ends the scan.
        if (!sequence.valid) return false;
        i += sequence.length;
    }
    return true;
}

}  // namespace builder
