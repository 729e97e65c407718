/*
 * Settles the folder a run writes the game to: a non-empty option wins, then a saved preference
 * that passes review, and otherwise the start-up worker blocks in Wait until a folder arrives
 * through the one-slot queue filled by send. Selection state sits under mu_ and the queue under
 * queueMu_, so a waiting worker never holds mu_. After the backend starts, Retry returns to
 * awaiting a choice on failure, and Started saves the folder in use on success.
 */
#include "builder-shell/internal/host/output_selection.h"

#include "builder-shell/internal/host/output_preference.h"
#include "builder-shell/internal/host/session_address.h"
#include "internal/common/pathtext.h"

namespace builder::host {

namespace {

// The trailing space separates this text from the failure message appended in Retry.
constexpr std::string_view kRetryWarning =
    "Could not open the game folder. Choose another destination or correct the problem and try again. ";
constexpr std::string_view kSavedFolderWarning =
    "The saved game folder is missing or no longer recognized. Review a destination before continuing.";
// Initial appends the read error after this text, so it also ends in a space.
constexpr std::string_view kUnreadablePreferenceWarning =
    "The saved game-folder preference could not be read. Choose a destination again. ";
constexpr std::string_view kNoDefaultWarning =
    "Choose a writable game folder. The Builder's current location cannot be used as the default.";

}  // namespace

OutputSelection::OutputSelection(std::string artifact, std::string workspace,
                                 std::vector<std::string> protectedFolders)
    : artifact_(std::move(artifact)),
      workspace_(std::move(workspace)),
      protected_(std::move(protectedFolders)) {}

std::shared_ptr<OutputSelection> NewOutputSelection(std::string artifact, std::string workspace,
                                                    std::vector<std::string> protectedFolders) {
    return std::make_shared<OutputSelection>(std::move(artifact), std::move(workspace),
                                             std::move(protectedFolders));
}

void OutputSelection::SetChooser(Chooser chooser) {
    chooser_ = std::move(chooser);
}

Result<OutputReview> OutputSelection::review(std::string_view folder) const {
    // Every review checks the folder against the same artifact, workspace and protected folders
    // given at construction.
    return reviewOutputDirectory(folder, OutputFolders{artifact_, workspace_, protected_});
}

Result<std::string> OutputSelection::Initial(const Context &context, std::string_view option) {
    std::unique_lock lock(mu_);
    // An option is never weighed against a saved preference, and a bad option fails the call at
    // once instead of waiting.
    if (!option.empty()) {
        explicit_ = true;
        Result<std::string> absolute = absPath(option);
        if (!absolute) return absolute.error();
        Result<OutputReview> reviewed = review(absolute.value());
        if (!reviewed) return reviewed.error();
        candidate_ = current_ = reviewed->directory;
        return current_;
    }

    Result<std::string> fallback = DefaultOutputDirectory(artifact_);
    // A failed default leaves the candidate empty, which later selects kNoDefaultWarning.
    candidate_ = fallback ? fallback.value() : std::string();

    Result<std::optional<OutputPreference>> saved = readOutputPreference(artifact_, workspace_);
    if (!saved) {
        warning_ = std::string(kUnreadablePreferenceWarning) + saved.error().message;
    } else if (saved->has_value()) {
        const OutputPreference &preference = **saved;
        candidate_ = preference.folder;
        Result<OutputReview> reviewed = review(preference.folder);
        // A saved folder is taken when review recognises it as a game folder, or when it does not
        // exist yet and was marked to be created on the next launch. A missing folder without that
        // mark falls through to the warning.
        if (reviewed && (reviewed->game || (preference.createOnNextLaunch && !reviewed->existing))) {
            current_ = reviewed->directory;
            return current_;
        }
        warning_ = kSavedFolderWarning;
    }
    // This overrides any earlier warning, including the unreadable-preference one.
    if (candidate_.empty()) warning_ = kNoDefaultWarning;
    // Unlocking before Wait lets the page's routes take mu_ while the worker blocks.
    lock.unlock();
    return Wait(context);
}

Result<std::string> OutputSelection::Wait(const Context &context) {
    std::unique_lock lock(queueMu_);
    // This returns false when the context's token cancels before a folder is present.
    if (!queueReady_.wait(lock, context.token(), [&] { return selected_.has_value(); })) {
        return Context::canceledError();
    }
    std::string folder = std::move(*selected_);
    // Emptying the slot lets the next send fill it again.
    selected_.reset();
    return folder;
}

// Never blocks: a folder is sent only while none is settled, and the worker takes each one before a
// failed start empties the settled folder again.
void OutputSelection::send(std::string folder) {
    {
        std::lock_guard lock(queueMu_);
        selected_ = std::move(folder);
    }
    queueReady_.notify_all();
}

void OutputSelection::Retry(const Error &failure) {
    std::lock_guard lock(mu_);
    current_.clear();
    // The page shows the warning as it is, without the feedback script's sanitising.
    warning_ = std::string(kRetryWarning) + hideSessionTokens(failure.message);
    // Dropping pending_ forces a new review and apply before the next folder is sent.
    pending_.reset();
}

Status OutputSelection::Started() {
    std::lock_guard lock(mu_);
    if (explicit_) return {};
    // The player already chose another folder for the next launch: keep that choice.
    if (appliedForNextLaunch_ && next_ != current_) return {};
    // The false flag stores the folder without asking for creation on the next launch.
    return saveOutputPreference(artifact_, workspace_, current_, false);
}

bool OutputSelection::NeedsChoice() {
    std::lock_guard lock(mu_);
    // current_ is empty before the first settled folder and again after Retry.
    return current_.empty();
}

OutputSelection::Snapshot OutputSelection::snapshot() {
    std::lock_guard lock(mu_);
    return Snapshot{candidate_, current_, next_, warning_, explicit_, pending_.has_value()};
}

}  // namespace builder::host
