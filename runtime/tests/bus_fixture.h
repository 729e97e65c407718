// A clean bus for each test: the minimal host reset, a fresh register file on g_ram, and optionally a machine
// with a cartridge mapping and cartridge RAM of a chosen size.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "core/bus_internal.h"
#include "minihost.h"
#include "quorvelind/game/cpu.h"
#include "quorvelind/game/runtime.h"
#include "snes/snes.h"

class BusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        minihost_reset();
        g_snes = nullptr;
        g_snes_cpu = nullptr;
        quorvelind::bus_cartridge_ram_changed();
        cpu_state_init(&cpu, g_ram);
        for (uint32 i = 0; i < sizeof(g_ram); ++i) g_ram[i] = (uint8)(i * 7 + (i >> 8) * 13 + (i >> 16));
    }

    void TearDown() override {
        snes_free(g_snes);
        g_snes = nullptr;
        g_snes_cpu = nullptr;
        g_sram = nullptr;
        g_sram_size = 0;
        quorvelind::bus_cartridge_ram_changed();
    }

    // A machine whose cartridge has the mapping, and cartridge RAM of `size` bytes published as machine
    // start-up publishes it.
    void use_cartridge(QvCartMapping mapping, int32 size) {
        g_snes = snes_init(g_ram);
        ASSERT_NE(g_snes, nullptr);
        g_snes_cpu = g_snes->cpu;
        g_snes->cart->type = (uint8)mapping;
        use_cartridge_ram(size);
    }

    // Cartridge RAM without a machine (between machines, or before start-up).
    void use_cartridge_ram(int32 size) {
        sram.assign(size > 0 ? (size_t)size : 1, 0);
        for (size_t i = 0; i < sram.size(); ++i) sram[i] = (uint8)(0xA0 ^ (i * 3) ^ (i >> 8));
        g_sram = sram.data();
        g_sram_size = size;
        quorvelind::bus_cartridge_ram_changed();
    }

    // The four cases the bus tells apart when it reaches cartridge RAM, each with RAM of `size` bytes,
    // from a clean start.
    enum Machine { LoRom, HiRom, RomLess, NoMachine };
    void use_machine(Machine machine, int32 size) {
        TearDown();
        if (machine == NoMachine) {
            use_cartridge_ram(size);
            return;
        }
        use_cartridge(machine == LoRom   ? QV_CART_MAPPING_LOROM
                      : machine == HiRom ? QV_CART_MAPPING_HIROM
                                         : QV_CART_MAPPING_NONE,
                      size);
    }

    uint64 register_calls() const { return g_minihost.register_call_count; }
    const MinihostRegisterCall &last_register_call() const {
        return minihost_register_call(g_minihost.register_call_count - 1);
    }

    CpuState cpu;
    std::vector<uint8> sram;
};
