// A one-shot HTTP client for the backend's loopback address: a fresh connection per request, no proxy from
// the environment, one time limit for the whole exchange.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "builder-shell/internal/host/session_address.h"
#include "internal/common/result.h"

namespace builder::host {

struct LoopbackAnswer {
    int status = 0;
    std::string body;  // at most the requested number of bytes
};

// Sends a POST without a body to the address's path followed by `relative`.
Result<LoopbackAnswer> postLoopback(const BackendAddress &address, std::string_view relative,
                                    std::string_view contentType, std::chrono::milliseconds limit,
                                    std::size_t bodyLimit);

}  // namespace builder::host
