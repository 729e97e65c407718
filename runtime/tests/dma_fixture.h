// A machine from the minimal host with the runtime's DMA unit, and helpers that program a channel through
// its registers and read back what reached the B bus.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "minihost.h"
#include "snes/dma.h"
#include "snes/snes.h"

class DmaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        minihost_reset();
        machine = snes_init(g_ram);
        ASSERT_NE(machine, nullptr);
        dma = machine->dma;
        ASSERT_NE(dma, nullptr);
    }

    void TearDown() override {
        g_dma_start_trace_hook = nullptr;
        snes_free(machine);
    }

    // Programs channel `ch` through $43x0-$43x6 as a game would.
    void program(unsigned ch, uint8 control, uint8 b_address, uint32 a_address24, uint16 size) {
        const uint16 base = (uint16)(0x4300 | ch << 4);
        dma_write(dma, base + 0, control);
        dma_write(dma, base + 1, b_address);
        dma_write(dma, base + 2, (uint8)a_address24);
        dma_write(dma, base + 3, (uint8)(a_address24 >> 8));
        dma_write(dma, base + 4, (uint8)(a_address24 >> 16));
        dma_write(dma, base + 5, (uint8)size);
        dma_write(dma, base + 6, (uint8)(size >> 8));
    }

    // The B-bus registers written since the reset, in order (only the newest log entries are kept).
    std::vector<uint8> b_bus_writes() const {
        std::vector<uint8> out;
        const uint64 count = g_minihost.register_call_count;
        for (uint64 i = count > kMinihostLogCapacity ? count - kMinihostLogCapacity : 0; i < count; ++i)
            if (minihost_register_call(i).kind == MinihostCall::WriteBBus)
                out.push_back((uint8)minihost_register_call(i).address);
        return out;
    }

    Snes *machine = nullptr;
    Dma *dma = nullptr;
};
