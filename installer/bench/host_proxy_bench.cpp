// The page server's reverse proxy against going to the backend directly, both measured in the same run
// with wrk and curl, nginx serving as the backend:
//   - throughput at 64 connections (target: the proxy keeps at least 50% of direct),
//   - median latency at one connection (target: at most 0.3 ms added),
//   - a 256 MiB answer and a 256 MiB upload (target: the proxy keeps at least 50% of direct throughput),
//   - the memory this process gains while it relays each of them (target: at most 32 MiB),
//   - the memory 32 kept-alive connections hold while idle after a 4 MiB answer each (target: at most 4 MiB
//     together, so that no connection keeps the room it took for the body).
// Each figure is printed as `ratio MEASURED / BASELINE = R (target T)` or `figure WHAT = V UNIT (target T)`,
// the lines `scripts/run bench` gathers into its table. A figure that could not be measured (a tool missing,
// a transfer or write that failed, a wrk run with failed answers or socket errors, output that does not
// parse) is not printed: the program says why on standard error and, after every figure it could measure,
// ends with status 1.
//
// Its files (a 256 MiB answer on disk; the upload's source and nginx's copies of the upload in /dev/shm when
// it has room for them, else on disk) are removed however it ends; interrupted by SIGINT, SIGTERM or SIGHUP,
// it stops nginx and the tool it is running, removes them and ends by the same signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_checks.h"
#include "builder-shell/internal/host/backend.h"
#include "builder-shell/internal/host/bridge.h"
#include "builder-shell/internal/host/page_server.h"

namespace {

using namespace builder;
using namespace builder::host;
using namespace std::chrono_literals;

// What the program must not leave behind, however it ends: its folders, nginx and the tool it is running.
// Whatever creates one of them holds the lock while it does and records it, so that an interruption, which
// takes the lock for good, finds every one and nothing new appears after it has looked.
struct Leftovers {
    std::mutex mutex;
    std::vector<std::string> folders;
    pid_t nginx = -1;
    pid_t tool = -1;
};
Leftovers g_leftovers;

// Sends `signal` to the process group `leader` leads, waits up to `grace` for the leader to end, then kills
// what is left of the group and reaps the leader. The leader is reaped last, so that its id, which names
// the group, cannot pass to another process meanwhile.
void stopGroup(pid_t leader, int signal, std::chrono::milliseconds grace) {
    kill(-leader, signal);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, leader, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR) break;
        if (info.si_pid == leader || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(20ms);
    }
    kill(-leader, SIGKILL);
    while (waitpid(leader, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Stops the tool and nginx (`signal` first, then SIGKILL after `grace`) and removes the folders. The
// caller holds the lock.
void releaseLeftovers(int signal, std::chrono::milliseconds grace) {
    if (g_leftovers.tool > 0) stopGroup(g_leftovers.tool, SIGKILL, grace);
    g_leftovers.tool = -1;
    if (g_leftovers.nginx > 0) stopGroup(g_leftovers.nginx, signal, grace);
    g_leftovers.nginx = -1;
    for (const std::string &folder : g_leftovers.folders)
        if (Status removed = removeTree(folder); !removed)
            bench::note("could not remove %s: %s", folder.c_str(), removed.error().message.c_str());
    g_leftovers.folders.clear();
}

int g_signalPipe[2] = {-1, -1};

void onSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!write(g_signalPipe[1], &number, 1);
    errno = saved;
}

// On SIGINT, SIGTERM or SIGHUP, the tool and nginx stop, the files go, and the program ends by the same
// signal, so that whoever started it sees the usual status. The work is done on a thread of its own, where
// it may take the lock and wait, not in the handler.
void cleanUpWhenInterrupted() {
    if (pipe2(g_signalPipe, O_CLOEXEC) != 0) {
        bench::note("cannot watch for interruptions: %s", std::strerror(errno));
        return;
    }
    std::thread([] {
        unsigned char number = 0;
        for (;;) {
            const ssize_t got = read(g_signalPipe[0], &number, 1);
            if (got == 1) break;
            if (got < 0 && errno == EINTR) continue;
            return;
        }
        g_leftovers.mutex.lock();  // for good: nothing new is created from here on
        releaseLeftovers(SIGTERM, 2s);
        const int signal = number;
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigaction(signal, &fallback, nullptr);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        raise(signal);
        _exit(128 + signal);
    }).detach();
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// Starts `arguments` (the program's path first) in a process group of its own that gets `deathSignal` if
// this program ends first, with standard input from /dev/null and, unless `output` is negative, standard
// output into `output`. Recorded in `slot` under the lock. -1 when it could not start.
pid_t spawn(const std::vector<std::string> &arguments, int output, int deathSignal, pid_t &slot) {
    std::vector<char *> argv;
    for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0) return -1;
    const pid_t parent = getpid();
    pid_t pid;
    {
        std::lock_guard lock(g_leftovers.mutex);
        pid = fork();
        if (pid == 0) {
            // Only async-signal-safe calls until exec: this program has other threads.
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, deathSignal);
            if (getppid() != parent) _exit(127);
            dup2(input, 0);
            if (output >= 0) dup2(output, 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (pid > 0) {
            setpgid(pid, pid);  // as the child does, so that the group exists whichever runs first
            slot = pid;
        }
    }
    close(input);
    return pid;
}

struct ToolRun {
    std::string output;  // what it wrote on standard output
    int status = -1;     // its exit status; -1 when it did not start or was killed
};

ToolRun runTool(const std::vector<std::string> &arguments) {
    ToolRun run;
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) return run;
    const pid_t pid = spawn(arguments, output[1], SIGKILL, g_leftovers.tool);
    close(output[1]);
    if (pid < 0) {
        close(output[0]);
        return run;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(output[0], buffer, sizeof buffer);
        if (got > 0) {
            run.output.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(output[0]);
    // Waited for without reaping, so that its id stays its own until it is no longer recorded.
    siginfo_t info{};
    while (waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(g_leftovers.mutex);
        g_leftovers.tool = -1;
    }
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (reaped == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

// A measured value, or why there is none.
struct Measured {
    double value = 0;
    std::string failure;
    explicit operator bool() const { return failure.empty(); }
};

Measured failed(std::string why) {
    return Measured{0, std::move(why)};
}

std::optional<double> parseNumber(const std::string &text) {
    char *end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<long> statusKiB(const char *field) {
    FILE *status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) return std::nullopt;
    std::optional<long> value;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, std::strlen(field)) != 0) continue;
        char *end = nullptr;
        const long kib = std::strtol(line + std::strlen(field), &end, 10);
        if (end != line + std::strlen(field)) value = kib;
        break;
    }
    std::fclose(status);
    return value;
}

// A free loopback port: bound to 0, read back and released for nginx.
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// A new folder from a mkdtemp pattern, recorded for removal; empty (errno set) when it could not be made.
std::string newFolder(std::string pattern) {
    std::lock_guard lock(g_leftovers.mutex);
    if (mkdtemp(pattern.data()) == nullptr) return "";
    g_leftovers.folders.push_back(pattern);
    return pattern;
}

// Empty, or why the folder could not be made. Inside a recorded folder, so removed with it.
std::string makeFolder(const std::string &path, mode_t mode) {
    std::lock_guard lock(g_leftovers.mutex);
    if (mkdir(path.c_str(), mode) == 0) return "";
    return "cannot create " + path + ": " + std::strerror(errno);
}

// Writes `block` `count` times into a new file; empty, or why the file is not whole (a full file system
// shows as a short write or ENOSPC), in which case the part written is removed to give its room back.
std::string writeFile(const std::string &path, std::size_t count, const std::string &block) {
    int fd;
    {
        std::lock_guard lock(g_leftovers.mutex);
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    }
    if (fd < 0) return "cannot create " + path + ": " + std::strerror(errno);
    std::string failure;
    for (std::size_t i = 0; i < count && failure.empty(); ++i) {
        for (std::size_t done = 0; done < block.size();) {
            const ssize_t wrote = write(fd, block.data() + done, block.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                failure =
                    "cannot write " + path + ": " + (wrote < 0 ? std::strerror(errno) : "nothing written");
                break;
            }
            done += static_cast<std::size_t>(wrote);
        }
    }
    if (close(fd) != 0 && failure.empty()) failure = "cannot write " + path + ": " + std::strerror(errno);
    if (!failure.empty()) unlink(path.c_str());
    return failure;
}

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kLargeBytes = 256 * kMiB;

// Room the upload's files take where they are kept: its source, the body nginx stores as it arrives and
// the upload nginx keeps from the round before (replaced only once the new body is whole), and some spare.
constexpr std::uint64_t kUploadRoom = 3 * kLargeBytes + 64 * kMiB;

// A folder in /dev/shm when it has room for the upload's files, so that they cost no disk time on either
// side of the comparison; else `disk`, which is said on standard error.
std::string memoryFolder(const std::string &disk) {
    struct statvfs memory;
    if (statvfs("/dev/shm", &memory) != 0 || access("/dev/shm", W_OK) != 0) {
        bench::note("no writable /dev/shm: the upload's files go to %s, on disk", disk.c_str());
        return disk;
    }
    const std::uint64_t room = static_cast<std::uint64_t>(memory.f_bavail) * memory.f_frsize;
    if (room < kUploadRoom) {
        bench::note(
            "/dev/shm has %llu MiB free, less than the %llu MiB the upload's files take: they go to %s, "
            "on disk",
            static_cast<unsigned long long>(room / kMiB), static_cast<unsigned long long>(kUploadRoom / kMiB),
            disk.c_str());
        return disk;
    }
    const std::string folder = newFolder("/dev/shm/host-proxy-bench-XXXXXX");
    if (folder.empty()) {
        bench::note("cannot create a folder in /dev/shm (%s): the upload's files go to %s, on disk",
                    std::strerror(errno), disk.c_str());
        return disk;
    }
    return folder;
}

struct Tools {
    std::string nginx, wrk, curl;
};

// nginx on a free loopback port, under a token path: a small page, a 256 MiB file, a 4 MiB file, and a
// folder that takes uploads (WebDAV PUT, which reads the whole body before it answers).
struct Nginx {
    std::string dir;
    std::string memory;
    std::string token = "0123456789abcdef0123456789abcdef0123";
    int port = 0;
    // Why a file one benchmark needs is missing (empty when it is there).
    std::string largeFailure, mediumFailure, uploadFailure;

    // Empty once nginx answers; otherwise why it does not.
    std::string start(const Tools &tools) {
        dir = newFolder("/tmp/host-proxy-bench-XXXXXX");
        if (dir.empty()) return std::string("cannot create a folder in /tmp: ") + std::strerror(errno);
        memory = memoryFolder(dir);
        for (const auto &[folder, mode] :
             {std::pair{dir + "/www", 0755}, {memory + "/uploads", 0755}, {memory + "/body", 0700}})
            if (std::string failure = makeFolder(folder, mode); !failure.empty()) return failure;
        port = freePort();
        if (port == 0) return "no free loopback port for nginx";
        std::ostringstream conf;
        // Workers started by root would otherwise run as nobody, who cannot read this program's folders;
        // started by anyone else they run as that user, and nginx warns about the directive.
        if (geteuid() == 0) conf << "user root;\n";
        conf << "daemon off; master_process on; worker_processes 2; pid " << dir << "/nginx.pid;\n"
             << "error_log " << dir << "/error.log;\n"
             << "events { worker_connections 1024; }\n"
             << "http { access_log off; sendfile on; keepalive_requests 100000;\n"
             << "  client_body_temp_path " << memory << "/body; proxy_temp_path " << dir << "/tmp;\n"
             << "  fastcgi_temp_path " << dir << "/tmp; uwsgi_temp_path " << dir << "/tmp; scgi_temp_path "
             << dir << "/tmp;\n"
             << "  server { listen 127.0.0.1:" << port << ";\n"
             << "    location /" << token << "/ { alias " << dir << "/www/; }\n"
             << "    location /" << token << "/uploads/ { alias " << memory
             << "/uploads/; dav_methods PUT; client_max_body_size 0; client_body_buffer_size 1m; } } }\n";
        // What every benchmark needs first, so that a file system too full for the large files fails only
        // the figures that need them.
        for (const auto &[path, content] :
             {std::pair{dir + "/nginx.conf", conf.str()}, {dir + "/www/small.html", std::string(1024, 'k')}})
            if (std::string failure = writeFile(path, 1, content); !failure.empty()) return failure;
        largeFailure = writeFile(dir + "/www/large.bin", 256, std::string(kMiB, 'L'));
        mediumFailure = writeFile(dir + "/www/medium.bin", 4, std::string(kMiB, 'M'));
        uploadFailure = writeFile(uploadSource(), 256, std::string(kMiB, 'U'));
        // Asked to end by SIGTERM if this program dies first: nginx then stops its workers too.
        if (spawn({tools.nginx, "-c", dir + "/nginx.conf", "-p", dir}, -1, SIGTERM, g_leftovers.nginx) < 0)
            return std::string("cannot start nginx: ") + std::strerror(errno);
        for (int i = 0; i < 100; ++i) {
            const ToolRun probe =
                runTool({tools.curl, "-s", "-o", "/dev/null", "-w", "%{http_code}", url() + "small.html"});
            if (probe.output == "200") return "";
            std::this_thread::sleep_for(50ms);
        }
        return "nginx did not answer on port " + std::to_string(port) + " within 5 s";
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/" + token + "/"; }
    std::string uploadSource() const { return memory + "/upload.bin"; }

    ~Nginx() {
        std::lock_guard lock(g_leftovers.mutex);
        releaseLeftovers(SIGQUIT, 10s);
    }
};

struct Setup {
    Tools tools;
    Nginx nginx;
    Bridge bridge;
    PageServer server;
    std::string failure;  // why no figure can be measured; empty when ready

    Setup() {
        std::string missing;
        for (auto [name, path] :
             {std::pair{"nginx", &tools.nginx}, {"wrk", &tools.wrk}, {"curl", &tools.curl}}) {
            *path = bench::findTool(name);
            if (path->empty()) missing += std::string(missing.empty() ? "" : ", ") + name;
        }
        if (!missing.empty()) {
            failure = "not found on PATH nor in /usr/local/sbin, /usr/sbin, /sbin: " + missing +
                      "; no proxy figure can be measured";
            return;
        }
        if (std::string why = nginx.start(tools); !why.empty()) {
            failure = "nginx: " + why;
            return;
        }
        auto started = StartRenderer([this](Exchange &exchange) { bridge.ServeHTTP(exchange); });
        if (!started) {
            failure = "the page server did not start: " + started.error().message;
            return;
        }
        server = *started;
        bridge.SetRendererURL(server.url);
        auto address = ValidateAddress(1, nginx.url());
        if (!address) {
            failure = "nginx's address was refused: " + address.error().message;
            return;
        }
        bridge.Connect(*address);
    }
    ~Setup() {
        if (server.stop) server.stop();
    }
};

std::unique_ptr<Setup> g_setup;

Setup &setup() {
    if (!g_setup) g_setup = std::make_unique<Setup>();
    return *g_setup;
}

// A figure not measured: said at once, and the benchmark's error (the first one given is the one it keeps).
void withhold(benchmark::State &state, const std::string &why) {
    bench::unmeasured("%s", why.c_str());
    state.SkipWithError(why.c_str());
}

// False, with the benchmark's error, unless everything is in place and the file the benchmark needs was
// written whole (`fileFailure` empty; otherwise it is why `figures` are not measured).
bool ready(benchmark::State &state, const std::string &fileFailure = "", const char *figures = "") {
    const Setup &s = setup();
    if (!s.failure.empty()) {
        withhold(state, s.failure);
        return false;
    }
    if (!fileFailure.empty()) {
        withhold(state, std::string("no figure for ") + figures + ": " + fileFailure);
        return false;
    }
    return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Turns {
    double direct = 0, proxied = 0;
    std::string failure;  // the first round that failed, when one did
};

// Measures the direct and the proxied form in turns, so that a change in the machine's load falls on both
// alike; the medians of the rounds. One failed round fails the figure.
template <class Measure>
Turns inTurns(int rounds, Measure &&measure) {
    std::vector<double> direct, proxied;
    for (int round = 0; round < rounds; ++round) {
        const Measured d = measure(setup().nginx.url());
        if (!d) return Turns{0, 0, "direct: " + d.failure};
        direct.push_back(d.value);
        const Measured p = measure(setup().server.url);
        if (!p) return Turns{0, 0, "through the proxy: " + p.failure};
        proxied.push_back(p.value);
    }
    return Turns{median(direct), median(proxied), ""};
}

void printRatio(benchmark::State &state, const std::string &measured, const Turns &turns,
                const char *target) {
    const std::string figure = measured + " / direct";
    if (!turns.failure.empty()) return withhold(state, "no figure for " + figure + ": " + turns.failure);
    const double ratio = turns.proxied / turns.direct;
    if (!std::isfinite(ratio) || ratio <= 0)
        return withhold(state, "no figure for " + figure + ": the medians give no ratio");
    std::printf("ratio %s = %.3f (target %s)\n", figure.c_str(), ratio, target);
}

// wrk's report of a run, or why it is no measurement: wrk failed, some answers were not 2xx or 3xx (a
// proxy that only fails may answer very fast), or some requests met socket errors or timeouts (wrk leaves
// those out of its latencies, so a figure could read as met while requests hung).
Measured runWrk(const std::vector<std::string> &options, const std::string &target, std::string &report) {
    std::vector<std::string> arguments = {setup().tools.wrk};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(target);
    const ToolRun run = runTool(arguments);
    if (run.status != 0) return failed("wrk " + target + " ended with status " + std::to_string(run.status));
    std::smatch match;
    if (std::regex_search(run.output, match, std::regex(R"(Non-2xx or 3xx responses:\s+(\d+))")))
        return failed("wrk " + target + ": " + match[1].str() + " answers were not 2xx or 3xx");
    if (std::regex_search(run.output, match, std::regex(R"(Socket errors:[^\n]*)")) &&
        std::regex_search(match[0].first, match[0].second, std::regex("[1-9]")))
        return failed("wrk " + target + ": " + match[0].str());
    report = run.output;
    return Measured{};
}

Measured requestsPerSecond(const std::string &url) {
    std::string report;
    if (Measured ran = runWrk({"-t4", "-c64", "-d2s"}, url + "small.html", report); !ran) return ran;
    std::smatch match;
    if (!std::regex_search(report, match, std::regex(R"(Requests/sec:\s+(\S+))")))
        return failed("wrk's report has no Requests/sec");
    const std::optional<double> value = parseNumber(match[1]);
    if (!value || *value <= 0) return failed("wrk's Requests/sec is no positive number: " + match[1].str());
    return Measured{*value, ""};
}

// The 50% line of wrk's latency distribution, in milliseconds.
Measured medianMs(const std::string &url) {
    std::string report;
    if (Measured ran = runWrk({"-t1", "-c1", "-d2s", "--latency"}, url + "small.html", report); !ran)
        return ran;
    std::smatch match;
    if (!std::regex_search(report, match, std::regex(R"(50%\s+([0-9.]+)(us|ms|s)\b)")))
        return failed("wrk's report has no 50% latency in us, ms or s");
    const std::optional<double> value = parseNumber(match[1]);
    if (!value || *value <= 0) return failed("wrk's 50% latency is no positive number: " + match[0].str());
    if (match[2] == "us") return Measured{*value / 1000, ""};
    if (match[2] == "s") return Measured{*value * 1000, ""};
    return Measured{*value, ""};
}

void ProxyThroughputAt64Connections(benchmark::State &state) {
    if (!ready(state)) return;
    for (auto _ : state) {
        const Turns turns = inTurns(3, requestsPerSecond);
        if (turns.failure.empty()) {
            state.counters["direct_rps"] = turns.direct;
            state.counters["proxy_rps"] = turns.proxied;
            std::printf("throughput at 64 connections: direct %.0f req/s, proxy %.0f req/s\n", turns.direct,
                        turns.proxied);
        }
        printRatio(state, "proxy requests/s at 64 connections", turns, ">= 0.50");
    }
}

void ProxyMedianLatencyAtOneConnection(benchmark::State &state) {
    if (!ready(state)) return;
    for (auto _ : state) {
        const Turns turns = inTurns(3, medianMs);
        if (!turns.failure.empty()) {
            withhold(state, "no figure for median latency the proxy adds at 1 connection: " + turns.failure);
            continue;
        }
        state.counters["direct_p50_ms"] = turns.direct;
        state.counters["proxy_p50_ms"] = turns.proxied;
        std::printf("median latency at 1 connection: direct %.3f ms, proxy %.3f ms\n", turns.direct,
                    turns.proxied);
        std::printf("figure median latency the proxy adds at 1 connection = %.3f ms (target <= 0.300)\n",
                    turns.proxied - turns.direct);
    }
}

// The peak this process reached while `transfer` ran, above what it held before; none when the transfer
// failed or the kernel's figures could not be read or reset.
template <class Transfer>
Measured growthMiB(Transfer &&transfer) {
    const std::optional<long> before = statusKiB("VmRSS:");
    if (!before) return failed("no VmRSS in /proc/self/status");
    const int reset = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    const bool peakReset = reset >= 0 && write(reset, "5", 1) == 1;
    if (reset >= 0) close(reset);
    if (!peakReset)
        return failed(std::string("cannot reset the peak through /proc/self/clear_refs: ") +
                      std::strerror(errno));
    if (Measured moved = transfer(); !moved) return moved;
    const std::optional<long> peak = statusKiB("VmHWM:");
    if (!peak) return failed("no VmHWM in /proc/self/status");
    return Measured{(*peak - *before) / 1024.0, ""};
}

// A 256 MiB transfer (`what`) that `curl ARGUMENTS URL` makes, direct and through the proxy, in turns; then
// once more through the proxy for the memory it takes. curl reports its speed as `speed`, the bytes it
// moved as `size` and the answer's status as one of `statuses`.
void compareLargeTransfers(benchmark::State &state, const char *what,
                           const std::vector<std::string> &arguments, const char *path, const char *speed,
                           const char *size, std::initializer_list<const char *> statuses) {
    auto &s = setup();
    // curl's own figure of the transfer, in bytes per second, once it has moved all 256 MiB and the answer
    // is one of `statuses`.
    const auto transfer = [&](const std::string &url) {
        std::vector<std::string> command = {
            s.tools.curl, "-s", "-o",
            "/dev/null",  "-w", std::string("%{http_code} %{") + speed + "} %{" + size + "}"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        command.push_back(url + path);
        const ToolRun run = runTool(command);
        std::istringstream fields(run.output);
        std::string status, bytesPerSecond, bytes;
        fields >> status >> bytesPerSecond >> bytes;
        const std::string named = "curl " + url + path;
        if (run.status != 0) return failed(named + " ended with status " + std::to_string(run.status));
        if (std::none_of(statuses.begin(), statuses.end(),
                         [&](const char *expected) { return status == expected; }))
            return failed(named + " answered " + status);
        if (parseNumber(bytes) != static_cast<double>(kLargeBytes))
            return failed(named + " moved " + bytes + " bytes of " + std::to_string(kLargeBytes));
        const std::optional<double> value = parseNumber(bytesPerSecond);
        if (!value || *value <= 0)
            return failed(named + ": its speed is no positive number: " + bytesPerSecond);
        return Measured{*value, ""};
    };
    for (auto _ : state) {
        const Turns turns = inTurns(5, transfer);
        const Measured growth = growthMiB([&] { return transfer(s.server.url); });
        if (turns.failure.empty()) {
            state.counters["direct_MiB_s"] = turns.direct / kMiB;
            state.counters["proxy_MiB_s"] = turns.proxied / kMiB;
            std::printf("256 MiB %s: direct %.0f MiB/s, proxy %.0f MiB/s\n", what, turns.direct / kMiB,
                        turns.proxied / kMiB);
        }
        printRatio(state, std::string("proxy throughput of a 256 MiB ") + what, turns, ">= 0.50");
        if (!growth) {
            withhold(state, std::string("no figure for memory gained relaying a 256 MiB ") + what + ": " +
                                growth.failure);
            continue;
        }
        std::printf("figure memory gained relaying a 256 MiB %s = %.1f MiB (target <= 32)\n", what,
                    growth.value);
    }
}

void ProxyRelaysLargeAnswerAtLoopbackSpeed(benchmark::State &state) {
    if (!ready(state, setup().nginx.largeFailure, "the 256 MiB answer")) return;
    compareLargeTransfers(state, "answer", {}, "large.bin", "speed_download", "size_download", {"200"});
}

void ProxyRelaysLargeUploadAtLoopbackSpeed(benchmark::State &state) {
    if (!ready(state, setup().nginx.uploadFailure, "the 256 MiB upload")) return;
    compareLargeTransfers(state, "upload", {"-T", setup().nginx.uploadSource()}, "uploads/u.bin",
                          "speed_upload", "size_upload", {"201", "204"});
}

// A connection to the page server that asks for `path` and reads the whole answer, then stays open.
class KeptAlive {
  public:
    explicit KeptAlive(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~KeptAlive() {
        if (fd_ >= 0) close(fd_);
    }
    KeptAlive(const KeptAlive &) = delete;
    KeptAlive &operator=(const KeptAlive &) = delete;

    // False unless a whole 200 answer with a length came (an error page would cost the proxy far less).
    bool fetch(const std::string &path) {
        if (!connected_) return false;
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
        if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return false;
        std::string head;
        std::vector<char> buffer(1 << 16);
        std::size_t end = std::string::npos;
        std::size_t body = 0;
        while (end == std::string::npos) {
            const ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
            if (got <= 0) return false;
            head.append(buffer.data(), static_cast<std::size_t>(got));
            end = head.find("\r\n\r\n");
        }
        if (head.rfind("HTTP/1.1 200 ", 0) != 0) return false;
        std::smatch length;
        if (!std::regex_search(head, length,
                               std::regex("Content-Length: (\\d{1,18})\r\n", std::regex::icase)))
            return false;
        const std::size_t size = std::strtoull(length[1].str().c_str(), nullptr, 10);
        body = head.size() - end - 4;
        while (body < size) {
            const ssize_t got = recv(fd_, buffer.data(), std::min(buffer.size(), size - body), 0);
            if (got <= 0) return false;
            body += static_cast<std::size_t>(got);
        }
        return true;
    }

  private:
    int fd_;
    bool connected_ = false;
};

void ProxyConnectionsKeptIdleHoldNoBodyRoom(benchmark::State &state) {
    if (!ready(state, setup().nginx.mediumFailure, "memory 32 idle kept-alive connections hold")) return;
    auto &s = setup();
    const int port = std::atoi(s.server.url.substr(s.server.url.rfind(':') + 1).c_str());
    const std::string path = s.server.url.substr(s.server.url.find('/', 7)) + "medium.bin";
    const std::string figure = "no figure for memory 32 idle kept-alive connections hold: ";
    for (auto _ : state) {
        std::vector<std::unique_ptr<KeptAlive>> connections;
        // The first one starts the page server's own machinery, which is not the connections' cost.
        connections.push_back(std::make_unique<KeptAlive>(port));
        if (!connections.back()->fetch(path)) {
            withhold(state, figure + "the first fetch of " + path + " through the proxy failed");
            continue;
        }
        const std::optional<long> before = statusKiB("VmRSS:");
        int whole = 0;
        for (int i = 0; i < 32; ++i) {
            connections.push_back(std::make_unique<KeptAlive>(port));
            whole += connections.back()->fetch(path);
        }
        const std::optional<long> after = statusKiB("VmRSS:");
        std::printf("32 kept-alive connections after a 4 MiB answer each (%d whole)\n", whole);
        if (whole != 32) {
            withhold(state, figure + "only " + std::to_string(whole) + " of the 32 fetches came whole");
            continue;
        }
        if (!before || !after) {
            withhold(state, figure + "no VmRSS in /proc/self/status");
            continue;
        }
        const double held = (*after - *before) / 1024.0;
        state.counters["held_MiB"] = held;
        std::printf("figure memory 32 idle kept-alive connections hold = %.1f MiB (target <= 4)\n", held);
    }
}

BENCHMARK(ProxyThroughputAt64Connections)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ProxyMedianLatencyAtOneConnection)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ProxyRelaysLargeAnswerAtLoopbackSpeed)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ProxyRelaysLargeUploadAtLoopbackSpeed)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ProxyConnectionsKeptIdleHoldNoBodyRoom)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    cleanUpWhenInterrupted();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::CheckedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_setup.reset();  // the page server stops, nginx stops, the files go
    return bench::exitStatus();
}
