// The loopback address a backend publishes in its ready file, and the rules it must keep.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/common/result.h"

namespace builder::host {

struct BackendAddress {
    std::string text;  // as published, e.g. "http://127.0.0.1:8123/<token>/"
    std::string host;  // always "127.0.0.1"
    std::uint16_t port = 0;
    std::string path;  // "/<token>/"

    bool empty() const { return text.empty(); }
};

inline constexpr std::string_view kInvalidDescriptor = "invalid local Builder session descriptor";

// Accepts only "http://127.0.0.1:<port>/<36 lowercase hex digits>/" (scheme in any case), refusing user
// information, a query, a fragment and escaped paths.
Result<BackendAddress> ValidateAddress(std::int64_t schema, std::string_view url);

// The text with every run of exactly 36 hexadecimal digits (either case) that stands as a word replaced by
// "[session token]", as the pages' feedback script shows it: a session address quoted in a message to the
// player (a failed close request names it) keeps its secret path to itself.
std::string hideSessionTokens(std::string_view text);

}  // namespace builder::host
