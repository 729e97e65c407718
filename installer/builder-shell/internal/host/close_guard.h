// Decides each close request of the window: at once when no Workshop runs, otherwise after the player's
// confirmation and the Workshop's own permission. A decision to close is never taken back.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/common/result.h"

namespace builder::host {

class Backend;

// What the guard needs of the running backend. The window shell passes the backend it read under the
// backend mutex, or null when none has been started.
class CloseTarget {
  public:
    virtual ~CloseTarget() = default;
    // True once the backend process has exited; never blocks.
    virtual bool exited() const = 0;
    // Asks the backend for permission to close; ok means it agreed.
    virtual Status requestClose() = 0;
};

// The two dialogs, bound by the window shell to its window. Both may be called from any thread.
struct CloseDialogs {
    // Shows the confirmation (kCloseConfirm*); answers the pressed button's label, empty when dismissed.
    std::function<Result<std::string>()> confirm;
    // Shows the warning (kCloseWarningTitle) with the error's text as its message. The text is plain,
    // valid UTF-8 and must be shown as plain text: never as markup and never as a format string.
    std::function<void(const Error &)> report;
};

inline constexpr std::string_view kCloseConfirmTitle = "Close Workshop?";
inline constexpr std::string_view kCloseConfirmMessage =
    "Close the Workshop? Save any editor changes first. A running build must finish before closing.";
inline constexpr std::string_view kCloseConfirmNo = "No";  // listed first; default and cancel button
inline constexpr std::string_view kCloseConfirmYes = "Yes";
inline constexpr std::string_view kCloseWarningTitle = "Workshop could not close";

class CloseGuard {
  public:
    CloseGuard() = default;
    CloseGuard(const CloseGuard &) = delete;
    CloseGuard &operator=(const CloseGuard &) = delete;

    // The before-close hook: true keeps the window open, false lets it close. Safe to call from several
    // threads at once; while one request is being decided every other one is refused at once.
    bool BeforeClose(CloseTarget *backend, const CloseDialogs &dialogs);
    // The same for the running backend read under the backend mutex; empty when none has been started.
    bool BeforeClose(const std::shared_ptr<Backend> &backend, const CloseDialogs &dialogs);

  private:
    std::mutex mu_;
    bool pending_ = false;
    bool approved_ = false;
};

// The warning's text made safe to show: an incomplete character at the end (a reason cut to a byte
// limit) is dropped, every other invalid byte becomes U+FFFD, and session tokens are hidden.
std::string closeWarningText(std::string_view text);

}  // namespace builder::host
