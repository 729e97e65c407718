// The reverse proxy to the backend: a single target; the page server's connections carry the traffic.
#pragma once

#include <chrono>
#include <string_view>

#include "builder-shell/internal/host/session_address.h"

namespace builder::host {

inline constexpr std::string_view kBackendGone =
    "The local Builder stopped. Close and reopen the application.";

class ReverseProxy {
  public:
    // A backend that has not taken a new connection within this long cannot be reached (a backend that
    // stopped accepting leaves a connect pending for minutes otherwise).
    static constexpr std::chrono::milliseconds kConnectTimeout{std::chrono::seconds(30)};

    explicit ReverseProxy(BackendAddress target, std::chrono::milliseconds connectTimeout = kConnectTimeout)
        : target_(std::move(target)), connectTimeout_(connectTimeout) {}
    const BackendAddress &target() const { return target_; }
    std::chrono::milliseconds connectTimeout() const { return connectTimeout_; }

    // The backend's request target: the address's path joined with the request's raw target, without
    // doubling the slash; the query stays as sent.
    std::string backendTarget(std::string_view requestTarget) const;

  private:
    BackendAddress target_;
    std::chrono::milliseconds connectTimeout_;
};

}  // namespace builder::host
