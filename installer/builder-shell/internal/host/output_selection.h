// The game-folder selection: which folder this run writes the game to, the hand-over of a folder chosen on
// the game-folder page to the waiting start-up worker, and the page's routes.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builder-shell/internal/host/bridge.h"
#include "builder-shell/internal/host/http.h"
#include "builder-shell/internal/host/output_review.h"
#include "internal/common/context.h"
#include "internal/common/result.h"

namespace builder::host {

// The title of the native folder dialog that the start-up worker installs as the chooser.
inline constexpr std::string_view kOutputChooserTitle = "Choose the exact KelvarondRecomp game output folder";

class OutputSelection : public OutputRoutes {
  public:
    // Opens the native folder dialog: the chosen path, empty when the player cancelled, or a failure.
    using Chooser = std::function<Result<std::string>()>;

    OutputSelection(std::string artifact, std::string workspace, std::vector<std::string> protectedFolders);
    OutputSelection(const OutputSelection &) = delete;
    OutputSelection &operator=(const OutputSelection &) = delete;

    // Called once, before the selection is shared.
    void SetChooser(Chooser chooser);

    // The first folder of the run: the option's, a qualifying saved preference's, or the player's (waits).
    Result<std::string> Initial(const Context &context, std::string_view option);
    // Waits without the mutex for a folder applied on the page, or for the context's cancellation.
    Result<std::string> Wait(const Context &context);
    // After a failed backend start: back to awaiting a choice, with the failure as the page's warning.
    void Retry(const Error &failure);
    // After a successful backend start: saves the folder in use (unless it came from the option).
    Status Started();
    // True while no folder is settled: the start-up status then asks for the game-folder page.
    bool NeedsChoice() override;

    // The game-folder routes under "/__shell/output/", called by the bridge on page-server connection
    // threads only.
    void ServeHTTP(Exchange &exchange) override;

    // The selection's fields at one moment, for tests.
    struct Snapshot {
        std::string candidate, current, next, warning;
        bool explicitFolder = false;
        bool hasPending = false;
    };
    Snapshot snapshot();

  private:
    Result<OutputReview> review(std::string_view folder) const;
    void send(std::string folder);
    Response route(Exchange &exchange);
    Response choose(std::unique_lock<std::mutex> &lock);
    Response reviewRoute(std::string_view directory);
    Response applyRoute(std::string_view revision, bool confirm);

    std::mutex mu_;
    const std::string artifact_;
    const std::string workspace_;
    const std::vector<std::string> protected_;
    std::string candidate_;
    std::string current_;
    std::string next_;
    std::string warning_;
    Chooser chooser_;
    bool choosing_ = false;
    bool explicit_ = false;
    // A choice applied while a folder was settled is saved for the next launch; the start of the backend
    // with the settled folder must not overwrite it.
    bool appliedForNextLaunch_ = false;
    std::optional<OutputReview> pending_;

    // The one-slot queue to the worker waiting in Wait.
    std::mutex queueMu_;
    std::condition_variable_any queueReady_;
    std::optional<std::string> selected_;
};

std::shared_ptr<OutputSelection> NewOutputSelection(std::string artifact, std::string workspace,
                                                    std::vector<std::string> protectedFolders);

}  // namespace builder::host
