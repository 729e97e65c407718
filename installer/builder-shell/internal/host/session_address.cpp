/*
 * Checks the backend address that a ready file publishes and masks session tokens in text shown to
 * the player. ValidateAddress takes the URL apart by hand (scheme, authority, port, path) and
 * turns it down at the first rule it breaks. hideSessionTokens walks the text word by word and
 * replaces each 36-digit hex word.
 */
#include "builder-shell/internal/host/session_address.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include <strings.h>

namespace builder::host {

namespace {

// Compiled once, while the program starts, rather than at every ready-file check.
const std::regex kTokenPath("^/[0-9a-f]{36}/$");

// Every refusal carries the same kInvalidDescriptor message, whatever rule failed.
Error invalid() {
    return makeError(std::string(kInvalidDescriptor));
}

}  // namespace

std::string hideSessionTokens(std::string_view text) {
    // A word is a run of letters, digits and underscores, so "x_<36 hex>" is one 38-character word
    // and stays visible.
    const auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (!isWord(text[i])) {
            out += text[i++];
            continue;
        }
        size_t end = i;
        while (end < text.size() && isWord(text[end])) ++end;
        const std::string_view word = text.substr(i, end - i);
        const bool token = word.size() == 36 && std::all_of(word.begin(), word.end(), [](char c) {
                               return std::isxdigit(static_cast<unsigned char>(c));
                           });
        out += token ? std::string_view("[session token]") : word;
        i = end;
    }
    return out;
}

Result<BackendAddress> ValidateAddress(std::int64_t schema, std::string_view url) {
    // Only schema 1 is known; any other value is refused before the URL is looked at.
    if (schema != 1) return invalid();
    constexpr std::string_view kScheme = "http://";
    if (url.size() < kScheme.size() || strncasecmp(url.data(), kScheme.data(), kScheme.size()) != 0) {
        return invalid();
    }
    std::string_view rest = url.substr(kScheme.size());
    // A '?' or '#' anywhere after the scheme refuses the address, even if it sits inside the path.
    if (rest.find_first_of("?#") != std::string_view::npos) return invalid();
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return invalid();
    const std::string_view authority = rest.substr(0, slash);
    const std::string_view path = rest.substr(slash);
    if (authority.find('@') != std::string_view::npos) return invalid();
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return invalid();
    if (authority.substr(0, colon) != "127.0.0.1") return invalid();
    const std::string_view port = authority.substr(colon + 1);
    // Five digits at most keep value below 100000, so the unsigned sum cannot wrap. "99999" parses
    // and is then refused by the 65535 check.
    if (port.empty() || port.size() > 5) return invalid();
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return invalid();
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return invalid();
    // The raw path itself must match: an escaped form of a valid path is refused as well.
    if (!std::regex_match(path.begin(), path.end(), kTokenPath)) return invalid();

    BackendAddress address;
    // text keeps the URL as given, including the original case of its scheme.
    address.text.assign(url);
    address.host = "127.0.0.1";
    address.port = static_cast<std::uint16_t>(value);
    address.path.assign(path);
    return address;
}

}  // namespace builder::host
