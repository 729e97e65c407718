// The page server's reverse proxy against going to the backend directly, both measured in the same run
// with wrk and curl, nginx serving as the backend:
//   - throughput at 64 connections (target: the proxy keeps at least 50% of direct),
//   - median latency at one connection (target: at most 0.3 ms added),
//   - a 256 MiB answer and a 256 MiB upload (target: the proxy keeps at least 50% of direct throughput),
//   - the memory this process gains while it relays each of them (target: at most 32 MiB),
//   - the memory 32 kept-alive connections hold while idle after a 4 MiB answer each (target: at most 4 MiB
//     together, so that no connection keeps the room it took for the body).
// Each figure is printed as `ratio MEASURED / BASELINE = R (target T)` or `figure WHAT = V UNIT (target T)`,
// the lines `scripts/run bench` gathers into its table.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "builder-shell/internal/host/backend.h"
#include "builder-shell/internal/host/bridge.h"
#include "builder-shell/internal/host/page_server.h"

namespace {

using namespace builder;
using namespace builder::host;

std::string run(const std::string &command) {
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    pclose(pipe);
    return output;
}

double requestsPerSecond(const std::string &wrk) {
    std::smatch match;
    if (!std::regex_search(wrk, match, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) return 0;
    return std::stod(match[1]);
}

// The 50% line of wrk's latency distribution, in milliseconds.
double medianMs(const std::string &wrk) {
    std::smatch match;
    if (!std::regex_search(wrk, match, std::regex(R"(50%\s+([0-9.]+)(us|ms|s))"))) return 0;
    const double value = std::stod(match[1]);
    if (match[2] == "us") return value / 1000;
    if (match[2] == "s") return value * 1000;
    return value;
}

long statusKiB(const char *field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return 0;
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

// A folder in memory where the system has one, so that the upload's source and what nginx writes of it
// cost no disk time on either side of the comparison.
std::string memoryFolder(const std::string &fallback) {
    char pattern[] = "/dev/shm/host-proxy-bench-XXXXXX";
    if (access("/dev/shm", W_OK) == 0 && mkdtemp(pattern) != nullptr) return pattern;
    return fallback;
}

void writeFileOf(const std::string &path, std::size_t mib, char fill) {
    std::ofstream file(path, std::ios::binary);
    const std::string block(1 << 20, fill);
    for (std::size_t i = 0; i < mib; ++i) file << block;
}

// nginx on a free loopback port, under a token path: a small page, a 256 MiB file, and a folder that takes
// uploads (WebDAV PUT, which reads the whole body before it answers).
struct Nginx {
    std::string dir;
    std::string memory;
    std::string token = "0123456789abcdef0123456789abcdef0123";
    int port = 0;
    pid_t pid = -1;

    bool start() {
        char pattern[] = "/tmp/host-proxy-bench-XXXXXX";
        dir = mkdtemp(pattern);
        memory = memoryFolder(dir);
        mkdir((dir + "/www").c_str(), 0755);
        mkdir((memory + "/uploads").c_str(), 0755);
        mkdir((memory + "/body").c_str(), 0700);
        std::ofstream(dir + "/www/small.html") << std::string(1024, 'k');
        writeFileOf(dir + "/www/large.bin", 256, 'L');
        writeFileOf(dir + "/www/medium.bin", 4, 'M');
        writeFileOf(uploadSource(), 256, 'U');
        port = freePort();
        if (port == 0) return false;
        std::ofstream(dir + "/nginx.conf")
            << "daemon off; master_process on; worker_processes 2; user root; pid " << dir << "/nginx.pid;\n"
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
        pid = fork();
        if (pid == 0) {
            execl("/usr/sbin/nginx", "nginx", "-c", (dir + "/nginx.conf").c_str(), "-p", dir.c_str(),
                  nullptr);
            _exit(127);
        }
        for (int i = 0; i < 100; ++i) {
            if (run("curl -s -o /dev/null -w '%{http_code}' " + url() + "small.html") == "200") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/" + token + "/"; }
    std::string uploadSource() const { return memory + "/upload.bin"; }
    ~Nginx() {
        if (pid > 0) {
            kill(pid, SIGQUIT);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) (void)removeTree(dir);
        if (memory != dir) (void)removeTree(memory);
    }
};

struct Setup {
    Nginx nginx;
    Bridge bridge;
    PageServer server;
    bool ready = false;

    Setup() {
        for (const char *tool : {"/usr/sbin/nginx", "/usr/bin/wrk", "/usr/bin/curl"})
            if (access(tool, X_OK) != 0) return;
        if (!nginx.start()) return;
        auto started = StartRenderer([this](Exchange &exchange) { bridge.ServeHTTP(exchange); });
        if (!started) return;
        server = *started;
        bridge.SetRendererURL(server.url);
        auto address = ValidateAddress(1, nginx.url());
        if (!address) return;
        bridge.Connect(*address);
        ready = true;
    }
    ~Setup() {
        if (server.stop) server.stop();
    }
};

Setup &setup() {
    static Setup instance;
    return instance;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Measures the direct and the proxied form in turns, so that a change in the machine's load falls on both
// alike; the medians of the rounds.
template <class Measure>
std::pair<double, double> inTurns(int rounds, Measure &&measure) {
    std::vector<double> direct, proxied;
    for (int round = 0; round < rounds; ++round) {
        direct.push_back(measure(setup().nginx.url()));
        proxied.push_back(measure(setup().server.url));
    }
    return {median(direct), median(proxied)};
}

void printRatio(const char *measured, const char *baseline, double proxied, double direct,
                const char *target) {
    std::printf("ratio %s / %s = %.3f (target %s)\n", measured, baseline, direct > 0 ? proxied / direct : 0,
                target);
}

void ProxyThroughputAt64Connections(benchmark::State &state) {
    auto &s = setup();
    if (!s.ready) return state.SkipWithError("nginx, wrk or curl is missing");
    for (auto _ : state) {
        const auto [direct, proxied] = inTurns(3, [](const std::string &url) {
            return requestsPerSecond(run("wrk -t4 -c64 -d2s " + url + "small.html"));
        });
        state.counters["direct_rps"] = direct;
        state.counters["proxy_rps"] = proxied;
        std::printf("throughput at 64 connections: direct %.0f req/s, proxy %.0f req/s\n", direct, proxied);
        printRatio("proxy requests/s at 64 connections", "direct", proxied, direct, ">= 0.50");
    }
}

void ProxyMedianLatencyAtOneConnection(benchmark::State &state) {
    auto &s = setup();
    if (!s.ready) return state.SkipWithError("nginx, wrk or curl is missing");
    for (auto _ : state) {
        const auto [direct, proxied] = inTurns(3, [](const std::string &url) {
            return medianMs(run("wrk -t1 -c1 -d2s --latency " + url + "small.html"));
        });
        state.counters["direct_p50_ms"] = direct;
        state.counters["proxy_p50_ms"] = proxied;
        std::printf("median latency at 1 connection: direct %.3f ms, proxy %.3f ms\n", direct, proxied);
        std::printf("figure median latency the proxy adds at 1 connection = %.3f ms (target <= 0.300)\n",
                    proxied - direct);
    }
}

// The peak this process reached while `transfer` ran, above what it held before.
template <class Transfer>
double growthMiB(Transfer &&transfer) {
    const long before = statusKiB("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
    transfer();
    return (statusKiB("VmHWM:") - before) / 1024.0;
}

// A 256 MiB transfer (`what`) that `curl ARGUMENTS URL` makes, direct and through the proxy, in turns; then
// once more through the proxy for the memory it takes. curl reports its speed as `speed` and the answer's
// status as one of `statuses`.
void compareLargeTransfers(benchmark::State &state, const char *what, const std::string &arguments,
                           const char *path, const char *speed, std::initializer_list<const char *> statuses) {
    auto &s = setup();
    if (!s.ready) return state.SkipWithError("nginx, wrk or curl is missing");
    // curl's own figure of the transfer, in bytes per second.
    const auto transfer = [&](const std::string &url) {
        const std::string command = "curl " + arguments + " " + url + path;
        std::istringstream fields(run(command + " -s -o /dev/null -w '%{http_code} %{" + speed + "}'"));
        std::string status;
        double bytesPerSecond = 0;
        fields >> status >> bytesPerSecond;
        for (const char *expected : statuses)
            if (status == expected) return bytesPerSecond;
        std::fprintf(stderr, "%s: status %s\n", command.c_str(), status.c_str());
        return 0.0;
    };
    for (auto _ : state) {
        const auto [direct, proxied] = inTurns(5, transfer);
        const double growth = growthMiB([&] { transfer(s.server.url); });
        state.counters["direct_MiB_s"] = direct / (1 << 20);
        state.counters["proxy_MiB_s"] = proxied / (1 << 20);
        std::printf("256 MiB %s: direct %.0f MiB/s, proxy %.0f MiB/s\n", what, direct / (1 << 20),
                    proxied / (1 << 20));
        const std::string measured = std::string("proxy throughput of a 256 MiB ") + what;
        printRatio(measured.c_str(), "direct", proxied, direct, ">= 0.50");
        std::printf("figure memory gained relaying a 256 MiB %s = %.1f MiB (target <= 32)\n", what, growth);
    }
}

void ProxyRelaysLargeAnswerAtLoopbackSpeed(benchmark::State &state) {
    compareLargeTransfers(state, "answer", "", "large.bin", "speed_download", {"200"});
}

void ProxyRelaysLargeUploadAtLoopbackSpeed(benchmark::State &state) {
    compareLargeTransfers(state, "upload", "-T " + setup().nginx.uploadSource(), "uploads/u.bin", "speed_upload",
                          {"201", "204"});
}

// A connection to the page server that asks for `path` and reads the whole answer, then stays open.
class KeptAlive {
  public:
    explicit KeptAlive(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    ~KeptAlive() { close(fd_); }
    KeptAlive(const KeptAlive &) = delete;
    KeptAlive &operator=(const KeptAlive &) = delete;

    // False unless a whole answer with a length came.
    bool fetch(const std::string &path) {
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
        std::smatch length;
        if (!std::regex_search(head, length, std::regex("Content-Length: (\\d+)", std::regex::icase))) return false;
        const std::size_t size = std::stoul(length[1]);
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
};

void ProxyConnectionsKeptIdleHoldNoBodyRoom(benchmark::State &state) {
    auto &s = setup();
    if (!s.ready) return state.SkipWithError("nginx, wrk or curl is missing");
    const int port = std::stoi(s.server.url.substr(s.server.url.rfind(':') + 1));
    const std::string path = s.server.url.substr(s.server.url.find('/', 7)) + "medium.bin";
    for (auto _ : state) {
        std::vector<std::unique_ptr<KeptAlive>> connections;
        // The first one starts the page server's own machinery, which is not the connections' cost.
        connections.push_back(std::make_unique<KeptAlive>(port));
        connections.back()->fetch(path);
        const long before = statusKiB("VmRSS:");
        int whole = 0;
        for (int i = 0; i < 32; ++i) {
            connections.push_back(std::make_unique<KeptAlive>(port));
            whole += connections.back()->fetch(path);
        }
        const double held = (statusKiB("VmRSS:") - before) / 1024.0;
        state.counters["held_MiB"] = held;
        std::printf("32 kept-alive connections after a 4 MiB answer each (%d whole)\n", whole);
        std::printf("figure memory 32 idle kept-alive connections hold = %.1f MiB (target <= 4)\n", held);
    }
}

BENCHMARK(ProxyThroughputAt64Connections)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ProxyMedianLatencyAtOneConnection)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ProxyRelaysLargeAnswerAtLoopbackSpeed)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ProxyRelaysLargeUploadAtLoopbackSpeed)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ProxyConnectionsKeptIdleHoldNoBodyRoom)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
