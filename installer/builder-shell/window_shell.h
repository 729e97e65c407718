// The desktop window: one GTK window holding one WebKitGTK web view, driven by an options record and
// four hooks. Only the shell touches GTK; everything else reaches the window through WindowContext,
// from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "internal/common/result.h"

typedef struct _SoupMessageHeaders SoupMessageHeaders;

namespace buildershell {

// The scheme of the page origin the web view starts on.
inline constexpr const char *kPageOriginScheme = "kvbuilder";
inline constexpr const char *kPageOriginURL = "kvbuilder://app/";

// One request of the web view to the page origin. It carries no body: no route there uses one, so a
// posted body is never read and the web engine frees it with the request.
struct PageRequest {
    std::string method;
    std::string uri;                        // the whole address, scheme included
    std::string path;                       // begins with "/"
    std::string query;                      // without "?"
    SoupMessageHeaders *headers = nullptr;  // the request's header record; valid during the call
};

struct PageResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
    std::string body;
};

using PageHandler = std::function<PageResponse(const PageRequest &)>;

enum class DialogKind { info, question, warning, error };

struct MessageDialogOptions {
    DialogKind kind = DialogKind::info;
    std::string title;
    std::string message;
    std::vector<std::string> buttons;  // empty: Yes and No for a question, OK otherwise
    std::string defaultButton;
    std::string cancelButton;
};

struct DirectoryDialogOptions {
    std::string title;
    std::string defaultDirectory;
    bool canCreateDirectories = false;
    bool showHiddenFiles = false;
};

// What the hooks receive. Every operation may be called from any thread; dialogs run on the GTK
// thread while the caller waits for the answer.
class WindowContext {
  public:
    virtual ~WindowContext() = default;

    // The pressed button's label; empty when the dialog is dismissed.
    virtual builder::Result<std::string> messageDialog(const MessageDialogOptions &options) = 0;
    // The chosen folder; empty when the player cancels.
    virtual builder::Result<std::string> directoryDialog(const DirectoryDialogOptions &options) = 0;
    // Asks to close the window; the request passes through the before-close hook on a thread of its own.
    virtual void quit() = 0;
};

struct WindowHooks {
    std::function<void(WindowContext &)> startup;      // once, as the window opens; must return promptly
    std::function<void(WindowContext &)> pageReady;    // after each finished page load
    std::function<bool(WindowContext &)> beforeClose;  // true keeps the window open
    std::function<void(WindowContext &)> shutdown;     // once, after the event loop has ended
};

enum class HardwareAcceleration { always, onDemand, never };

// Role code 2 of the shell's application menu: the standard edit menu.
inline constexpr int kEditMenuRole = 2;

struct MenuEntry {
    int role = 0;
    std::string label;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowOptions {
    std::string title;
    int width = 0;
    int height = 0;
    int minWidth = 0;
    int minHeight = 0;
    Rgba background;
    std::vector<MenuEntry> menu;
    std::span<const std::uint8_t> icon;  // PNG bytes
    HardwareAcceleration acceleration = HardwareAcceleration::always;
    PageHandler pageHandler;
    WindowHooks hooks;
    // The display went away: the shell can neither return nor touch the window again. It runs the
    // shutdown hook as after a close, then this with the error, which must end the program.
    std::function<void(const builder::Error &)> displayLost;
};

// Runs the window until it has closed and the shutdown hook has returned. Fails when the window
// cannot be shown (no display), and, after the shutdown hook, when another program destroyed the window.
// Called once, on the main thread.
builder::Status runWindow(const WindowOptions &options);

}  // namespace buildershell
