// A machine from the minimal host with the runtime's PPU services bound, widescreen surfaces bound to its
// PPU, and helpers that run a scanout through the installed provider and read back what the stand-in
// renderer was asked to do.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "minihost.h"
#include "ppu_call_log.h"
#include "quorvelind/runner/api.h"
#include "quorvelind/runner/ppu.h"
#include "snes/snes.h"

class PpuTest : public ::testing::Test {
  public:
    // 640 pixels a row, room for 352 rows: every margin combination up to 64 + 64 on a 64-pixel side.
    static constexpr uint32 kPitch = 2560;
    static constexpr uint32 kRows = 352;

    void SetUp() override {
        minihost_reset();
        machine = snes_init(g_ram);
        ASSERT_NE(machine, nullptr);
        ppu = machine->ppu;
        qv_runner_bind_ppu_services(machine, true);
        main_surface.assign(kPitch / 4 * kRows, 0);
        authentic_surface.assign(256 * 224, 0);
        bind_surfaces(kPitch, kRows);
        ppu->extraLeftRight = 64;
        request = {};
        request.struct_size = sizeof request;
        result = {};
    }

    void TearDown() override {
        qv_runner_bind_ppu_services(machine, false);
        snes_free(machine);
    }

    void bind_surfaces(uint32 pitch, uint32 rows) {
        ppu->renderBuffer = reinterpret_cast<uint8 *>(main_surface.data());
        ppu->renderPitch = pitch;
        ppu->renderHeight = rows;
        ppu->authenticRenderBuffer = reinterpret_cast<uint8 *>(authentic_surface.data());
        ppu->authenticRenderPitch = 256 * 4;
        ppu->authenticRenderHeight = 224;
    }

    void margins(uint8 left, uint8 right, uint8 top, uint8 bottom) {
        ppu->extraLeftCur = left;
        ppu->extraRightCur = right;
        ppu->extraTopCur = top;
        ppu->extraBottomCur = bottom;
    }

    // Through the provider the binding installed, as the runner core calls it.
    QvResult scanout(const QvPpuBackgroundViewRequest *view = nullptr) {
        return g_minihost.scanout_provider(machine, &request, view, &result);
    }

    // The renderer back in its reset state: registers that HDMA wrote in an earlier frame feed no pixel.
    void clear_renderer_registers() {
        MinihostPpuUnit &unit = minihost_ppu_unit(ppu);
        memset(unit.registers, 0, sizeof unit.registers);
        unit.register_mix = 0;
    }

    // The renderer calls since the reset, optionally only those of one kind, oldest first (the log keeps
    // the newest kMinihostPpuLogCapacity).
    static std::vector<MinihostPpuCallRecord> ppu_calls() { return minihost_ppu_calls_made(); }
    static std::vector<MinihostPpuCallRecord> ppu_calls(MinihostPpuCall kind) {
        return minihost_ppu_calls_made(kind);
    }
    static uint64 calls_of(MinihostPpuCall kind) { return g_minihost.ppu.calls[(int)kind]; }

    Snes *machine = nullptr;
    Ppu *ppu = nullptr;
    std::vector<uint32> main_surface;
    std::vector<uint32> authentic_surface;
    QvPpuScanoutRequest request{};
    QvPpuScanoutResult result{};
};
