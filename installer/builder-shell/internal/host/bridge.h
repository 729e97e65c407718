// The start-up status shared by the page server and the web view's own origin, and the shell's routes.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "builder-shell/internal/host/http.h"
#include "builder-shell/internal/host/reverse_proxy.h"
#include "internal/common/result.h"

namespace builder::host {

// What the bridge needs of the game-folder selection: whether it still waits for a folder, and its routes
// under "/__shell/output/" (called only on the page server).
class OutputRoutes {
  public:
    virtual ~OutputRoutes() = default;
    virtual bool NeedsChoice() = 0;
    virtual void ServeHTTP(Exchange &exchange) = 0;
};

struct StartupStatus {
    bool chooseOutput = false;
    bool failed = false;
    std::string message;
    bool ready = false;
    std::string url;
};

// The status route's body: one JSON object with its members in this order, then a line feed.
std::string statusJSON(const StartupStatus &status);

class Bridge {
  public:
    void SetOutputSelection(std::shared_ptr<OutputRoutes> selection);
    void SetRendererURL(std::string url);
    // Prints "Builder startup: <message>" on standard error, then records the message.
    void Progress(std::string_view message);
    // Prints "Builder startup failed: <text>", records the text and marks the start as failed for good.
    void Fail(const Error &error);
    // From now on every path the shell does not own goes to the backend at this address.
    void Connect(const BackendAddress &address);

    // The page server's entry: the shell routes, with the reverse proxy allowed.
    void ServeHTTP(Exchange &exchange);
    // The web view's own origin: the same routes, never proxied.
    void Bootstrap(Exchange &exchange);
    // The same, for the web view's scheme handler, which collects the answer whole. The request's body is
    // never read: no route on the web view's origin uses one.
    Response Bootstrap(const Request &request);

    StartupStatus status();

  private:
    void serveHTTP(Exchange &exchange, bool allowProxy);

    std::shared_mutex mu_;
    std::shared_ptr<ReverseProxy> proxy_;
    std::string message_;
    bool failed_ = false;
    std::string rendererURL_;
    std::shared_ptr<OutputRoutes> output_;
};

}  // namespace builder::host
