/*
 * Runs the Builder's desktop window and routes the web view's page requests into the start-up
 * bridge. runDesktop builds the start-up state and starts a renderer server that hands each
 * exchange to the bridge. It gives the bridge that server's URL, then runs the window until it
 * closes. On return, stopServer ends the server before cancelOnReturn cancels the start-up
 * context. isCancellation recognises the context's cancellation error by its message text.
 */
#include "builder-shell/desktop.h"

#include <libsoup/soup.h>

#include <string_view>

#include "builder-shell/internal/host/page_server.h"
#include "builder-shell/startup_worker.h"
#include "builder-shell/window_shell.h"
#include "internal/appicons/appicons.h"
#include "internal/common/context.h"

namespace buildershell {

namespace host = builder::host;
using builder::Context;
using builder::Error;
using builder::Status;

bool isCancellation(const Error &error) {
    std::string_view text = error.message;
    std::string_view canceled = Context::canceledError().message;
    // A wrapped cancellation needs at least one character of prefix and then ": " before the
    // cancellation text. Text that merely ends with the cancellation text, with no separator, does
    // not count.
    if (text == canceled) return true;
    return text.size() > canceled.size() + 2 && text.ends_with(canceled) &&
           text.substr(text.size() - canceled.size() - 2, 2) == ": ";
}

namespace {

// The web view's requests to the page origin, in the bridge's terms.
PageResponse serveOrigin(host::Bridge &bridge, const PageRequest &page) {
    host::Headers headers;
    if (page.headers != nullptr) {
        // The lambda captures nothing, so it converts to the plain callback GLib expects; `data`
        // is the local header list.
        soup_message_headers_foreach(
            page.headers,
            [](const char *name, const char *value, gpointer data) {
                static_cast<host::Headers *>(data)->emplace_back(name, value);
            },
            &headers);
    }
    std::string target = page.path;
    // The query is joined with "?" only when there is one: path "/a" with query "b=1" becomes
    // "/a?b=1".
    if (!page.query.empty()) target += "?" + page.query;
    host::Response answer = bridge.Bootstrap(host::Request::make(page.method, target, std::move(headers)));
    return PageResponse{answer.status, std::move(answer.headers), std::move(answer.body)};
}

WindowOptions windowOptions() {
    // Static, so the icon is built once per process however many times the options are made.
    static const appicons::Icon builderIcon("builder");
    WindowOptions window;
    window.title = "Kelvarond Recomp Builder";
    window.width = 1180;
    window.height = 740;
    window.minWidth = 800;
    window.minHeight = 600;
    window.background = {24, 27, 36, 255};
    window.menu = {MenuEntry{kEditMenuRole, ""}};
    window.icon = builderIcon.PNG(256);
    window.acceleration = HardwareAcceleration::always;
    return window;
}

}  // namespace

Status runDesktop(const Options &options) {
    if (options.jobs < 0) return Error{"--jobs must not be negative"};

    // Destroyed in reverse order: the page server stops first, then the start-up context is cancelled.
    StartupState state(options);
    struct CancelOnReturn {
        Context &context;
        ~CancelOnReturn() { context.cancel(); }
    } cancelOnReturn{state.context};
    state.workerCount.set(1);

    WindowOptions window = windowOptions();

    auto server =
        host::StartRenderer([&state](host::Exchange &exchange) { state.bridge.ServeHTTP(exchange); });
    // Returning here still cancels the start-up context, through cancelOnReturn's destructor.
    if (!server) return server.error();
    struct StopOnReturn {
        std::function<void()> stop;
        ~StopOnReturn() {
            if (stop) stop();
        }
    } stopServer{server->stop};
    state.bridge.SetRendererURL(server->url);

    window.pageHandler = [&state](const PageRequest &request) { return serveOrigin(state.bridge, request); };
    window.hooks = startupHooks(state);
    // The shell cannot return once the display is gone; it ends the program after its shutdown hook.
    window.displayLost = [&stopServer](const Error &) {
        // Clearing `stop` after the call keeps StopOnReturn's destructor from stopping the server
        // a second time.
        if (stopServer.stop) stopServer.stop();
        stopServer.stop = nullptr;
    };
    return runWindow(window);
}

}  // namespace buildershell
