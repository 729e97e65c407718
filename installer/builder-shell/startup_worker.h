// The start-up state shared by the window's four hooks and the start-up worker, and the hooks
// themselves: the worker takes the Builder from the first progress message to a connected Workshop;
// the shutdown hook stops everything in a fixed order once the window's event loop has ended.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "builder-shell/internal/host/backend.h"
#include "builder-shell/internal/host/bridge.h"
#include "builder-shell/internal/host/close_guard.h"
#include "builder-shell/options.h"
#include "builder-shell/window_shell.h"
#include "internal/common/context.h"

namespace buildershell {

// Counts the running start-up worker; the shutdown hook waits for zero.
class WorkerCounter {
  public:
    void set(int count);
    void countDown();
    void waitForZero();

  private:
    std::mutex mu_;
    std::condition_variable zero_;
    int count_ = 0;
};

struct StartupState {
    explicit StartupState(const Options &options) : options(options) {}

    const Options &options;
    builder::Context context;  // the start-up context
    builder::host::Bridge bridge;
    std::mutex backendMutex;  // guards the two slots and the exit watcher below
    std::shared_ptr<builder::host::Backend> backend;
    std::function<void()> lockRelease;
    std::thread exitWatcher;
    builder::host::CloseGuard closeGuard;
    WorkerCounter workerCount;
    std::thread worker;

    // The page server outlives the window: a folder choice asked for after the shutdown hook has begun
    // must not reach the window any more.
    std::shared_mutex windowMutex;
    bool windowClosed = false;
};

// The four hooks over one start-up state.
WindowHooks startupHooks(StartupState &state);

// The exit watcher's wait: calls `quit` once `done` is raised, unless the start-up context was
// cancelled by then. The cancellation also ends the wait, so a backend that outlives its kill cannot
// keep the shutdown hook, which joins the watcher, from finishing.
void watchBackendExit(const builder::host::DoneSignal &done, const builder::Context &context,
                      const std::function<void()> &quit);

}  // namespace buildershell
