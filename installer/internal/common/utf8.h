// UTF-8 as Unicode defines it: texts the Builder shows or stores as UTF-8 are checked against it.
#pragma once

#include <cstddef>
#include <string_view>

namespace builder {

// Unicode's table of well-formed byte sequences, applied to the sequence that starts at text[i].
struct Utf8Sequence {
    size_t length;  // bytes of a whole character, or of the maximal broken subpart
    bool valid;
    bool cut;  // a correct but unfinished start of a character that the end of the text cuts off
};

Utf8Sequence readUtf8Sequence(std::string_view text, size_t i);

// True when the whole text is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

}  // namespace builder
