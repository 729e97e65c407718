// Verification throughput and receipt reuse, as ratios against baselines timed in the same run on the same
// files with a warm page cache:
//   full verification        vs `openssl dgst -sha256` and `sha256sum` over the payload's files
//   receipt reuse (no reads) vs a `find -printf '%s %T@ %m\n'` stat walk of the same tree
//   writing a receipt of 10,000 entries vs reading the same receipt back (both must stay linear)
// and the peak memory of a verification whose largest file is 8x larger than another's.
//
// A figure whose benchmark failed (a tool missing or failing, a verification refused, a file not written
// whole) is not printed: the program says why on standard error and ends with status 1.
//
// Usage: builder-verify-bench [--payload-mib=N] [--files=N] [--reuse-files=N] [benchmark flags]
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_checks.h"
#include "builder-shell/internal/host/session.h"
#include "internal/buildworkspace/workspace.h"
#include "internal/common/json.h"
#include "internal/common/sha256.h"
#include "support/temp_dir.h"

namespace {

using namespace builder;

struct Settings {
    long payloadMib = 1024;
    long files = 3000;
    long reuseFiles = 10000;
};

Settings g_settings;
std::string g_root;          // one temporary folder for everything
std::string g_setupFailure;  // why the payloads are not there to measure, when they are not

// The test helper's write does not report a short write (a full disk, say); the size on disk does.
void writeWhole(const std::string &path, std::string_view content) {
    builder::testing::writeFile(path, content, 0644);
    struct stat written;
    if (::stat(path.c_str(), &written) != 0 || static_cast<std::size_t>(written.st_size) != content.size())
        throw std::runtime_error("could not write " + path + " whole");
}

// Writes `count` files totalling about `bytes` in nested folders, with a manifest listing their digests.
void writePayload(const std::string &folder, long count, uint64_t bytes) {
    uint64_t state = 0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(count);
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    json::Value files = json::Value::array();
    std::vector<std::string> paths;
    for (const std::string &required : host::requiredFiles("linux")) paths.push_back(required);
    for (long i = static_cast<long>(paths.size()); i < count; ++i)
        paths.push_back("utils/data/d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".bin");
    const uint64_t each = bytes / static_cast<uint64_t>(count);
    std::vector<char> buffer;
    for (size_t i = 0; i < paths.size(); ++i) {
        // Sizes vary around the mean so reads do not all line up on the same boundary.
        uint64_t size = each ? each / 2 + next() % each : 0;
        buffer.resize(size);
        for (size_t k = 0; k + 8 <= buffer.size(); k += 8) {
            uint64_t v = next();
            std::memcpy(buffer.data() + k, &v, 8);
        }
        std::string_view content(buffer.data(), buffer.size());
        writeWhole(folder + "/" + paths[i], content);
        json::Value entry = json::Value::object();
        entry["path"] = paths[i];
        entry["sha256"] = toHex(sha256Of(content));
        entry["size"] = static_cast<int64_t>(size);
        entry["mode"] = 0644;
        files.push_back(std::move(entry));
    }
    json::Value manifest = json::Value::object();
    manifest["schema"] = 1;
    manifest["os"] = "linux";
    manifest["arch"] = "amd64";
    manifest["files"] = std::move(files);
    writeWhole(folder + "/builder-payload.json", json::compact(manifest) + "\n");
}

void removeQuietly(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// Runs a shell command; its failure, as a benchmark's error, or empty.
std::string runShell(const std::string &command) {
    const int status = std::system(command.c_str());
    if (status == 0) return "";
    const int code = status > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return "`" + command + "` failed (status " + std::to_string(code) + ")";
}

// Bytes this process has asked the kernel to read so far (whether or not they came from the cache).
uint64_t bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

std::string bigPayload() {
    return g_root + "/big/payload";
}
std::string bigWorkspace() {
    return g_root + "/big/ws";
}
std::string manyPayload() {
    return g_root + "/many/payload";
}
std::string manyWorkspace() {
    return g_root + "/many/ws";
}

// False, with the benchmark's error, when the payloads could not be prepared.
bool payloadsReady(benchmark::State &state) {
    if (g_setupFailure.empty()) return true;
    state.SkipWithError(g_setupFailure.c_str());
    return false;
}

// A benchmark that times `command`; a run of it that fails is the benchmark's error.
void timeShell(benchmark::State &state, const std::string &command) {
    if (!payloadsReady(state)) return;
    for (auto _ : state) {
        const std::string failure = runShell(command);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;  // the loop does not end by itself
        }
    }
}

void BM_OpensslDgst(benchmark::State &state) {
    timeShell(state,
              "cd " + bigPayload() + " && find . -type f -print0 | xargs -0 openssl dgst -sha256 >/dev/null");
}

void BM_Sha256sum(benchmark::State &state) {
    timeShell(state, "cd " + bigPayload() + " && find . -type f -print0 | xargs -0 sha256sum >/dev/null");
}

void BM_FullVerification(benchmark::State &state) {
    if (!payloadsReady(state)) return;
    Context context;
    for (auto _ : state) {
        auto id = host::PrepareCachedSession(context, bigPayload(), bigWorkspace(), true, nullptr);
        if (!id) {
            state.SkipWithError(("full verification failed: " + id.error().message).c_str());
            break;
        }
    }
}

void BM_StatWalk(benchmark::State &state) {
    timeShell(state, "find " + manyPayload() + " -printf '%s %T@ %m\\n' >/dev/null");
}

void BM_ReceiptReuse(benchmark::State &state) {
    if (!payloadsReady(state)) return;
    Context context;
    const uint64_t manifestBytes =
        static_cast<uint64_t>(builder::testing::readFile(manyPayload() + "/builder-payload.json").size());
    const uint64_t receiptBytes = static_cast<uint64_t>(
        builder::testing::readFile(manyWorkspace() + "/.builder-verification.json").size());
    for (auto _ : state) {
        uint64_t before = bytesRead();
        auto id = host::PrepareCachedSession(context, manyPayload(), manyWorkspace(), false, nullptr);
        uint64_t read = bytesRead() - before;
        if (!id) state.SkipWithError(("receipt reuse failed: " + id.error().message).c_str());
        // Only the manifest, the receipt and the small markers may be read; any payload content would show.
        if (read > manifestBytes + receiptBytes + 4096)
            state.SkipWithError("receipt reuse read payload content");
        state.counters["bytes_read"] = static_cast<double>(read);
    }
}

host::payloadReceipt largeReceipt() {
    host::payloadReceipt receipt{1, std::string(64, 'a'), host::StampTable{}};
    for (long i = 0; i < 10000; ++i)
        (*receipt.files)["utils/tools/sdl3/include/SDL3/header_" + std::to_string(i) + ".h"] =
            host::FileStamp{i, 1700000000123456789LL + i, 0644};
    return receipt;
}

void BM_ReceiptWrite(benchmark::State &state) {
    const host::payloadReceipt receipt = largeReceipt();
    for (auto _ : state) benchmark::DoNotOptimize(host::encodeReceipt(receipt));
}

void BM_ReceiptRead(benchmark::State &state) {
    const host::payloadReceipt receipt = largeReceipt();
    const std::string path = g_root + "/large-receipt.json";
    try {
        writeWhole(path, host::encodeReceipt(receipt));
    } catch (const std::exception &error) {
        state.SkipWithError(error.what());
    }
    for (auto _ : state) {
        auto stamps = host::readPayloadReceipt(path, receipt.inputId);
        if (!stamps || stamps->size() != receipt.files->size())
            state.SkipWithError("the receipt of 10,000 entries was not read back");
    }
}

// Peak resident memory (KiB) of a child process that verifies `payload` in full. The child reports its
// own VmHWM: the rusage of a spawned child also counts the parent's memory at the fork.
// -1 when the child could not tell (it says why on standard error).
long childPeakKiB(const std::string &payload, const std::string &workspace) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return -1;
    self[n] = '\0';
    std::string command = std::string(self) + " --child-verify " + payload + " " + workspace;
    FILE *child = popen(command.c_str(), "r");
    if (!child) return -1;
    long peak = -1;
    if (std::fscanf(child, "%ld", &peak) != 1) peak = -1;
    return pclose(child) == 0 ? peak : -1;
}

int childVerify(const char *payload, const char *workspace) {
    Context context;
    auto id = host::PrepareCachedSession(context, payload, workspace, true, nullptr);
    if (!id) {
        std::fprintf(stderr, "verification failed: %s\n", id.error().message.c_str());
        return 1;
    }
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            std::printf("%ld\n", std::atol(line.c_str() + 6));
            return 0;
        }
    }
    std::fprintf(stderr, "no VmHWM in /proc/self/status\n");
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::string(argv[1]) == "--child-verify") return childVerify(argv[2], argv[3]);

    std::vector<char *> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.starts_with("--payload-mib=")) {
            g_settings.payloadMib = std::stol(arg.substr(14));
        } else if (arg.starts_with("--files=")) {
            g_settings.files = std::stol(arg.substr(8));
        } else if (arg.starts_with("--reuse-files=")) {
            g_settings.reuseFiles = std::stol(arg.substr(14));
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());

    std::optional<builder::testing::TempDir> temp;
    try {
        temp.emplace();
    } catch (const std::exception &error) {
        bench::unmeasured("no temporary folder for the payloads: %s", error.what());
        return 1;
    }
    g_root = temp->path();
    std::fprintf(stderr, "writing payloads under %s ...\n", g_root.c_str());
    try {
        writePayload(bigPayload(), g_settings.files, static_cast<uint64_t>(g_settings.payloadMib) << 20);
        writePayload(manyPayload(), g_settings.reuseFiles,
                     static_cast<uint64_t>(g_settings.reuseFiles) * 512);
        // Warm the page cache and create both workspaces with their receipts.
        Context context;
        for (auto [payload, workspace] :
             {std::pair{bigPayload(), bigWorkspace()}, {manyPayload(), manyWorkspace()}}) {
            auto id = host::PrepareCachedSession(context, payload, workspace, true, nullptr);
            if (!id) throw std::runtime_error("setup verification failed: " + id.error().message);
        }
    } catch (const std::exception &error) {
        // The receipt's own benchmarks need no payload and still run, in the room the payloads took.
        g_setupFailure = std::string("no payload to measure: ") + error.what();
        removeQuietly(g_root + "/big");
        removeQuietly(g_root + "/many");
    }

    const int heavy = 3, light = 10;
    benchmark::RegisterBenchmark("OpensslDgst", BM_OpensslDgst)
        ->Iterations(heavy)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Sha256sum", BM_Sha256sum)->Iterations(heavy)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FullVerification", BM_FullVerification)
        ->Iterations(heavy)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("StatWalk", BM_StatWalk)->Iterations(light)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ReceiptReuse", BM_ReceiptReuse)
        ->Iterations(light)
        ->Unit(benchmark::kMillisecond);

    benchmark::RegisterBenchmark("ReceiptWrite", BM_ReceiptWrite)
        ->Iterations(light)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ReceiptRead", BM_ReceiptRead)
        ->Iterations(light)
        ->Unit(benchmark::kMillisecond);

    bench::CheckedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // `ratio TEXT = R`, R the time of `numerator` over that of `denominator` (for a throughput, the
    // baseline's time over ours).
    const auto printRatio = [&reporter](const std::string &text, const char *numerator,
                                        const char *denominator, const char *target) {
        const std::optional<double> top = reporter.time(numerator), bottom = reporter.time(denominator);
        if (!top || !bottom) {
            const char *name = top ? denominator : numerator;
            bench::unmeasured("no figure for %s: %s %s", text.c_str(), name, reporter.whyUnmeasured(name));
            return;
        }
        const double value = *top / *bottom;
        if (!std::isfinite(value) || value <= 0) {
            bench::unmeasured("no figure for %s: the times (%g and %g) give no ratio", text.c_str(), *top,
                              *bottom);
            return;
        }
        std::printf("ratio %s = %.3f (target %s)\n", text.c_str(), value, target);
    };
    std::printf("\n");
    printRatio("full verification throughput / openssl dgst -sha256", "OpensslDgst", "FullVerification",
               ">= 0.90");
    printRatio("full verification throughput / sha256sum", "Sha256sum", "FullVerification", ">= 2.00");
    printRatio("receipt reuse time / find stat walk of " + std::to_string(g_settings.reuseFiles) + " files",
               "ReceiptReuse", "StatWalk", "<= 5.00");
    printRatio("receipt writing / reading back of 10,000 entries", "ReceiptWrite", "ReceiptRead", "<= 2.00");

    // Same total size: one payload of many small files, one whose largest file is most of it.
    const uint64_t memoryBytes = 256ull << 20;
    const uint64_t largeMiB = (memoryBytes / 6 * 3 / 2) >> 20, smallMiB = (memoryBytes / 256 * 3 / 2) >> 20;
    long smallPeak = -1, largePeak = -1;
    try {
        writePayload(g_root + "/small/payload", 256, memoryBytes);
        writePayload(g_root + "/large/payload", 6, memoryBytes);
        smallPeak = childPeakKiB(g_root + "/small/payload", g_root + "/small/ws");
        largePeak = childPeakKiB(g_root + "/large/payload", g_root + "/large/ws");
        if (smallPeak <= 0 || largePeak <= 0) throw std::runtime_error("a verifying child reported no peak");
    } catch (const std::exception &error) {
        bench::unmeasured("no figure for the peak memory of a verification: %s", error.what());
    }
    if (smallPeak > 0 && largePeak > 0) {
        std::printf("peak memory: %ld KiB with a largest file of ~%" PRIu64
                    " MiB, %ld KiB with one of ~%" PRIu64 " MiB\n",
                    largePeak, largeMiB, smallPeak, smallMiB);
        std::printf("ratio peak memory, largest file ~%" PRIu64 " MiB / largest file ~%" PRIu64
                    " MiB = %.3f (target ~1)\n",
                    largeMiB, smallMiB, static_cast<double>(largePeak) / static_cast<double>(smallPeak));
    }
    benchmark::Shutdown();
    return bench::exitStatus();
}
