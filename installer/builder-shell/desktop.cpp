#include "builder-shell/desktop.h"

#include <string_view>

#include "builder-shell/window_shell.h"
#include "internal/appicons/appicons.h"
#include "internal/common/context.h"

namespace buildershell {

using builder::Context;
using builder::Error;
using builder::Status;

bool isCancellation(const Error &error) {
    std::string_view text = error.message;
    std::string_view canceled = Context::canceledError().message;
    if (text == canceled) return true;
    return text.size() > canceled.size() + 2 && text.ends_with(canceled) &&
           text.substr(text.size() - canceled.size() - 2, 2) == ": ";
}

Status runDesktop(const Options &options) {
    if (options.jobs < 0) return Error{"--jobs must not be negative"};

    Context startup;
    struct CancelOnReturn {
        Context &context;
        ~CancelOnReturn() { context.cancel(); }
    } cancelOnReturn{startup};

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
    window.pageHandler = [](const PageRequest &) {
        return PageResponse{200,
                            {{"Content-Type", "text/html; charset=utf-8"}},
                            "<!doctype html><title>Kelvarond Recomp Builder</title>"
                            "<body style=\"background:#181b24;color:#eef0f6;font:18px system-ui\">"
                            "<p id=status role=status>Preparing your workspace…</p>"};
    };
    window.hooks.shutdown = [&](WindowContext &) { startup.cancel(); };
    return runWindow(window);
}

}  // namespace buildershell
