/*
 * Finds the per-user data folder of a component, and renders the component name as an escaped
 * quoted string for the unknown-component error. Directory checks the component first, then asks
 * the lookup for XDG_DATA_HOME and, failing that, HOME. processEnvironment is the default lookup
 * and reads the real process environment. The quoting helper walks the text byte by byte and
 * decodes UTF-8 itself, so only well-formed, printable characters pass through unchanged.
 */
#include "internal/appdata/appdata.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "internal/common/pathtext.h"

namespace builder::appdata {

namespace {

// A double-quoted text with the escapes of a quoted string, so an odd component name stays readable:
// the named escapes, \xHH for other control bytes and for bytes that are not UTF-8, \u00HH for the C1
// controls; printable text is kept as it is.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    size_t i = 0;
    // Each pass consumes one ASCII byte, one whole valid UTF-8 sequence, or a single byte of an
    // invalid one, so the continuation bytes after a bad lead byte are escaped one by one on later
    // passes.
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // The lead byte's high bits give the sequence length: 110xxxxx is 2, 1110xxxx is 3 and
            // 11110xxx is 4, while a stray continuation byte or 0xF8 and above gives 0 and is
            // invalid.
            const size_t length = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
            bool valid = length != 0 && i + length <= text.size();
            // The mask keeps the lead byte's payload bits, e.g. 0x7f >> 2 = 0x1f for a 2-byte
            // lead, so 0xC3 0xA9 decodes to 0x03 << 6 | 0x29 = 0xE9, which is then kept as it is.
            uint32_t rune = valid ? c & (0x7fu >> length) : 0;
            for (size_t k = 1; valid && k < length; ++k) {
                const unsigned char next = static_cast<unsigned char>(text[i + k]);
                valid = (next >> 6) == 2;
                rune = rune << 6 | (next & 0x3fu);
            }
            // Overlong forms, surrogates and values beyond Unicode are not UTF-8 either.
            static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
            // The table is indexed by length, and a length of 0 has already failed, so its entry
            // only keeps the index in range.
            valid = valid && rune >= smallest[length] && rune <= 0x10ffff && (rune < 0xd800 || rune > 0xdfff);
            char escaped[8];
            if (!valid) {
                std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
                out += escaped;
                ++i;
            } else if (rune < 0xa0) {
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(rune));
                out += escaped;
                i += length;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        // Advancing before the switch works because every branch below consumes exactly this one
        // byte.
        ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            default:
                // The remaining C0 controls and DEL have no named escape, so byte 0x01 becomes
                // \x01.
                if (c < 0x20 || c == 0x7f) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::optional<std::string> processEnvironment(std::string_view name) {
    // getenv needs a NUL-terminated name, hence the temporary string; a variable that is set but
    // empty yields an empty string, not none.
    const char *value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    // The value is copied out because the pointer getenv returns may be overwritten by later
    // environment changes.
    return std::string(value);
}

Result<std::string> Directory(std::string_view component, const EnvironmentLookup &lookup) {
    // The component is checked before any lookup, so an unknown name fails even when HOME is
    // unset.
    if (component != "installer" && component != "game")
        return Error{"unknown application-data component " + quoted(component)};
    std::string dataHome;
    // An unset or relative XDG_DATA_HOME is ignored in favour of HOME, e.g. HOME=/home/p with no
    // XDG_DATA_HOME joins /home/p, .local, share, KelvarondRecomp and game.
    if (auto xdg = lookup("XDG_DATA_HOME"); xdg && isAbsolute(*xdg)) {
        dataHome = *xdg;
    } else {
        auto home = lookup("HOME");
        // Without an absolute HOME there is no further fallback, so the call fails rather than
        // build a relative path.
        if (!home || !isAbsolute(*home)) return Error{"HOME must name an absolute directory"};
        dataHome = joinPath({*home, ".local", "share"});
    }
    return joinPath({dataHome, "KelvarondRecomp", component});
}

}  // namespace builder::appdata
