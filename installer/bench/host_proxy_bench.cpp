// The page server's reverse proxy against going to the backend directly, both measured in the same run
// with wrk, nginx serving as the backend:
//   - throughput at 64 connections (target: the proxy keeps at least 50% of direct),
//   - median latency at one connection (target: at most 0.3 ms added),
//   - a 256 MiB streamed answer (target: this process grows by at most 32 MiB).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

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

// nginx on a free loopback port, serving a small page and a 256 MiB file under a token path.
struct Nginx {
    std::string dir;
    std::string token = "0123456789abcdef0123456789abcdef0123";
    int port = 0;
    pid_t pid = -1;

    bool start() {
        char pattern[] = "/tmp/host-proxy-bench-XXXXXX";
        dir = mkdtemp(pattern);
        mkdir((dir + "/www").c_str(), 0755);
        std::ofstream(dir + "/www/small.html") << std::string(1024, 'k');
        {
            std::ofstream large(dir + "/www/large.bin", std::ios::binary);
            std::string block(1 << 20, 'L');
            for (int i = 0; i < 256; ++i) large << block;
        }
        port = freePort();
        if (port == 0) return false;
        std::ofstream(dir + "/nginx.conf")
            << "daemon off; master_process on; worker_processes 2; user root; pid " << dir << "/nginx.pid;\n"
            << "error_log " << dir << "/error.log;\n"
            << "events { worker_connections 1024; }\n"
            << "http { access_log off; sendfile on; keepalive_requests 100000;\n"
            << "  client_body_temp_path " << dir << "/tmp; proxy_temp_path " << dir << "/tmp;\n"
            << "  fastcgi_temp_path " << dir << "/tmp; uwsgi_temp_path " << dir << "/tmp; scgi_temp_path "
            << dir << "/tmp;\n"
            << "  server { listen 127.0.0.1:" << port << "; location /" << token << "/ { alias " << dir
            << "/www/; } } }\n";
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
    ~Nginx() {
        if (pid > 0) {
            kill(pid, SIGQUIT);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) (void)removeTree(dir);
    }
};

struct Setup {
    Nginx nginx;
    Bridge bridge;
    PageServer server;
    bool ready = false;

    Setup() {
        if (access("/usr/sbin/nginx", X_OK) != 0 || access("/usr/bin/wrk", X_OK) != 0) return;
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

void ProxyThroughputAt64Connections(benchmark::State &state) {
    auto &s = setup();
    if (!s.ready) return state.SkipWithError("nginx or wrk is missing");
    for (auto _ : state) {
        // Short runs taken in turns, so that a change in the machine's load falls on both sides alike.
        double direct = 0, proxied = 0;
        for (int round = 0; round < 3; ++round) {
            direct += requestsPerSecond(run("wrk -t4 -c64 -d2s " + s.nginx.url() + "small.html")) / 3;
            proxied += requestsPerSecond(run("wrk -t4 -c64 -d2s " + s.server.url + "small.html")) / 3;
        }
        state.counters["direct_rps"] = direct;
        state.counters["proxy_rps"] = proxied;
        state.counters["ratio"] = direct > 0 ? proxied / direct : 0;
        std::printf(
            "throughput at 64 connections: direct %.0f req/s, proxy %.0f req/s, ratio %.2f (target >= "
            "0.50)\n",
            direct, proxied, direct > 0 ? proxied / direct : 0);
    }
}

void ProxyMedianLatencyAtOneConnection(benchmark::State &state) {
    auto &s = setup();
    if (!s.ready) return state.SkipWithError("nginx or wrk is missing");
    for (auto _ : state) {
        double direct = 0, proxied = 0;
        for (int round = 0; round < 3; ++round) {
            direct += medianMs(run("wrk -t1 -c1 -d2s --latency " + s.nginx.url() + "small.html")) / 3;
            proxied += medianMs(run("wrk -t1 -c1 -d2s --latency " + s.server.url + "small.html")) / 3;
        }
        state.counters["direct_p50_ms"] = direct;
        state.counters["proxy_p50_ms"] = proxied;
        state.counters["added_ms"] = proxied - direct;
        std::printf(
            "median latency at 1 connection: direct %.3f ms, proxy %.3f ms, added %.3f ms (target <= "
            "0.300)\n",
            direct, proxied, proxied - direct);
    }
}

void ProxyStreamsLargeAnswerInBoundedMemory(benchmark::State &state) {
    auto &s = setup();
    if (!s.ready) return state.SkipWithError("nginx or wrk is missing");
    for (auto _ : state) {
        const long before = statusKiB("VmRSS:");
        // Reset the peak so that it measures this transfer only.
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::string answer =
            run("curl -s -o /dev/null -w '%{http_code} %{size_download}' " + s.server.url + "large.bin");
        const long peak = statusKiB("VmHWM:");
        const double growth = (peak - before) / 1024.0;
        state.counters["rss_growth_MiB"] = growth;
        std::printf("256 MiB streamed through the proxy (%s): memory grew by %.1f MiB (target <= 32)\n",
                    answer.c_str(), growth);
    }
}

BENCHMARK(ProxyThroughputAt64Connections)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ProxyMedianLatencyAtOneConnection)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ProxyStreamsLargeAnswerInBoundedMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
