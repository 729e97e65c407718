#include "builder-shell/internal/host/close_guard.h"

#include "builder-shell/internal/host/backend.h"
#include "builder-shell/internal/host/session_address.h"

namespace builder::host {

namespace {

// Unicode's table of well-formed byte sequences, applied to the sequence that starts at text[i].
struct Sequence {
    size_t length;  // bytes of a whole character, or of the maximal broken subpart
    bool valid;
    bool cut;  // a correct but unfinished start of a character that the end of the text cuts off
};

Sequence readSequence(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return {1, true, false};
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {1, false, false};
    }
    for (size_t k = 1; k < length; ++k) {
        if (i + k >= text.size()) return {k, false, true};
        const unsigned char c = byte(i + k);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return {k, false, false};
    }
    return {length, true, false};
}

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
        const Sequence sequence = readSequence(text, i);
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
        if (pending_) return true;
        pending_ = true;
    }

    const auto decide = [&]() -> bool {
        if (backend == nullptr || backend->exited()) return false;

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
