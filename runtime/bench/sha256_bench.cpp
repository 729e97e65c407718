// SHA-256 throughput of both compression paths beside OpenSSL's EVP SHA-256 measured in the same run.
// OpenSSL reads OPENSSL_ia32cap once, when the library is loaded, so the portable path is compared in a
// second copy of this program started with the SHA extension masked out of that variable; the first copy
// compares the SHA-instruction path with OpenSSL's default. Each copy prints its own ratio.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "bench_message.h"
#include "bench_ratios.h"
#include "support/sha256.h"
#include "runtime_peeks.h"
#include "support/sha256_compress.h"

namespace {

// Bit 29 of the second capability word is the SHA extension (CPUID leaf 7, EBX).
constexpr char kShaMasked[] = ":~0x20000000";

void run_ours(benchmark::State &state, quorvelind::Sha256Compress path) {
    quorvelind::sha256_use_compress(path);
    const std::vector<uint8_t> &m = bench_message();
    uint8_t digest[32];
    for (auto _ : state) {
        sha256_compute(m.data(), m.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)m.size());
    quorvelind::sha256_use_compress(nullptr);
}

void run_openssl(benchmark::State &state) {
    EVP_MD *sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    const std::vector<uint8_t> &m = bench_message();
    uint8_t digest[32] = {};
    unsigned int length = 0;
    if (sha256 == nullptr || context == nullptr) state.SkipWithError("OpenSSL has no SHA-256");
    for (auto _ : state) {
        EVP_DigestInit_ex(context, sha256, nullptr);
        EVP_DigestUpdate(context, m.data(), m.size());
        EVP_DigestFinal_ex(context, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    // A call that failed would have been timed as a fast one: the last digest must be the message's.
    uint8_t expected[32];
    sha256_compute(m.data(), m.size(), expected);
    if (!state.error_occurred() && (length != 32 || memcmp(digest, expected, 32) != 0))
        state.SkipWithError("OpenSSL's digest is not the message's SHA-256");
    state.SetBytesProcessed(state.iterations() * (int64_t)m.size());
    EVP_MD_CTX_free(context);
    EVP_MD_free(sha256);
}

// The masked copy: this program again, with the variable set before OpenSSL loads.
int run_masked_copy(char **argv) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        setenv("OPENSSL_ia32cap", kShaMasked, 1);
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char **argv) {
    const char *cap = getenv("OPENSSL_ia32cap");
    if (cap != nullptr && strcmp(cap, kShaMasked) == 0) {
        printf("SHA-256, portable path / OpenSSL with the SHA extension masked (OPENSSL_ia32cap=%s)\n",
               kShaMasked);
        benchmark::RegisterBenchmark("BM_Sha256Portable", [](benchmark::State &s) {
            run_ours(s, quorvelind::sha256_compress_portable);
        });
        benchmark::RegisterBenchmark("BM_OpenSslSha256ShaMasked", run_openssl);
        return run_benchmarks_with_ratios(
            argc, argv, {{"BM_Sha256Portable", "BM_OpenSslSha256ShaMasked", "<= 2.5, speed >= 0.4x"}});
    }

    // The masked copy says itself which of its figures it could not measure.
    const int masked = run_masked_copy(argv);
    if (masked != 0) bench_say("the copy with the SHA extension masked failed (status %d)", masked);
    if (!quorvelind::sha256_sha_instructions_available()) {
        printf("SHA-256: the processor has no SHA extension; no SHA-instruction path to measure\n");
        return masked != 0 ? 1 : 0;
    }
    printf("\nSHA-256, SHA-instruction path / OpenSSL default\n");
    benchmark::RegisterBenchmark("BM_Sha256ShaInstructions", [](benchmark::State &s) {
        run_ours(s, quorvelind::sha256_compress_sha_instructions);
    });
    benchmark::RegisterBenchmark("BM_OpenSslSha256Default", run_openssl);
    const int status = run_benchmarks_with_ratios(
        argc, argv, {{"BM_Sha256ShaInstructions", "BM_OpenSslSha256Default", "<= 1.25, speed >= 0.8x"}});
    return masked != 0 ? 1 : status;
}
