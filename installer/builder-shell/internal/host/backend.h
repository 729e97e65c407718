// The Workshop backend as a child process: started with a fixed command line and a filtered environment,
// published through its ready file, asked to close over HTTP and stopped in bounded time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "builder-shell/internal/host/session.h"
#include "builder-shell/internal/host/session_address.h"
#include "internal/common/context.h"
#include "internal/common/result.h"

typedef struct _GSubprocess GSubprocess;

namespace builder::host {

// Raised exactly once; waited on by any number of threads.
class DoneSignal {
  public:
    void raise();
    bool raised() const;
    void wait() const;
    bool waitFor(std::chrono::steady_clock::duration duration) const;

  private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool raised_ = false;
};

// The time limits of a start and a stop. Tests shorten them; the program uses the defaults.
struct BackendLimits {
    std::chrono::milliseconds startTimeout{std::chrono::seconds(30)};
    std::chrono::milliseconds tick{25};
    std::chrono::milliseconds closeWait{std::chrono::seconds(7)};
    std::chrono::milliseconds killWait{std::chrono::seconds(2)};
    std::chrono::milliseconds closeTimeout{std::chrono::seconds(3)};
};

// The backend program, by its path in the payload.
inline constexpr std::string_view kBackendProgram = "utils/tools/kelvarond-builder";

struct BackendStart {
    std::string workspace;
    std::string payloadDir;
    // The program as the payload's verification accepted it: a start refuses any other file in its place.
    AcceptedFile program;
    std::string inputId;
    std::string gameFolder;
    std::vector<std::string> importSearchDirs;
    int jobs = 0;
};

class Backend : public std::enable_shared_from_this<Backend> {
  public:
    Backend(std::string sessionDir, BackendLimits limits);
    ~Backend();
    Backend(const Backend &) = delete;
    Backend &operator=(const Backend &) = delete;

    // The published session address; empty until the ready file has been accepted.
    BackendAddress URL() const;
    const DoneSignal &Done() const { return done_; }
    bool exited() const { return done_.raised(); }

    // Asks the backend to close; nothing when it agrees or has already exited.
    Status RequestClose();
    // Close request, then kill, each within its limit; log closed, session folder removed. Runs once.
    // Whatever is left of the backend's process group afterwards (helpers it started) is killed too.
    void Stop();

    const std::string &sessionDir() const { return sessionDir_; }
    const std::string &logPath() const { return logPath_; }
    // The process wait's error ("exit status 3", "signal: killed"); empty for a clean exit.
    std::string exitError() const;

  private:
    friend Result<std::shared_ptr<Backend>> StartBundledBackend(const Context &, const BackendStart &,
                                                                const BackendLimits &);
    void stop();
    void startWaiter();

    mutable std::mutex mu_;  // over err_ and url_
    BackendAddress url_;
    DoneSignal done_;
    GSubprocess *command_ = nullptr;
    // The process group the child leads; 0 until it has started, and again once the group has emptied.
    std::atomic<int> group_{0};
    std::string sessionDir_;
    int log_ = -1;
    std::string logPath_;
    std::string err_;
    std::once_flag stopOnce_;
    BackendLimits limits_;
};

Result<std::shared_ptr<Backend>> StartBundledBackend(const Context &context, const BackendStart &start,
                                                     const BackendLimits &limits = {});

// The child's environment: the Builder's own entries without the packaging, loader and toolkit variables
// that describe the Builder's bundle, with XDG_DATA_DIRS as the Builder's host chose.
std::vector<std::string> backendEnvironment(const std::vector<std::string> &entries);

// The backend's argument list after the program path.
std::vector<std::string> backendArguments(const BackendStart &start, const std::string &readyFile);

// Removes a folder and everything in it without following any symbolic link inside it.
Status removeTree(const std::string &path);

}  // namespace builder::host
