// The reverse proxy to the backend: a single target; the page server's connections carry the traffic.
#pragma once

#include <string_view>

#include "builder-shell/internal/host/session_address.h"

namespace builder::host {

inline constexpr std::string_view kBackendGone =
    "The local Builder stopped. Close and reopen the application.";

class ReverseProxy {
  public:
    explicit ReverseProxy(BackendAddress target) : target_(std::move(target)) {}
    const BackendAddress &target() const { return target_; }

    // The backend's request target: the address's path joined with the request's raw target, without
    // doubling the slash; the query stays as sent.
    std::string backendTarget(std::string_view requestTarget) const;

  private:
    BackendAddress target_;
};

}  // namespace builder::host
