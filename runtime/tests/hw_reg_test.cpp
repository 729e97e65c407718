/*
 * Internal-register writes and reads pass straight through to the minimal host's machine register
 * calls, carrying g_snes as the machine, and the pass-through adds nothing to the CPU cycle
 * estimate.
 */
#include "bus_fixture.h"

TEST_F(BusTest, InternalRegisterPassThroughHandsOverTheMachineNullIncluded) {
    g_minihost.register_answer[0x4210] = 0xC2;
    for (bool with_machine : {false, true}) {
        SCOPED_TRACE(with_machine);
        if (with_machine) use_cartridge(QV_CART_MAPPING_LOROM, 0);
        recomp_write_internal_reg(0x4200, 0x81);
        EXPECT_EQ(last_register_call().kind, MinihostCall::MachineWriteReg);
        EXPECT_EQ(last_register_call().machine, g_snes);
        EXPECT_EQ(last_register_call().address, 0x4200);
        EXPECT_EQ(last_register_call().value, 0x81);
        // The value read comes from the register_answer set at the top.
        EXPECT_EQ(recomp_read_internal_reg(0x4210), 0xC2);
        EXPECT_EQ(last_register_call().kind, MinihostCall::MachineReadReg);
        EXPECT_EQ(last_register_call().machine, g_snes);
        EXPECT_EQ(last_register_call().address, 0x4210);
    }
    // The pass-through does not pace.
    EXPECT_EQ(g_main_cpu_cycles_estimate, 0u);
}
