#include "builder-shell/internal/host/backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <thread>

#include <gio/gio.h>

#include "builder-shell/internal/host/loopback_client.h"
#include "internal/common/descriptor_limit.h"
#include "internal/common/files.h"
#include "internal/common/json.h"

extern char **environ;

namespace builder::host {

namespace {

constexpr std::array<std::string_view, 21> kDroppedVariables = {
    "APPDIR",
    "APPIMAGE",
    "OWD",
    "LD_LIBRARY_PATH",
    "LD_PRELOAD",
    "GTK_PATH",
    "GTK_IM_MODULE_FILE",
    "GIO_MODULE_DIR",
    "GIO_EXTRA_MODULES",
    "GSETTINGS_BACKEND",
    "GSETTINGS_SCHEMA_DIR",
    "GST_PLUGIN_PATH_1_0",
    "GST_PLUGIN_SYSTEM_PATH_1_0",
    "GST_PLUGIN_SCANNER",
    "GST_REGISTRY_1_0",
    "GDK_PIXBUF_MODULEDIR",
    "GDK_PIXBUF_MODULE_FILE",
    "WEBKIT_EXEC_PATH",
    "WEBKIT_INJECTED_BUNDLE_PATH",
    "KV_BUILDER_HOST_XDG_DATA_DIRS",
    "KV_BUILDER_HOST_XDG_DATA_DIRS_MODE",
};

std::string_view entryName(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

std::string_view entryValue(std::string_view entry) {
    const auto equals = entry.find('=');
    return equals == std::string_view::npos ? std::string_view() : entry.substr(equals + 1);
}

Error osError(std::string_view operation, const std::string &path, int error) {
    return files::sysError(operation, path, error);
}

Error gError(GError *error) {
    Error result = makeError(error->message);
    g_error_free(error);
    return result;
}

std::string describeWait(GSubprocess *process, GError *error) {
    if (error != nullptr) {
        std::string text = error->message;
        g_error_free(error);
        return text;
    }
    if (g_subprocess_get_if_exited(process)) {
        const int status = g_subprocess_get_exit_status(process);
        return status == 0 ? std::string() : "exit status " + std::to_string(status);
    }
    if (g_subprocess_get_if_signaled(process)) {
        const int signal = g_subprocess_get_term_sig(process);
        return std::string("signal: ") + (signal == SIGKILL ? "killed" : strsignal(signal));
    }
    return "process ended";
}

// The ready file holds one short address; read at every tick, it must never be a long read.
constexpr size_t kReadyFileLimit = 16384;

// What the ready file says: missing and undecodable files are read again at the next tick.
enum class ReadyState { Waiting, Decoded };

struct ReadyDescriptor {
    std::int64_t schema = 0;
    std::string url;
};

Result<ReadyState> readReadyFile(const std::string &path, ReadyDescriptor &descriptor) {
    auto text = files::readRegularFile(path, kReadyFileLimit);
    if (!text) {
        if (files::isNotExist(text.error())) return ReadyState::Waiting;
        return text.error();
    }
    // A file still being written does not decode yet: it is read again at the next tick. One nested too
    // deep never will.
    auto value = json::parse(*text, path);
    if (!value && json::tooDeep(value.error())) return value.error();
    if (!value || !value->is_object()) return ReadyState::Waiting;
    auto decoded = json::Fields("ReadyDescriptor")
                       .add("schema", descriptor.schema)
                       .add("url", descriptor.url)
                       .decode(*value, json::Mode::Lenient);
    if (!decoded) return ReadyState::Waiting;
    return ReadyState::Decoded;
}

// Runs `work` on a thread that lives as long as the program and waits for it. A child's parent-death signal
// belongs to the thread that forked it, not to the process: a child started from the start-up worker would
// be killed as soon as the worker ends.
void onLastingThread(std::function<void()> work) {
    struct Queue {
        std::mutex mu;
        std::condition_variable ready;
        std::deque<std::packaged_task<void()>> jobs;
    };
    // Never destroyed: the thread waits on it until the program ends.
    static Queue *const queue = [] {
        auto *created = new Queue;
        std::thread([created] {
            for (;;) {
                std::packaged_task<void()> job;
                {
                    std::unique_lock lock(created->mu);
                    created->ready.wait(lock, [&] { return !created->jobs.empty(); });
                    job = std::move(created->jobs.front());
                    created->jobs.pop_front();
                }
                job();
            }
        }).detach();
        return created;
    }();
    std::packaged_task<void()> job(std::move(work));
    std::future<void> done = job.get_future();
    {
        std::lock_guard lock(queue->mu);
        queue->jobs.push_back(std::move(job));
    }
    queue->ready.notify_one();
    done.get();
}

// Runs in the child between fork and exec, so only system calls. The backend leads a process group of its
// own, which stopping it ends as a whole, and it is killed when the Builder ends in any way, a crash or
// SIGKILL included.
void prepareChild(gpointer builder) {
    restoreDescriptorLimit();
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The Builder may have ended before the signal was armed.
    if (getppid() != static_cast<pid_t>(reinterpret_cast<intptr_t>(builder))) _exit(127);
}

struct LogFile {
    int fd = -1;
    std::string path;
};

// Creates a new log file in the workspace's `logs` folder. The workspace is the folder the start-up chose
// and checked; beneath it nothing is followed, so a `logs` link cannot send the log anywhere else.
Result<LogFile> createLogFile(const std::string &workspace) {
    if (Status made = files::createPrivateDirectories(workspace); !made) return made.error();
    const std::string logDir = workspace + "/logs";
    files::UniqueFd root(open(workspace.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return osError("open", workspace, errno);
    const bool created = mkdirat(root.get(), "logs", 0700) == 0;
    if (!created && errno != EEXIST) return osError("mkdir", logDir, errno);
    files::UniqueFd logs(openat(root.get(), "logs", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!logs.valid()) return osError("open", logDir, errno);
    if (created && fchmod(logs.get(), 0700) != 0) return osError("chmod", logDir, errno);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "builder-" + files::randomHex(4) + ".log";
        const int fd =
            openat(logs.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        const std::string path = logDir + "/" + name;
        if (fd < 0) return osError("open", path, errno);
        // The umask must not change the file's mode.
        if (fchmod(fd, 0600) != 0) {
            const int error = errno;
            close(fd);
            return osError("chmod", path, error);
        }
        return LogFile{fd, path};
    }
    return osError("open", logDir + "/builder-*.log", EEXIST);
}

Status removeTreeAt(int parent, const char *name) {
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return files::sysError("open", name, errno);
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return files::sysError("open", name, errno);
    }
    Status result;
    while (dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // A symbolic link, even one to a folder, is removed as the link itself.
        if (unlinkat(dirfd(dir), entry->d_name, 0) == 0) continue;
        if (errno != EISDIR && errno != EPERM) {
            result = files::sysError("remove", entry->d_name, errno);
            continue;
        }
        if (auto status = removeTreeAt(dirfd(dir), entry->d_name); !status) {
            result = status;
            continue;
        }
        if (unlinkat(dirfd(dir), entry->d_name, AT_REMOVEDIR) != 0) {
            result = files::sysError("remove", entry->d_name, errno);
        }
    }
    closedir(dir);
    return result;
}

}  // namespace

void DoneSignal::raise() {
    {
        std::lock_guard lock(mu_);
        raised_ = true;
    }
    cv_.notify_all();
}

bool DoneSignal::raised() const {
    std::lock_guard lock(mu_);
    return raised_;
}

void DoneSignal::wait() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return raised_; });
}

bool DoneSignal::waitFor(std::chrono::steady_clock::duration duration) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, duration, [&] { return raised_; });
}

Status removeTree(const std::string &path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};
        return osError("remove", path, errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        if (unlink(path.c_str()) != 0) return osError("remove", path, errno);
        return {};
    }
    Status status = removeTreeAt(AT_FDCWD, path.c_str());
    if (rmdir(path.c_str()) != 0 && status) return osError("remove", path, errno);
    return status;
}

std::vector<std::string> backendEnvironment(const std::vector<std::string> &entries) {
    std::string hostDataDirs;
    std::string mode;
    for (const auto &entry : entries) {
        const auto name = entryName(entry);
        if (name == "KV_BUILDER_HOST_XDG_DATA_DIRS") hostDataDirs = entryValue(entry);
        if (name == "KV_BUILDER_HOST_XDG_DATA_DIRS_MODE") mode = entryValue(entry);
    }
    std::vector<std::string> result;
    for (const auto &entry : entries) {
        const auto name = entryName(entry);
        std::string upper(name.substr(0, 9));
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == "WEBVIEW2_") continue;
        bool dropped = false;
        for (auto variable : kDroppedVariables) dropped = dropped || name == variable;
        if (dropped) continue;
        if (name == "XDG_DATA_DIRS" && !mode.empty()) continue;
        result.push_back(entry);
    }
    if (mode == "set") result.push_back("XDG_DATA_DIRS=" + hostDataDirs);
    return result;
}

std::vector<std::string> backendArguments(const BackendStart &start, const std::string &readyFile) {
    const std::string utils = start.payloadDir + "/utils";
    std::vector<std::string> arguments = {
        "gui",
        "--root",
        utils,
        "--output-dir",
        start.gameFolder,
        "--standalone-output",
        "--glostrine",
        utils + "/tools/glostrine",
        "--no-open",
        "--ready-file",
        readyFile,
        "--allow-stubs",
    };
    if (!start.inputId.empty()) {
        arguments.insert(arguments.end(),
                         {"--build-workspace", start.workspace, "--input-id", start.inputId});
    }
    if (!start.importSearchDirs.empty()) {
        arguments.insert(arguments.end(), {"--import-search-dir", start.importSearchDirs.front()});
    }
    if (start.jobs > 0) arguments.insert(arguments.end(), {"--jobs", std::to_string(start.jobs)});
    return arguments;
}

Backend::Backend(std::string sessionDir, BackendLimits limits)
    : sessionDir_(std::move(sessionDir)), limits_(limits) {}

Backend::~Backend() {
    if (log_ >= 0) close(log_);
    if (command_ != nullptr) g_object_unref(command_);
}

BackendAddress Backend::URL() const {
    std::lock_guard lock(mu_);
    return url_;
}

std::string Backend::exitError() const {
    std::lock_guard lock(mu_);
    return err_;
}

void Backend::startWaiter() {
    // The waiter keeps the record alive until the process has gone, however early the caller lets go.
    std::thread([self = shared_from_this()] {
        GError *error = nullptr;
        g_subprocess_wait(self->command_, nullptr, &error);
        // A group without members frees its number, which a later group may then take: an empty group is
        // forgotten at once, so that no kill aimed at the backend's helpers can reach strangers.
        if (const int group = self->group_.load(); group > 0 && kill(-group, 0) != 0 && errno == ESRCH)
            self->group_.store(0);
        std::string text = describeWait(self->command_, error);
        {
            std::lock_guard lock(self->mu_);
            self->err_ = std::move(text);
        }
        self->done_.raise();
    }).detach();
}

Status Backend::RequestClose() {
    if (exited()) return {};
    const BackendAddress address = URL();
    if (address.empty()) return makeError("Builder has not published its session address yet");
    auto answer = postLoopback(address, "close", "application/json", limits_.closeTimeout, 4096);
    if (!answer) return answer.error();
    if (answer->status == 200) return {};
    return makeError("Builder cannot close yet: " + answer->body);
}

void Backend::Stop() {
    std::call_once(stopOnce_, [this] { stop(); });
}

void Backend::stop() {
    // The group outlives its leader while any member lives, so its number is not given to another process
    // meanwhile; the kill is aimed at the backend and whatever it started. (A group that emptied after
    // its leader was reaped leaves a short window, between its last helper's end and this kill.)
    const auto killGroup = [this] {
        if (const int group = group_.load(); group > 0) kill(-group, SIGKILL);
        // The backend itself, even if it has left its group.
        if (command_ != nullptr && !exited()) g_subprocess_force_exit(command_);
    };
    if (command_ != nullptr && !exited()) {
        if (!URL().empty()) {
            (void)RequestClose();
            if (!done_.waitFor(limits_.closeWait)) killGroup();
        } else {
            killGroup();
        }
        if (!done_.waitFor(limits_.killWait)) {
            std::fprintf(stderr, "Builder shutdown: timed out waiting for the terminated backend\n");
        }
    }
    // Helpers the backend left running, also after a close it agreed to.
    killGroup();
    if (log_ >= 0) {
        close(log_);
        log_ = -1;
    }
    if (!sessionDir_.empty()) (void)removeTree(sessionDir_);
}

Result<std::shared_ptr<Backend>> StartBundledBackend(const Context &context, const BackendStart &start,
                                                     const BackendLimits &limits) {
    if (auto status = context.check(); !status) return status.error();

    GError *error = nullptr;
    gchar *sessionDir = g_dir_make_tmp("kelvarond-builder-session-XXXXXX", &error);
    if (sessionDir == nullptr) return gError(error);
    auto backend = std::make_shared<Backend>(sessionDir, limits);
    g_free(sessionDir);

    // Every failure from here on stops what has been started; a successful start disarms this.
    struct CleanUp {
        std::shared_ptr<Backend> backend;
        ~CleanUp() {
            if (backend) backend->Stop();
        }
    } cleanUp{backend};

    auto logFile = createLogFile(start.workspace);
    if (!logFile) return logFile.error();
    const int log = logFile->fd;
    backend->log_ = log;
    backend->logPath_ = logFile->path;

    const std::string program = start.payloadDir + "/" + std::string(kBackendProgram);
    const std::string readyFile = backend->sessionDir_ + "/ready.json";
    std::vector<std::string> arguments = backendArguments(start, readyFile);
    std::vector<std::string> ownEnvironment;
    for (char **entry = environ; *entry != nullptr; ++entry) ownEnvironment.emplace_back(*entry);
    std::vector<std::string> environment = backendEnvironment(ownEnvironment);

    std::vector<const char *> argv = {program.c_str()};
    for (const auto &argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    std::vector<const char *> envp;
    for (const auto &entry : environment) envp.push_back(entry.c_str());
    envp.push_back(nullptr);

    if (auto status = context.check(); !status) return status.error();
    // The program is started by its path: only a path that still names the verified file may be started.
    // Checked as late as the start allows, after everything else is ready.
    if (auto unchanged = checkStillAccepted(start.payloadDir, std::string(kBackendProgram), start.program);
        !unchanged)
        return unchanged.error();

    GSubprocessLauncher *launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    g_subprocess_launcher_set_environ(launcher, const_cast<gchar **>(envp.data()));
    g_subprocess_launcher_set_cwd(launcher, start.workspace.c_str());
    g_subprocess_launcher_take_stdout_fd(launcher, fcntl(log, F_DUPFD_CLOEXEC, 3));
    g_subprocess_launcher_take_stderr_fd(launcher, fcntl(log, F_DUPFD_CLOEXEC, 3));
    g_subprocess_launcher_set_child_setup(
        launcher, prepareChild, reinterpret_cast<gpointer>(static_cast<intptr_t>(getpid())), nullptr);
    GSubprocess *process = nullptr;
    onLastingThread([&] { process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error); });
    g_object_unref(launcher);
    if (process == nullptr) return gError(error);
    backend->command_ = process;
    if (const char *identifier = g_subprocess_get_identifier(process))
        backend->group_ = std::atoi(identifier);
    backend->startWaiter();

    const auto deadline = std::chrono::steady_clock::now() + limits.startTimeout;
    for (;;) {
        if (!context.sleepFor(limits.tick)) return Context::canceledError();
        if (backend->exited()) return makeError("Builder stopped during startup; see " + backend->logPath_);
        if (std::chrono::steady_clock::now() >= deadline) {
            return makeError("Builder startup timed out; see " + backend->logPath_);
        }
        ReadyDescriptor descriptor;
        auto state = readReadyFile(readyFile, descriptor);
        if (!state) return state.error();
        if (*state == ReadyState::Waiting) continue;
        auto address = ValidateAddress(descriptor.schema, descriptor.url);
        if (!address) return address.error();
        {
            std::lock_guard lock(backend->mu_);
            backend->url_ = std::move(*address);
        }
        cleanUp.backend.reset();
        return backend;
    }
}

}  // namespace builder::host
