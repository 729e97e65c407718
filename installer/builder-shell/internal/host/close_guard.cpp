/*
 * Decides a window close in three steps. A locked check refuses a concurrent request and repeats
 * an approval already given. The dialogs and the backend's permission then run without the lock,
 * and a final locked step records the outcome. The backend's exit is checked again after each
 * blocking step, so a backend that exits during a dialog lets the window close.
 */
#include "builder-shell/internal/host/close_guard.h"

#include "builder-shell/internal/host/backend.h"
#include "builder-shell/internal/host/session_address.h"
#include "internal/common/utf8.h"

namespace builder::host {

namespace {

// Adapts a Backend for the shared-pointer overload; the reference is valid only during that call.
class RunningBackend final : public CloseTarget {
  public:
    explicit RunningBackend(Backend &backend) : backend_(backend) {}
    bool exited() const override { return backend_.exited(); }
    Status requestClose() override { return backend_.RequestClose(); }

  private:
    Backend &backend_;
};

}  // namespace

std::string closeWarningText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const Utf8Sequence sequence = readUtf8Sequence(text, i);
        // A cut sequence ends the text instead of becoming U+FFFD; an invalid one is replaced, and
        // the scan goes on after the length the reader reports.
        if (sequence.cut) break;  // the reason was cut inside a character: end at the boundary before it
        if (sequence.valid) {
            out.append(text.substr(i, sequence.length));
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += sequence.length;
    }
    return hideSessionTokens(out);
}

bool CloseGuard::BeforeClose(CloseTarget *backend, const CloseDialogs &dialogs) {
    {
        std::lock_guard lock(mu_);
        if (approved_) return false;
        // While one decision is pending, every other request keeps the window open at once.
        if (pending_) return true;
        pending_ = true;
    }

    const auto decide = [&]() -> bool {
        if (backend == nullptr || backend->exited()) return false;

        // With no confirmation dialog the answer is empty, which is not "Yes", so the window stays
        // open.
        Result<std::string> answer = dialogs.confirm ? dialogs.confirm() : Result<std::string>(std::string());
        if (backend->exited()) return false;
        if (!answer.ok()) {
            if (dialogs.report) dialogs.report(Error{closeWarningText(answer.error().message)});
            return true;
        }
        if (answer.value() != kCloseConfirmYes) return true;

        Status closed = backend->requestClose();
        if (closed.ok()) return false;
        if (backend->exited()) return false;
        if (dialogs.report) dialogs.report(Error{closeWarningText(closed.error().message)});
        return true;
    };

    bool keepOpen = decide();

    std::lock_guard lock(mu_);
    // An exit seen at the end overrides any decision to keep the window open.
    if (backend != nullptr && backend->exited()) keepOpen = false;
    approved_ = !keepOpen;
    pending_ = false;
    return keepOpen;
}

bool CloseGuard::BeforeClose(const std::shared_ptr<Backend> &backend, const CloseDialogs &dialogs) {
    if (!backend) return BeforeClose(static_cast<CloseTarget *>(nullptr), dialogs);
    RunningBackend target(*backend);
    return BeforeClose(&target, dialogs);
}

}  // namespace builder::host
