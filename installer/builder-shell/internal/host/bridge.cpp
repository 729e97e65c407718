/*
 * Routes each request from both entry points through one method. The shell's own scripts, styles
 * and status route are answered from memory, and paths under "/__shell/output/" go to the folder
 * selection. Any other path goes to the backend once one is connected and proxying is allowed;
 * otherwise it gets the bootstrap page. The setters write the shared state under the exclusive
 * lock, while status and routing copy it under the shared lock. Holding shared pointers keeps the
 * proxy and the selection alive after that lock is released. OriginExchange lets the whole-answer
 * Bootstrap reuse the same routing.
 */
#include "builder-shell/internal/host/bridge.h"

#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "builder-shell/internal/host/web_assets.h"

namespace builder::host {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Answers the web view's origin: the answer is collected, never proxied, and the body stays unread.
class OriginExchange final : public Exchange {
  public:
    // Holds only a reference, so the request must outlive the exchange, as it does in
    // Bootstrap(const Request &), where both live in the same call.
    explicit OriginExchange(const Request &request) : request_(request) {}

    const Request &request() const override { return request_; }
    Result<std::string> readBody(std::size_t) override {
        return makeError("the web view's own origin reads no request body");
    }
    void respond(Response response) override { response_ = std::move(response); }
    // serveHTTP never forwards when proxying is off, which is how this exchange is always served;
    // a forward would still leave a 404 rather than no answer.
    void forward(ReverseProxy &) override { response_ = notFound(); }

    Response take() { return std::move(response_); }

  private:
    const Request &request_;
    Response response_ = notFound();
};

}  // namespace

// Members are inserted in alphabetical order and ordered_json keeps that order. An indent of -1
// gives a single compact line, and the replace handler turns invalid UTF-8 in the message or URL
// into U+FFFD instead of throwing.
std::string statusJSON(const StartupStatus &status) {
    nlohmann::ordered_json json;
    json["chooseOutput"] = status.chooseOutput;
    json["failed"] = status.failed;
    json["message"] = status.message;
    json["ready"] = status.ready;
    json["url"] = status.url;
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void Bridge::SetOutputSelection(std::shared_ptr<OutputRoutes> selection) {
    std::unique_lock lock(mu_);
    output_ = std::move(selection);
}

void Bridge::SetRendererURL(std::string url) {
    std::unique_lock lock(mu_);
    rendererURL_ = std::move(url);
}

void Bridge::Progress(std::string_view message) {
    // The line goes to standard error before the lock is taken, so a slow write does not hold up
    // readers of the status.
    std::fprintf(stderr, "Builder startup: %.*s\n", static_cast<int>(message.size()), message.data());
    std::unique_lock lock(mu_);
    message_.assign(message);
}

void Bridge::Fail(const Error &error) {
    std::fprintf(stderr, "Builder startup failed: %s\n", error.message.c_str());
    std::unique_lock lock(mu_);
    message_ = error.message;
    failed_ = true;
}

void Bridge::Connect(const BackendAddress &address) {
    // The proxy is built outside the lock. A later Connect replaces it, and requests that already
    // copied the old pointer finish on the old proxy.
    auto proxy = std::make_shared<ReverseProxy>(address);
    std::unique_lock lock(mu_);
    proxy_ = std::move(proxy);
}

StartupStatus Bridge::status() {
    std::shared_ptr<OutputRoutes> output;
    StartupStatus status;
    {
        std::shared_lock lock(mu_);
        output = output_;
        status.failed = failed_;
        status.message = message_;
        status.ready = proxy_ != nullptr;
        status.url = rendererURL_;
    }
    // The selection takes its own lock; never while holding ours.
    status.chooseOutput = output != nullptr && output->NeedsChoice();
    return status;
}

void Bridge::ServeHTTP(Exchange &exchange) {
    serveHTTP(exchange, true);
}

void Bridge::Bootstrap(Exchange &exchange) {
    serveHTTP(exchange, false);
}

Response Bridge::Bootstrap(const Request &request) {
    OriginExchange exchange(request);
    serveHTTP(exchange, false);
    return exchange.take();
}

// Copies the state under the shared lock and then routes without it, so a route that blocks (the
// proxy, the selection) never holds the bridge's lock and the setters can still run.
void Bridge::serveHTTP(Exchange &exchange, bool allowProxy) {
    std::shared_ptr<ReverseProxy> proxy;
    std::shared_ptr<OutputRoutes> output;
    StartupStatus status;
    {
        std::shared_lock lock(mu_);
        proxy = proxy_;
        status.message = message_;
        status.failed = failed_;
        status.url = rendererURL_;
        output = output_;
    }
    status.ready = proxy != nullptr;

    const Request &request = exchange.request();
    const std::string &path = request.path;
    // Only GET gets the feedback assets. A POST to "/__shell/feedback.js" falls through every
    // route below and is proxied on the page server with a backend, or gets the bootstrap page
    // otherwise.
    if (request.method == "GET" && (path == "/__shell/feedback.js" || path == "/__shell/feedback.css")) {
        const bool css = path.ends_with(".css");
        exchange.respond(withBody(200, css ? "text/css; charset=utf-8" : "text/javascript; charset=utf-8",
                                  webAsset(css ? "feedback.css" : "feedback.js")));
        return;
    }
    // On the web view's origin, or before a selection is set, these paths answer 404 and never
    // reach the backend.
    if (startsWith(path, "/__shell/output/")) {
        if (allowProxy && output != nullptr) {
            output->ServeHTTP(exchange);
        } else {
            exchange.respond(notFound());
        }
        return;
    }
    // The status and start.js routes match any method; the selection is asked here, after the
    // bridge's lock has been released.
    if (path == "/__shell/status") {
        status.chooseOutput = output != nullptr && output->NeedsChoice();
        Response response = withBody(200, "application/json", statusJSON(status));
        response.headers.emplace_back("Cache-Control", "no-store");
        exchange.respond(std::move(response));
        return;
    }
    if (path == "/__shell/start.js") {
        exchange.respond(withBody(200, "text/javascript", webAsset("start.js")));
        return;
    }
    // Before Connect, and always on the web view's origin, every path the shell does not own gets
    // the bootstrap page with status 200.
    if (allowProxy && proxy != nullptr) {
        exchange.forward(*proxy);
        return;
    }
    exchange.respond(withBody(200, "text/html; charset=utf-8", webAsset("bootstrap.html")));
}

}  // namespace builder::host
