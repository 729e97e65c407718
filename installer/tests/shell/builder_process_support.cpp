/*
 * Runs real programs for the Builder's program-level tests and inspects what they leave behind.
 * Process starts a child with posix_spawnp in a process group of its own, with standard input from
 * /dev/null and standard output and error written to files. It reaps the child by polling waitpid,
 * then kills the rest of the group. run wraps one Process in a temporary folder and returns the
 * status and both texts. XServer starts Xvfb and then a dbus-daemon, reading the display number
 * and the bus address from a pipe, and passes them to children through env(). The other functions
 * read /proc, the workspace lock and logs, and screenshots through xdotool and ImageMagick
 * commands.
 */
#include "builder_process_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

// The parent's environment, which mergedEnvironment copies from.
extern char **environ;

namespace buildertest {

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path &path, const std::string &text, fs::perms mode) {
    fs::create_directories(path.parent_path());
    {
        // The inner scope closes the stream, so the permissions are set only after the text has
        // been written.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    fs::permissions(path, mode);
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "builder-test-XXXXXX").string();
    // mkdtemp rewrites the six X's in place, so the same buffer then holds the created folder's
    // name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing when the folder is already gone
    // or cannot be removed.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string findProgram(const std::string &name) {
    const char *path = std::getenv("PATH");
    // Searches the folders in order and returns the first executable match. If PATH is unset, only
    // /usr/bin and /bin are searched.
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        fs::path candidate = fs::path(folder) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// Keeps each inherited entry whose name (the text before its first '=') is not in `env`, then
// appends the `env` entries with non-empty values. For example, {"DISPLAY",""} drops DISPLAY
// altogether.
static std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string> &env) {
    std::vector<std::string> merged;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        if (env.count(name) == 0) merged.push_back(text);
    }
    for (const auto &[name, value] : env) {
        if (!value.empty()) merged.push_back(name + "=" + value);
    }
    return merged;
}

Process::Process(std::vector<std::string> argv, const std::map<std::string, std::string> &env,
                 const fs::path &outputDir, const std::string &name)
    : outPath_(outputDir / (name + ".out")), errPath_(outputDir / (name + ".err")) {
    std::vector<std::string> environment = mergedEnvironment(env);
    std::vector<char *> args, envp;
    // The pointers point into `argv` and `environment`, which are locals that live until after
    // posix_spawnp has copied them.
    for (auto &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto &e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of its own, so the test can end the child's helpers (D-Bus, web processes) too.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group id 0 makes the child lead a new group numbered with its own pid, which kill(-pid_)
    // relies on.
    posix_spawnattr_setpgroup(&attributes, 0);
    // posix_spawnp returns its error number instead of setting errno, hence strerror(rc).
    int rc = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

Process::~Process() {
    // A child that was never reaped is killed along with its whole group and waited for up to five
    // seconds.
    if (!status_) {
        kill(-pid_, SIGKILL);
        wait(5s);
    }
}

void Process::signal(int sig) const {
    if (!status_) kill(pid_, sig);  // a reaped number may already belong to someone else
}

bool Process::running() {
    // A zero timeout makes exactly one waitpid check, which also reaps the child if it has ended.
    return !wait(0ms).has_value();
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int raw = 0;
        pid_t done = waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            // A death by signal is reported as 128 plus the signal, so SIGKILL (9) gives 137.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            // Helpers left in the group go now: once the group is empty its number is free, and with
            // process numbers wrapping quickly in a busy test run a later kill could end another test's
            // process (its X server, say) that leads a group of the same number.
            kill(-pid_, SIGKILL);
            return status_;
        }
        // The deadline is checked after waitpid, so even a zero timeout looks once.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

Completed run(std::vector<std::string> argv, const std::map<std::string, std::string> &env,
              std::chrono::milliseconds timeout) {
    TempDir dir;
    // Declared after `dir`, so the Process is destroyed first, killing its group before the folder
    // is removed. On timeout the status is -1 and the texts are whatever was written so far.
    Process process(std::move(argv), env, dir.path(), "run");
    Completed done;
    auto status = process.wait(timeout);
    done.status = status ? *status : -1;
    done.out = process.out();
    done.err = process.err();
    return done;
}

bool waitUntil(const std::function<bool()> &ready, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // `ready` is checked before the deadline, so it runs at least once even with a zero
        // timeout.
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

// Starts a server that writes one line (its address) to the descriptor named in its arguments,
// where "{fd}" stands for the descriptor's number. Returns the line, empty on failure.
static std::string startAnnouncingServer(std::optional<Process> &server, std::vector<std::string> argv,
                                         const fs::path &dir, const std::string &name) {
    int pipefd[2];
    // pipe() sets no close-on-exec flag, so the child inherits the write end under the number
    // substituted for "{fd}". Only the first "{fd}" in each argument is replaced.
    if (pipe(pipefd) != 0) return {};
    for (auto &arg : argv) {
        if (auto at = arg.find("{fd}"); at != std::string::npos)
            arg.replace(at, 4, std::to_string(pipefd[1]));
    }
    server.emplace(argv, std::map<std::string, std::string>{}, dir, name);
    // Closing the parent's copy lets read see end of file as soon as the server exits or closes
    // its end. Otherwise a server that dies silently would hold the loop until the ten-second poll
    // timeout.
    close(pipefd[1]);
    std::string line;
    pollfd pfd{pipefd[0], POLLIN, 0};
    while (poll(&pfd, 1, 10000) > 0) {
        char c;
        // Reads one byte at a time up to the newline, end of file, a read error, or ten seconds
        // without data.
        if (read(pipefd[0], &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    close(pipefd[0]);
    return line;
}

XServer::XServer() {
    std::string xvfb = findProgram("Xvfb");
    std::string dbus = findProgram("dbus-daemon");
    // Missing tools leave ok_ false without starting anything.
    if (xvfb.empty() || dbus.empty()) return;
    // Without -noreset the server resets whenever its last client leaves, and drops a client that is
    // connecting meanwhile: a Builder starting while a tool's connection to look for its window ends.
    std::string number = startAnnouncingServer(
        server_, {xvfb, "-displayfd", "{fd}", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
        dir_.path(), "xvfb");
    if (number.empty()) return;
    // Xvfb announces only the number, so "99" becomes ":99".
    display_ = ":" + number;
    // WebKitGTK expects a session bus; each server gets one of its own.
    busAddress_ = startAnnouncingServer(bus_, {dbus, "--session", "--nofork", "--print-address={fd}"},
                                        dir_.path(), "dbus");
    ok_ = !busAddress_.empty();
}

XServer::~XServer() {
    // SIGTERM asks both servers to stop. The Process destructors then run, bus first, and kill and
    // reap whatever has not yet been reaped.
    if (bus_) bus_->signal(SIGTERM);
    if (server_) server_->signal(SIGTERM);
}

std::string XServer::findWindow(const std::string &title) const {
    std::string pattern = "^";
    for (char c : title) {
        // Escapes regex metacharacters and anchors both ends, so the title matches literally and
        // whole. For example, "a.b" becomes "^a\.b$".
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) pattern += '\\';
        pattern += c;
    }
    pattern += "$";
    // A non-zero status is treated as no match. The first output line is the first window id
    // found.
    Completed found = run({"xdotool", "search", "--name", pattern}, env(), 5s);
    if (found.status != 0) return {};
    return found.out.substr(0, found.out.find('\n'));
}

void XServer::kill() {
    if (server_) {
        server_->signal(SIGKILL);
        // Waiting reaps the server, which also kills any helpers left in its group.
        server_->wait(5s);
    }
}

bool XServer::screenshot(const fs::path &png) const {
    return run({"import", "-window", "root", png.string()}, env(), 20s).status == 0;
}

std::map<std::string, std::string> builderEnvironment(const XServer &x, const fs::path &home) {
    // Values are whole strings, not literals: assigning a literal to a string that may already hold text
    // makes GCC 12 at -O3 report an overlap that cannot happen (-Wrestrict).
    using namespace std::string_literals;
    auto env = x.env();
    env["HOME"] = home.string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["XDG_CACHE_HOME"] = (home / "cache").string();
    env["XDG_CONFIG_HOME"] = (home / "config").string();
    // Empty values remove XDG_RUNTIME_DIR and APPIMAGE from the child's environment.
    env["XDG_RUNTIME_DIR"] = ""s;
    env["NO_AT_BRIDGE"] = "1"s;
    env["APPIMAGE"] = ""s;
    return env;
}

std::pair<int, int> threadsAndDescriptors(pid_t pid) {
    const auto count = [](const fs::path &folder) {
        std::error_code error;
        int entries = 0;
        // A missing folder, for example that of an ended process, sets the error and counts 0.
        for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
             it.increment(error))
            ++entries;
        return entries;
    };
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    // Entries of /proc/<pid>/task are threads, and entries of /proc/<pid>/fd are open descriptors.
    return {count(proc / "task"), count(proc / "fd")};
}

std::string backendLogs(const fs::path &workspace) {
    std::string all;
    std::error_code error;
    // A missing logs folder gives an empty string. The files are joined in directory order, which
    // is unspecified.
    for (const auto &entry : fs::directory_iterator(workspace / "logs", error)) all += readFile(entry.path());
    return all;
}

bool workspaceLockHeld(const fs::path &workspace) {
    int fd = open((workspace / ".builder-session.lock").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // If the exclusive non-blocking lock fails, another open file holds it. If it succeeds, this
    // brief lock is released again by close.
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

int colourCount(const fs::path &png) {
    // Failure, or output that atoi cannot read, both give 0.
    Completed count = run({"identify", "-format", "%k", png.string()});
    if (count.status != 0) return 0;
    return std::atoi(count.out.c_str());
}

}  // namespace buildertest

namespace buildertest {

std::optional<Box> colourBox(const fs::path &png, const std::string &colour) {
    // Paints the requested colour white and every other colour black, then prints the bounding box
    // of the trim as WxH+X+Y.
    Completed trimmed = run({"convert", png.string(), "-alpha", "off", "-fill", "black", "+opaque", colour,
                             "-fill", "white", "-opaque", colour, "-format", "%@", "info:"});
    Box box;
    // The output must give all four numbers, and a box one pixel wide or high is treated as none.
    if (trimmed.status != 0 ||
        std::sscanf(trimmed.out.c_str(), "%dx%d+%d+%d", &box.width, &box.height, &box.x, &box.y) != 4 ||
        box.width <= 1 || box.height <= 1) {
        return std::nullopt;
    }
    return box;
}

bool imageHasColour(const fs::path &png, const std::string &colour) {
    Completed histogram = run({"convert", png.string(), "-format", "%c", "histogram:info:-"});
    // A substring search of the histogram text, so the colour must be written the same way the
    // histogram writes it.
    return histogram.status == 0 && histogram.out.find(colour) != std::string::npos;
}

}  // namespace buildertest
