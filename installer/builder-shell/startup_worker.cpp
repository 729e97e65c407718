/*
 * Runs the Builder's start-up on a worker thread and supplies the window hooks around it. The
 * startup hook starts runWorker. The worker locates the payload, checks the workspace, verifies
 * the files, takes the workspace lock, has an output folder chosen, and starts the backend,
 * retrying with a new folder when a start fails. It then connects the bridge and leaves an exit
 * watcher behind. The shutdown hook cancels the context, waits for the worker, stops the backend,
 * releases the lock and joins the watcher. These steps share StartupState under backendMutex and
 * windowMutex.
 */
#include "builder-shell/startup_worker.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "builder-shell/internal/host/discover.h"
#include "builder-shell/internal/host/output_selection.h"
#include "builder-shell/internal/host/lock.h"
#include "builder-shell/internal/host/session.h"
#include "builder-shell/internal/host/workspace_choice.h"

namespace buildershell {

namespace host = builder::host;
using builder::Error;
using builder::Result;
using builder::Status;

void WorkerCounter::set(int count) {
    std::lock_guard lock(mu_);
    count_ = count;
}

// Waiters are woken only when the count reaches exactly zero. waitForZero also returns at once for
// a count of zero or below.
void WorkerCounter::countDown() {
    std::lock_guard lock(mu_);
    if (--count_ == 0) zero_.notify_all();
}

void WorkerCounter::waitForZero() {
    std::unique_lock lock(mu_);
    zero_.wait(lock, [&] { return count_ <= 0; });
}

void watchBackendExit(const host::DoneSignal &done, const builder::Context &context,
                      const std::function<void()> &quit) {
    // Polling every 50 ms lets a cancellation end the wait within about that time, even while done
    // is never raised.
    while (!done.waitFor(std::chrono::milliseconds(50))) {
        if (context.cancelled()) return;
    }
    // A backend exit seen after cancellation does not quit, since the shutdown is already under
    // way.
    if (!context.cancelled()) quit();
}

namespace {

// The path of the running program with every link resolved.
Result<std::string> executablePath() {
    std::error_code error;
    // canonical on /proc/self/exe resolves every link to the real program file.
    auto path = std::filesystem::canonical("/proc/self/exe", error);
    if (error) return Error{"cannot find the running program: " + error.message()};
    return path.string();
}

// The close guard sees the running backend through this.
class BackendCloseTarget final : public host::CloseTarget {
  public:
    explicit BackendCloseTarget(std::shared_ptr<host::Backend> backend) : backend_(std::move(backend)) {}
    bool exited() const override { return backend_->exited(); }
    Status requestClose() override { return backend_->RequestClose(); }

  private:
    std::shared_ptr<host::Backend> backend_;
};

// The shared lock is held for the whole dialog. The shutdown hook's unique lock therefore waits
// for it, and once windowClosed is set no new dialog is opened.
Result<std::string> chooseFolder(StartupState &state, WindowContext &window) {
    std::shared_lock lock(state.windowMutex);
    if (state.windowClosed) return Error{"the window has closed"};
    DirectoryDialogOptions options;
    options.title = "Choose the exact KelvarondRecomp game output folder";
    options.canCreateDirectories = true;
    options.showHiddenFiles = false;
    return window.directoryDialog(options);
}

void runWorker(StartupState &state, WindowContext &window) {
    // The destructor counts down on every return path, including each early fail.
    struct CountDown {
        WorkerCounter &counter;
        ~CountDown() { counter.countDown(); }
    } countDown{state.workerCount};

    // After a cancellation the worker ends before posting any progress.
    if (state.context.cancelled()) return;
    const Options &options = state.options;
    host::Bridge &bridge = state.bridge;
    auto fail = [&](const Error &error) { bridge.Fail(error); };

    bridge.Progress("Locating the Builder payload…");
    auto executable = executablePath();
    if (!executable) return fail(executable.error());

    // When APPIMAGE is unset, an empty string is passed instead.
    const char *appImage = std::getenv("APPIMAGE");
    auto location = host::LocatePayload(*executable, options.payload, appImage ? appImage : "");
    if (!location) return fail(location.error());
    const std::string artifact = location->artifact;
    const std::string payload = location->payload;
    const std::string installRoot = location->installRoot;

    auto workspace = host::DefaultWorkspace(artifact, options.workspace);
    if (!workspace) return fail(workspace.error());
    // The workspace is checked against the install root only when the location has one.
    if (!installRoot.empty()) {
        if (auto checked = host::ValidateWorkspace(*workspace, {installRoot}); !checked)
            return fail(checked.error());
    }

    host::ProgressFunc progress = [&bridge](const std::string &message) { bridge.Progress(message); };
    // Of what the verification accepted, the backend's start needs the input id and the program; the rest
    // is not kept while the player chooses a folder.
    std::string inputId;
    host::AcceptedFile program;
    {
        // Without a development payload the cached verification runs and honours verifyBundle. A
        // development payload always goes through full preparation.
        auto verified = options.payload.empty()
                            ? host::PrepareCachedSession(state.context, payload, *workspace,
                                                         options.verifyBundle, progress)
                            : host::PrepareSession(state.context, payload, *workspace, progress);
        if (!verified) return fail(verified.error());
        // The block ends the life of the other verification results before the folder choice.
        inputId = std::move(verified->inputId);
        // Every payload lists the program; were it missing here, the empty identity would match no file and
        // the start would refuse it.
        if (auto listed = verified->files.find(std::string(host::kBackendProgram));
            listed != verified->files.end())
            program = listed->second;
    }

    // The lock is taken only after verification. Its release is stored under backendMutex so the
    // shutdown hook calls it even if a later step fails.
    auto release = host::Lock(*workspace);
    if (!release) return fail(release.error());
    {
        std::lock_guard lock(state.backendMutex);
        state.lockRelease = std::move(*release);
    }

    auto selection = host::NewOutputSelection(artifact, *workspace, {payload, installRoot});
    // The chooser refers to state and window by reference, and so relies on both outliving the
    // selection.
    selection->SetChooser([&state, &window] { return chooseFolder(state, window); });
    bridge.SetOutputSelection(selection);

    auto folder = selection->Initial(state.context, options.outputDir);
    if (!folder) return fail(folder.error());

    std::string gameFolder = *folder;
    std::shared_ptr<host::Backend> backend;
    while (true) {
        bridge.Progress("Starting the local Workshop… Game output: " + gameFolder);
        host::BackendStart start;
        start.workspace = *workspace;
        start.payloadDir = payload;
        start.program = program;
        start.inputId = inputId;
        start.gameFolder = gameFolder;
        start.importSearchDirs = {std::filesystem::path(artifact).parent_path().string()};
        // The cast cannot wrap, because option parsing limits jobs to the int range.
        start.jobs = int(options.jobs);
        auto started = host::StartBundledBackend(state.context, start);
        if (started) {
            backend = *started;
            break;
        }
        // A folder given on the command line, or a cancellation, makes a failed start final: there
        // is no retry page.
        if (state.context.cancelled() || !options.outputDir.empty()) return fail(started.error());
        // Back to the game-folder page with the failure as its warning; a new folder starts again.
        selection->Retry(started.error());
        auto next = selection->Wait(state.context);
        // A failed wait ends the worker without reporting anything through the bridge.
        if (!next) return;
        gameFolder = *next;
    }

    {
        std::lock_guard lock(state.backendMutex);
        // The backend is published before Connect, so a close request from then on sees it.
        state.backend = backend;
    }
    // A destination that cannot be saved is only reported as progress. The running backend is
    // kept.
    if (auto saved = selection->Started(); !saved) {
        bridge.Progress("Could not finalize the saved destination: " + saved.error().message);
    }
    bridge.Connect(backend->URL());

    // The lock is held while the thread is created, so the shutdown hook moves exitWatcher only
    // after it has been assigned.
    std::lock_guard lock(state.backendMutex);
    // Unless the Builder is shutting down anyway, the window closes when the backend has exited.
    state.exitWatcher = std::thread([&state, backend, &window] {
        watchBackendExit(backend->Done(), state.context, [&window] { window.quit(); });
    });
}

}  // namespace

WindowHooks startupHooks(StartupState &state) {
    WindowHooks hooks;
    hooks.startup = [&state](WindowContext &window) {
        // The worker is joined only by the shutdown hook, which waits for the worker count first.
        state.worker = std::thread(runWorker, std::ref(state), std::ref(window));
    };
    hooks.pageReady = [&state](WindowContext &window) {
        // A page that finishes loading after a cancellation closes the window.
        if (state.context.cancelled()) window.quit();
    };
    hooks.beforeClose = [&state](WindowContext &window) {
        // The backend is copied under the lock and used outside it. Before the backend has started
        // the target stays null.
        std::shared_ptr<host::Backend> backend;
        {
            std::lock_guard lock(state.backendMutex);
            backend = state.backend;
        }
        std::unique_ptr<BackendCloseTarget> target;
        if (backend) target = std::make_unique<BackendCloseTarget>(backend);

        host::CloseDialogs dialogs;
        dialogs.confirm = [&window]() -> Result<std::string> {
            MessageDialogOptions confirm;
            confirm.kind = DialogKind::question;
            confirm.title = host::kCloseConfirmTitle;
            confirm.message = host::kCloseConfirmMessage;
            confirm.buttons = {std::string(host::kCloseConfirmNo), std::string(host::kCloseConfirmYes)};
            // "No" is both the default and the cancel answer, so Enter and Escape both keep the
            // window open.
            confirm.defaultButton = host::kCloseConfirmNo;
            confirm.cancelButton = host::kCloseConfirmNo;
            return window.messageDialog(confirm);
        };
        dialogs.report = [&window](const Error &error) {
            MessageDialogOptions warning;
            warning.kind = DialogKind::warning;
            warning.title = host::kCloseWarningTitle;
            warning.message = error.message;  // the guard has made it plain, valid text
            (void)window.messageDialog(warning);
        };
        // The guard's answer is returned to the shell, where true keeps the window open.
        return state.closeGuard.BeforeClose(target.get(), dialogs);
    };
    hooks.shutdown = [&state](WindowContext &) {
        {
            // Waits for a folder choice in progress; the shell has already answered its dialog.
            std::unique_lock lock(state.windowMutex);
            // Taking the unique lock waits for any folder dialog that chooseFolder holds open.
            state.windowClosed = true;
        }
        // The cancellation comes before the wait so that a worker blocked in a start or a folder
        // wait can finish.
        state.context.cancel();
        state.workerCount.waitForZero();
        if (state.worker.joinable()) state.worker.join();

        std::shared_ptr<host::Backend> backend;
        std::function<void()> release;
        std::thread watcher;
        {
            std::lock_guard lock(state.backendMutex);
            // All three slots are copied under the lock and acted on outside it.
            backend = state.backend;
            release = state.lockRelease;
            watcher = std::move(state.exitWatcher);
        }
        // The backend is stopped before the workspace lock is released.
        if (backend) backend->Stop();
        if (release) release();
        // The cancellation above ends the watcher, even when the stop could not see the backend exit.
        if (watcher.joinable()) watcher.join();
    };
    return hooks;
}

}  // namespace buildershell
