// The loopback page server: 127.0.0.1 on an ephemeral port, under a random path prefix.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "builder-shell/internal/host/http.h"
#include "internal/common/result.h"

namespace builder::host {

struct PageServerLimits {
    std::chrono::milliseconds readHeader{std::chrono::seconds(10)};
    std::chrono::milliseconds readRequest{std::chrono::seconds(120)};
    std::chrono::milliseconds idle{std::chrono::seconds(30)};
    std::chrono::milliseconds shutdownGrace{std::chrono::seconds(3)};
    // Connections held at once, waiting for a request or served; 0 takes as many as the descriptor limit
    // leaves room for. Past it, the connection idle the longest is closed to make room, so idle connections
    // never keep a request out.
    std::size_t maxConnections = 0;
};

using PageHandler = std::function<void(Exchange &)>;

struct PageServer {
    std::string url;             // "http://127.0.0.1:<port>/<token>/"
    std::function<void()> stop;  // graceful shutdown within the grace period, then a hard close
};

// Serves `handler` under "/<token>/" with the prefix removed from each request's target; every other path
// answers 404.
Result<PageServer> StartRenderer(PageHandler handler, PageServerLimits limits = {});

// 36 lowercase hexadecimal digits from 18 bytes of the system's secure random source.
Result<std::string> newSessionToken();

}  // namespace builder::host
