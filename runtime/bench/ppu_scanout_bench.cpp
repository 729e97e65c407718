// The PPU scanout, measured in three parts beside baselines from the same run:
// - a whole frame through the scanout provider (no callbacks, HDMA, view or digest) beside a direct loop
//   that calls the same renderer for the same lines: the ratio is the scanout layer's own cost;
// - the software HDMA of a frame with eight channels of four bytes a line, per byte, beside a loop that
//   hands the same bytes to the same register write;
// - the presentation digest of a widescreen frame beside sha256_compute over the same bytes laid out
//   contiguously.
// None of the measured paths may allocate.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "bench_alloc.h"
#include "bench_ratios.h"
#include "minihost.h"
#include "runner/ppu_scanout_internal.h"
#include "snes/snes.h"
#include "support/sha256.h"

namespace {

using namespace quorvelind;

constexpr uint32 kPitch = 640 * 4;
constexpr uint32 kRows = 352;
constexpr uint8 kSide = 64, kLeft = 64, kRight = 64, kTop = 16, kBottom = 16;
constexpr int kHdmaLines = 225;
constexpr int kHdmaBytesPerLine = 8 * 4;  // eight channels in mode 4
constexpr int64_t kHdmaBytes = (int64_t)kHdmaLines * kHdmaBytesPerLine;
constexpr uint32 kHdmaTables = 0x2000;  // work RAM offset of channel 0's table; 0x400 apart

Snes *s_machine;
std::vector<uint32> s_surface(kPitch / 4 * kRows);
QvPpuScanoutRequest s_request;
QvPpuScanoutResult s_result;

void prepare() {
    minihost_reset();
    if (s_machine == nullptr) s_machine = snes_init(g_ram);
    qv_runner_bind_ppu_services(s_machine, true);
    Ppu *ppu = s_machine->ppu;
    ppu->renderBuffer = reinterpret_cast<uint8 *>(s_surface.data());
    ppu->renderPitch = kPitch;
    ppu->renderHeight = kRows;
    ppu->extraLeftRight = kSide;
    ppu->extraLeftCur = kLeft;
    ppu->extraRightCur = kRight;
    ppu->extraTopCur = kTop;
    ppu->extraBottomCur = kBottom;
    s_request = QvPpuScanoutRequest{};
    s_request.struct_size = sizeof s_request;
    for (DmaChannel &c : s_machine->dma->channel) c.hdmaActive = false;
}

// Eight channels, each table a run of one-line entries (count 0x81, then four bytes) for every line.
void arm_hdma() {
    for (unsigned n = 0; n < 8; ++n) {
        uint8 *table = &g_ram[kHdmaTables + n * 0x400];
        for (int line = 0; line < kHdmaLines; ++line) {
            table[line * 5] = 0x81;
            for (int i = 1; i <= 4; ++i) table[line * 5 + i] = (uint8)(line * 7 + n * 3 + i);
        }
        table[kHdmaLines * 5] = 0x00;
        DmaChannel &c = s_machine->dma->channel[n];
        c.mode = 4;
        c.indirect = false;
        c.bAdr = (uint8)(0x10 + 4 * n);
        c.aBank = 0x7E;
        c.aAdr = (uint16)(kHdmaTables + n * 0x400);
        c.hdmaActive = true;
    }
}

// The renderer's calls of one frame, in the scanout's order, without anything around them.
void direct_frame() {
    Ppu *ppu = s_machine->ppu;
    for (int line = 0; line < 225; ++line) {
        ppu_runLine(ppu, line);
        if (line == 0)
            for (int margin = 1 - ppu->extraTopCur; margin <= 0; ++margin) ppu_runMarginLine(ppu, margin);
    }
    for (int j = 0; j < ppu->extraBottomCur; ++j) ppu_runMarginLine(ppu, 225 + j);
}

void BM_Baseline_DirectRendererLoop(benchmark::State &state) {
    prepare();
    measure_without_allocation(state, 1, direct_frame);
}
BENCHMARK(BM_Baseline_DirectRendererLoop);

void BM_Scanout_Frame(benchmark::State &state) {
    prepare();
    QvRunnerPpuScanoutProvider scanout = g_minihost.scanout_provider;
    if (scanout == nullptr) return state.SkipWithError("no scanout provider");
    QvResult result = QV_RESULT_OK;
    measure_without_allocation(state, 1,
                               [&] { result = scanout(s_machine, &s_request, nullptr, &s_result); });
    // A refused frame returns at once, which would have been timed as a very fast one.
    if (result != QV_RESULT_OK) state.SkipWithError("the scanout refused the frame");
}
BENCHMARK(BM_Scanout_Frame);

void BM_Baseline_RegisterWriteLoop(benchmark::State &state) {
    prepare();
    arm_hdma();
    Ppu *ppu = s_machine->ppu;
    measure_without_allocation(state, kHdmaBytes, [&] {
        for (int line = 0; line < kHdmaLines; ++line)
            for (unsigned n = 0; n < 8; ++n) {
                const uint8 *entry = &g_ram[kHdmaTables + n * 0x400 + line * 5 + 1];
                for (int i = 0; i < 4; ++i) ppu_write(ppu, (uint8)(0x10 + 4 * n + i), entry[i]);
            }
    });
}
BENCHMARK(BM_Baseline_RegisterWriteLoop);

void BM_Hdma_FramePerByte(benchmark::State &state) {
    prepare();
    arm_hdma();
    PpuScanoutHdma channels[kScanoutHdmaChannels];
    bool running = true;
    measure_without_allocation(state, kHdmaBytes, [&] {
        running = scanout_start_hdma(s_machine, 0, channels);
        for (int line = 0; line < kHdmaLines; ++line) scanout_hdma_line(s_machine, channels);
    });
    if (!running) state.SkipWithError("no HDMA channel ran");
}
BENCHMARK(BM_Hdma_FramePerByte);

// The digest's own bytes: its description, then the picture's rows one after another.
std::vector<uint8> contiguous_digest_input() {
    const Ppu *ppu = s_machine->ppu;
    const uint32 width = kLeft + 256u + kRight, height = kTop + kBottom + 224u;
    const size_t x = PpuSurfaceApron(ppu, kPitch) + kSide - kLeft;
    std::vector<uint8> bytes(26 + 4 + 8 + 4 + 4 + 4 + 8, 0);
    const uint8 *surface = reinterpret_cast<const uint8 *>(s_surface.data());
    for (uint32 r = 0; r < height; ++r) {
        const uint8 *row = surface + (size_t)r * kPitch + 4 * x;
        bytes.insert(bytes.end(), row, row + 4 * width);
    }
    return bytes;
}

void BM_Baseline_Sha256Compute(benchmark::State &state) {
    prepare();
    direct_frame();
    const std::vector<uint8> bytes = contiguous_digest_input();
    uint8 digest[32];
    measure_without_allocation(state, (int64_t)bytes.size(), [&] {
        sha256_compute(bytes.data(), bytes.size(), digest);
        benchmark::DoNotOptimize(digest);
    });
    state.SetBytesProcessed(state.iterations() * (int64_t)bytes.size());
}
BENCHMARK(BM_Baseline_Sha256Compute);

void BM_PresentationDigest(benchmark::State &state) {
    prepare();
    direct_frame();
    const int64_t size = (int64_t)contiguous_digest_input().size();
    QvPpuPresentationDigest digest;
    bool captured = true;
    measure_without_allocation(state, size, [&] {
        captured = capture_presentation_digest(s_machine, &digest);
        benchmark::DoNotOptimize(digest);
    });
    if (!captured) state.SkipWithError("the picture did not fit the surface");
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_PresentationDigest);

}  // namespace

int main(int argc, char **argv) {
    return run_benchmarks_with_ratios(argc, argv,
                                      {{"BM_Scanout_Frame", "BM_Baseline_DirectRendererLoop", "<= 1.05"},
                                       {"BM_Hdma_FramePerByte", "BM_Baseline_RegisterWriteLoop", "<= 1.5"},
                                       {"BM_PresentationDigest", "BM_Baseline_Sha256Compute", "<= 1.05"}});
}
