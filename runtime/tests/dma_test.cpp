// The DMA unit: its register file, the byte transfer with the B-bus patterns, the two ways of running a
// transfer, the start of DMA and HDMA, and the events and trace slot around them.
#include <string.h>

#include <vector>

#include "dma_fixture.h"
#include "quorvelind/runner/events.h"

namespace {

constexpr uint8 kAToB = 0x00;  // control byte: mode 0, A address counting up, A bus to B bus
// Control bits as these tests use them: 0x08 keeps the A address fixed, 0x10 counts it down, and
// 0x80 moves bytes from the B bus to the A bus. 0x40 (indirect) and 0x20 (unused bit) appear
// inline, and the low three bits are the mode.
constexpr uint8 kFixed = 0x08;
constexpr uint8 kDecrement = 0x10;
constexpr uint8 kFromB = 0x80;

const MinihostEvent &event_at(uint64 index) {
    return minihost_event(index);
}

TEST_F(DmaTest, PowerOnValuesReadBackThroughTheRegisterFile) {
    // At power-on, registers 0 to B read 0xFF; register 0 packs mode 7 with every control bit set.
    // C to E read 0, and F reads the same as B.
    const uint8 expected[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF};
    for (unsigned reg = 0; reg < 16; ++reg)
        EXPECT_EQ(dma_read(dma, (uint16)(0x4330 | reg)), expected[reg]) << reg;
    const DmaChannel &c = dma->channel[3];
    EXPECT_EQ(c.mode, 7);
    EXPECT_TRUE(c.fixed && c.decrement && c.indirect && c.fromB && c.unusedBit);
    EXPECT_FALSE(c.dmaActive || c.hdmaActive || c.doTransfer || c.terminated);
    EXPECT_EQ(c.offIndex, 0);
    EXPECT_EQ(dma->dmaTimer, 0u);
    EXPECT_FALSE(dma->dmaBusy);
    EXPECT_EQ(dma->snes, machine);
}

// Channel 5 is written register by register through $4350-$435E, and its fields are then checked.
// Size 0x0200 is built from register 5 as the low byte and register 6 as the high byte.
TEST_F(DmaTest, EachRegisterStoresItsByteAndTheThreeUnusedOnesReadZero) {
    struct Case {
        uint8 reg, written, read_back;
    };
    const Case cases[] = {{0x0, 0xA9, 0xA9}, {0x1, 0x18, 0x18}, {0x2, 0x34, 0x34}, {0x3, 0x12, 0x12},
                          {0x4, 0x7E, 0x7E}, {0x5, 0x00, 0x00}, {0x6, 0x02, 0x02}, {0x7, 0x56, 0x56},
                          {0x8, 0xBC, 0xBC}, {0x9, 0x9A, 0x9A}, {0xA, 0x11, 0x11}, {0xB, 0x22, 0x22},
                          {0xC, 0x33, 0x00}, {0xD, 0x44, 0x00}, {0xE, 0x55, 0x00}};
    for (const Case &c : cases) {
        dma_write(dma, (uint16)(0x4350 | c.reg), c.written);
        EXPECT_EQ(dma_read(dma, (uint16)(0x4350 | c.reg)), c.read_back) << (int)c.reg;
    }
    const DmaChannel &c = dma->channel[5];
    EXPECT_EQ(c.mode, 1);  // 0xA9: from B, unused bit, fixed, mode 1
    EXPECT_TRUE(c.fromB && c.unusedBit && c.fixed);
    EXPECT_FALSE(c.indirect || c.decrement);
    EXPECT_EQ(c.bAdr, 0x18);
    EXPECT_EQ(c.aAdr, 0x1234);
    EXPECT_EQ(c.aBank, 0x7E);
    EXPECT_EQ(c.size, 0x0200);
    EXPECT_EQ(c.indBank, 0x56);
    EXPECT_EQ(c.tableAdr, 0x9ABC);
    EXPECT_EQ(c.repCount, 0x11);
    dma_write(dma, 0x435F, 0x66);  // $43xF is the same byte as $43xB
    EXPECT_EQ(dma_read(dma, 0x435B), 0x66);
    EXPECT_EQ(dma_read(dma, 0x4345), 0xFF) << "a neighbouring channel keeps its values";
}

// None of the first three accesses builds an event; for the third, only the register-access bit is
// clear.
TEST_F(DmaTest, RegisterAccessEventsAreBuiltOnlyWhenTheirBitIsSet) {
    dma_write(dma, 0x4301, 0x18);
    dma_read(dma, 0x4301);
    g_qv_runner_event_mask = ~QV_EVENT_MASK_REGISTER_ACCESS;
    dma_read(dma, 0x4301);
    EXPECT_EQ(g_minihost.event_count, 0u);

    g_qv_runner_event_mask = QV_EVENT_MASK_REGISTER_ACCESS;
    dma_write(dma, 0x43F2, 0x9A);  // the address as passed, though only its low byte selects the register
    // 0x7C is channel 7's register C, one of the unused ones, so the read returns 0 and the event
    // carries 0.
    EXPECT_EQ(dma_read(dma, 0x437C), 0);
    ASSERT_EQ(g_minihost.event_count, 2u);
    const QvRunnerEvent &w = event_at(0).event;
    EXPECT_EQ(event_at(0).machine, machine);
    EXPECT_EQ(w.type, (QvEventType)QV_EVENT_REGISTER_WRITE);
    EXPECT_EQ(w.address, 0x43F2u);
    EXPECT_EQ(w.value, 0x9Au);
    EXPECT_EQ(w.width_bytes, 1u);
    const QvRunnerEvent &r = event_at(1).event;
    EXPECT_EQ(r.type, (QvEventType)QV_EVENT_REGISTER_READ);
    EXPECT_EQ(r.address, 0x437Cu);
    EXPECT_EQ(r.value, 0u);
    // 0xF2 landed on channel 7's register 2: the power-on 0xFFFF with its low byte replaced by
    // 0x9A.
    EXPECT_EQ(dma->channel[7].aAdr, 0xFF9A);

    // A null unit reads 0 and writes nothing.
    EXPECT_EQ(dma_read(nullptr, 0x4300), 0);
    dma_write(nullptr, 0x4300, 1);
    EXPECT_EQ(g_minihost.event_count, 2u) << "a missing unit reports nothing";
}

// Mode 1 sends four bytes from 7E:0000 to $2118 and $2119 in turn.
TEST_F(DmaTest, ModeOneAlternatesTwoRegistersAtEightCyclesAByte) {
    const uint8 data[4] = {0x10, 0x20, 0x30, 0x40};
    memcpy(&minihost_a_bus[0x7E0000], data, sizeof data);
    program(0, kAToB | 1, 0x18, 0x7E0000, 4);
    dma_startDma(dma, 0x01, false);

    // A step counts as two cycles: 8 steps of set-up, four steps for each of the four bytes, four
    // for the channel's end and one that finds nothing left make 29.
    int steps = 0;
    while (steps < 8) steps += dma_cycle(dma);
    EXPECT_EQ(g_minihost.register_call_count, 0u) << "sixteen cycles of set-up before the first byte";
    while (dma_cycle(dma)) ++steps;
    EXPECT_EQ(steps, 29);
    EXPECT_FALSE(dma_cycle(dma));

    EXPECT_EQ(b_bus_writes(), (std::vector<uint8>{0x18, 0x19, 0x18, 0x19}));
    // The first four logged calls carry the bytes in A-bus order.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(minihost_register_call(i).value, data[i]);
    const DmaChannel &c = dma->channel[0];
    // The A address went up by one per byte, from 0 to 4. The bank is untouched, and the count and
    // pattern position are back at zero.
    EXPECT_EQ(c.aAdr, 4);
    EXPECT_EQ(c.aBank, 0x7E);
    EXPECT_EQ(c.size, 0);
    EXPECT_EQ(c.offIndex, 0);
    EXPECT_FALSE(c.dmaActive);
    EXPECT_FALSE(dma->dmaBusy);
    EXPECT_EQ(dma->dmaTimer, 0u);
}

TEST_F(DmaTest, EachModeWalksItsRegisterPatternAndWrapsTheRegisterByte) {
    // Expected B registers for six bytes starting at 0xFE. Modes 2 and 6 repeat mode 0, 5 repeats
    // 1 and 7 repeats 3. Mode 4 steps through 0xFE, 0xFF, 0x00, 0x01 as the register byte wraps,
    // then the pattern restarts.
    const std::vector<uint8> expected[8] = {
        {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE}, {0xFE, 0xFF, 0xFE, 0xFF, 0xFE, 0xFF},
        {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE}, {0xFE, 0xFE, 0xFF, 0xFF, 0xFE, 0xFE},
        {0xFE, 0xFF, 0x00, 0x01, 0xFE, 0xFF}, {0xFE, 0xFF, 0xFE, 0xFF, 0xFE, 0xFF},
        {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE}, {0xFE, 0xFE, 0xFF, 0xFF, 0xFE, 0xFE},
    };
    for (uint8 mode = 0; mode < 8; ++mode) {
        // Clears the log so b_bus_writes sees only this mode's transfer.
        minihost_reset();
        program(0, kAToB | mode, 0xFE, 0x000000, 6);
        dma_startDma(dma, 0x01, false);
        dma_run_to_idle(dma);
        EXPECT_EQ(b_bus_writes(), expected[mode]) << "mode " << (int)mode;
        EXPECT_EQ(dma->channel[0].offIndex, 0) << "a finished channel starts its next pattern afresh";
    }
}

// Mode 1 reads $2140/$2141 into bank 0x12, counting down from 0x0001. The third byte goes to
// 0xFFFF in the same bank once the address wraps, which leaves aAdr at 0xFFFE.
TEST_F(DmaTest, BToATransfersCountDownAndWrapWithinTheBank) {
    g_minihost.register_answer[0x2140] = 0xA1;
    g_minihost.register_answer[0x2141] = 0xB2;
    program(0, kFromB | kDecrement | 1, 0x40, 0x120001, 3);
    dma_startDma(dma, 0x01, false);
    dma_run_to_idle(dma);
    EXPECT_EQ(minihost_a_bus[0x120001], 0xA1);
    EXPECT_EQ(minihost_a_bus[0x120000], 0xB2);
    EXPECT_EQ(minihost_a_bus[0x12FFFF], 0xA1);
    EXPECT_EQ(minihost_a_bus[0x11FFFF], 0x00) << "the bank never changes";
    EXPECT_EQ(dma->channel[0].aAdr, 0xFFFE);
    EXPECT_EQ(dma->channel[0].aBank, 0x12);
    EXPECT_EQ(minihost_register_call(0).kind, MinihostCall::ReadBBus);
    // The logged address is the B-address byte 0x41, not $2141.
    EXPECT_EQ(minihost_register_call(1).address, 0x41);
}

// With a fixed A address, channel 2 sends the byte at 7F:8000 three times. The 0x99 next to it is
// never read, and aAdr stays 0x8000.
TEST_F(DmaTest, AFixedAddressMovesTheSameByteEveryTime) {
    minihost_a_bus[0x7F8000] = 0x5A;
    minihost_a_bus[0x7F8001] = 0x99;
    program(2, kAToB | kFixed, 0x22, 0x7F8000, 3);
    dma_startDma(dma, 0x04, false);
    dma_run_to_idle(dma);
    EXPECT_EQ(g_minihost.register_call_count, 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(minihost_register_call(i).value, 0x5A);
    EXPECT_EQ(dma->channel[2].aAdr, 0x8000);
}

// What a channel leaves behind and what reached the B bus, to compare the two ways of running it.
struct Outcome {
    // The register calls in order, then the channel's A address, count, pattern position and DMA
    // flag after the run.
    std::vector<MinihostRegisterCall> calls;
    uint16 aAdr, size;
    uint8 offIndex;
    bool active;
};

// Each case runs channel 3 twice from the same programming, once by single steps and once by
// dma_run_to_idle. Every register call and the final address are then compared.
TEST_F(DmaTest, RunToIdleMovesTheSameBytesAsTimedSteps) {
    struct Case {
        uint8 control;
        uint16 a_address;
        uint16 size;
        uint8 start_position;
    };
    // The cases mix modes, fixed and decrementing addresses, both directions, addresses at either
    // edge of the bank and non-zero starting pattern positions.
    const Case cases[] = {
        {kAToB | 4, 0x0002, 9, 0},          {kAToB | kDecrement | 1, 0x0001, 5, 0},
        {kAToB | kFixed | 3, 0x8000, 6, 2}, {kAToB | kFixed | kDecrement | 0, 0xFFFF, 3, 0},
        {kFromB | 5, 0xFFFE, 7, 1},         {kFromB | kDecrement | 7, 0x0000, 4, 3},
    };
    // Fills bank 0x3F with bytes that vary with the address and gives $2130-$2137 distinct
    // answers, so a byte taken from the wrong place would show.
    for (uint32 i = 0; i < 0x10000; ++i) minihost_a_bus[0x3F0000 | i] = (uint8)(i * 13 + (i >> 8));
    for (int i = 0; i < 8; ++i) g_minihost.register_answer[0x2100 | (0x30 + i)] = (uint8)(0xC0 + i);
    for (const Case &c : cases) {
        Outcome outcome[2];
        for (int run = 0; run < 2; ++run) {
            // Resetting the count makes each run's calls start at log index 0.
            g_minihost.register_call_count = 0;
            program(3, c.control, 0x30, 0x3F0000 | c.a_address, c.size);
            // No register sets the pattern position, so it is written into the channel after
            // programming.
            dma->channel[3].offIndex = c.start_position;
            dma_startDma(dma, 0x08, false);
            if (run == 0)
                while (dma_cycle(dma)) {
                }
            else
                dma_run_to_idle(dma);
            std::vector<MinihostRegisterCall> calls;
            for (uint64 k = 0; k < g_minihost.register_call_count; ++k)
                calls.push_back(minihost_register_call(k));
            const DmaChannel &ch = dma->channel[3];
            outcome[run] = {calls, ch.aAdr, ch.size, ch.offIndex, ch.dmaActive};
        }
        ASSERT_EQ(outcome[0].calls.size(), c.size) << (int)c.control;
        ASSERT_EQ(outcome[1].calls.size(), c.size) << (int)c.control;
        for (size_t k = 0; k < c.size; ++k) {
            EXPECT_EQ(outcome[1].calls[k].kind, outcome[0].calls[k].kind);
            EXPECT_EQ(outcome[1].calls[k].address, outcome[0].calls[k].address)
                << (int)c.control << " byte " << k;
            EXPECT_EQ(outcome[1].calls[k].value, outcome[0].calls[k].value)
                << (int)c.control << " byte " << k;
        }
        EXPECT_EQ(outcome[1].aAdr, outcome[0].aAdr) << (int)c.control;
        // Run to idle must also leave the pattern position and the count at zero.
        EXPECT_EQ(outcome[1].offIndex, 0);
        EXPECT_EQ(outcome[1].size, 0);
        EXPECT_FALSE(outcome[0].active || outcome[1].active);
    }
}

// A count of 0 means 0x10000 bytes. The start event reports that, all 0x10000 bytes reach the B
// bus, and the A address goes once around from 0x4000 back to 0x4000.
TEST_F(DmaTest, SizeZeroMovesSixtyFourKibibytesAndTheStartEventSaysSo) {
    g_qv_runner_event_mask = QV_EVENT_MASK_DMA_BEGIN;
    program(1, kAToB, 0x18, 0x7E4000, 0);
    dma_startDma(dma, 0x02, false);
    ASSERT_EQ(g_minihost.event_count, 1u);
    EXPECT_EQ(event_at(0).event.dma_transfer_bytes, 0x10000u);
    dma_run_to_idle(dma);
    EXPECT_EQ(g_minihost.register_call_count, 0x10000u);
    EXPECT_EQ(dma->channel[1].aAdr, 0x4000) << "the address went once around its 16 bits";
    EXPECT_EQ(dma->channel[1].size, 0);
    EXPECT_FALSE(dma->channel[1].dmaActive);
}

TEST_F(DmaTest, StartEventsDescribeEachStartedChannelOnlyWhenWanted) {
    machine->abiFrameCounter = 77;
    // Channel 1 gets from B, fixed, indirect and mode 3, and channel 6 gets decrement and mode 4.
    // Register 7 of each channel then sets its indirect bank.
    program(1, kFromB | kFixed | 0x40 | 3, 0x18, 0x7E1234, 0x0200);
    program(6, kDecrement | 4, 0x22, 0x01ABCD, 0x0010);
    dma_write(dma, 0x4317, 0x56);
    dma_write(dma, 0x4367, 0x78);
    g_qv_runner_event_mask = ~QV_EVENT_MASK_DMA_BEGIN;
    // Mask 0x42 names channels 1 and 6. With the DMA-begin bit clear, no event is built.
    dma_startDma(dma, 0x42, false);
    EXPECT_EQ(g_minihost.event_count, 0u);

    g_qv_runner_event_mask = QV_EVENT_MASK_DMA_BEGIN;
    dma_startDma(dma, 0x42, false);
    ASSERT_EQ(g_minihost.event_count, 2u);
    const QvRunnerEvent &a = event_at(0).event;
    EXPECT_EQ(event_at(0).mask_bit, QV_EVENT_MASK_DMA_BEGIN);
    EXPECT_EQ(event_at(0).machine, machine);
    EXPECT_EQ(a.type, (QvEventType)QV_EVENT_DMA_BEGIN);
    EXPECT_EQ(a.struct_size, 0u);
    EXPECT_EQ(a.serial, 0u);
    EXPECT_EQ(a.frame_counter, 77u);
    EXPECT_EQ(a.flags, 0x02u | 0x04u | 0x10u);  // from B, fixed, indirect
    EXPECT_EQ(a.address, 0x7E1234u);
    EXPECT_EQ(a.dma_a_address24, 0x7E1234u);
    EXPECT_EQ(a.dma_channel, 1);
    EXPECT_EQ(a.dma_mode, 3);
    EXPECT_EQ(a.dma_b_address, 0x18);
    EXPECT_EQ(a.dma_indirect_bank, 0x56);
    EXPECT_STREQ(a.label, "dma");
    EXPECT_EQ(a.dma_transfer_bytes, 0x200u);
    // A DMA start reports no table address.
    EXPECT_EQ(a.dma_table_address, 0u);
    const QvRunnerEvent &b = event_at(1).event;
    EXPECT_EQ(b.dma_channel, 6);
    EXPECT_EQ(b.flags, 0x08u);  // decrement
    EXPECT_EQ(b.dma_transfer_bytes, 0x10u);

    // An HDMA start of channel 6 reports flag 0x01 along with its decrement bit, and no byte
    // count. It gives the 16-bit A address 0xABCD as the table address, plus its indirect bank.
    dma_startDma(dma, 0x40, true);
    ASSERT_EQ(g_minihost.event_count, 3u);
    const QvRunnerEvent &h = event_at(2).event;
    EXPECT_STREQ(h.label, "hdma");
    EXPECT_EQ(h.flags, 0x01u | 0x08u);
    EXPECT_EQ(h.dma_transfer_bytes, 0u);
    EXPECT_EQ(h.dma_table_address, 0xABCD);
    EXPECT_EQ(h.dma_indirect_bank, 0x78);

    // Fields that the DMA event does not use stay zero, reserved bytes included.
    QvRunnerEvent zero{};
    EXPECT_EQ(memcmp(zero.reserved8, h.reserved8, sizeof zero.reserved8), 0);
    EXPECT_EQ(h.cpu_flags | h.pc24 | h.source_pc24 | h.value | h.width_bytes | h.interrupt_kind, 0u);
}

// Records every call of the trace slot, with the channel pointer it was given.
std::vector<std::pair<unsigned, const DmaChannel *>> s_traced;
void trace(unsigned index, const DmaChannel *channel) {
    s_traced.emplace_back(index, channel);
}

// With the slot set, mask 0x05 reports channels 0 and 2, with pointers into the unit's own channel
// array. The HDMA start and the empty mask report nothing.
TEST_F(DmaTest, TheTraceSlotSeesEachChannelStartedAsDmaOnly) {
    s_traced.clear();
    dma_startDma(dma, 0x05, false);  // an empty slot is simply skipped
    g_dma_start_trace_hook = trace;
    dma_startDma(dma, 0x05, false);
    dma_startDma(dma, 0xFF, true);
    dma_startDma(dma, 0x00, false);
    ASSERT_EQ(s_traced.size(), 2u);
    EXPECT_EQ(s_traced[0], std::make_pair(0u, (const DmaChannel *)&dma->channel[0]));
    EXPECT_EQ(s_traced[1], std::make_pair(2u, (const DmaChannel *)&dma->channel[2]));
}

// Starting DMA with no channel named clears every channel's DMA flag, the busy flag and the timer,
// so the next step finds nothing to do.
TEST_F(DmaTest, AnEmptyMaskStopsEveryChannelAndLeavesTheUnitIdle) {
    for (DmaChannel &c : dma->channel) c.dmaActive = true;
    dma_startDma(dma, 0x00, false);
    for (const DmaChannel &c : dma->channel) EXPECT_FALSE(c.dmaActive);
    EXPECT_FALSE(dma->dmaBusy);
    EXPECT_EQ(dma->dmaTimer, 0u);
    EXPECT_FALSE(dma_cycle(dma));
}

// Mask 0x81 sets HDMA on channels 0 and 7 and clears it on channel 3, so the mask replaces the
// flags. DMA flags, the busy flag and the timer are left alone.
TEST_F(DmaTest, AnHdmaStartSetsOnlyTheHdmaFlags) {
    dma->channel[0].dmaActive = true;
    dma->channel[3].hdmaActive = true;
    dma->dmaBusy = true;
    dma->dmaTimer = 10;
    dma_startDma(dma, 0x81, true);
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(dma->channel[i].hdmaActive, i == 0 || i == 7) << i;
    EXPECT_TRUE(dma->channel[0].dmaActive);
    EXPECT_TRUE(dma->dmaBusy);
    EXPECT_EQ(dma->dmaTimer, 10u);
}

// Channel 2 is programmed first, but channel 0 runs first: its two 0x18 writes come before channel
// 2's three 0x22 writes.
TEST_F(DmaTest, RunToIdleFinishesChannelsInOrderAndLeavesTheTimerAtZero) {
    program(2, kAToB, 0x22, 0x000000, 3);
    program(0, kAToB, 0x18, 0x000000, 2);
    dma_startDma(dma, 0x05, false);
    dma_run_to_idle(dma);
    EXPECT_EQ(b_bus_writes(), (std::vector<uint8>{0x18, 0x18, 0x22, 0x22, 0x22}));
    EXPECT_EQ(dma->dmaTimer, 0u);
    EXPECT_FALSE(dma->dmaBusy);
    EXPECT_FALSE(dma->channel[0].dmaActive || dma->channel[2].dmaActive);
    dma_run_to_idle(dma);  // idle: nothing more
    EXPECT_EQ(g_minihost.register_call_count, 5u);
}

// Channel 0 reads $2180 and stores the answer 0x00 at 00:420B. That first byte clears the start
// register and stops both channels after a single B-bus read. Channel 0 is left with 2 of its 3
// bytes, and channel 1 never moves any.
TEST_F(DmaTest, AByteThatClearsTheStartRegisterEndsRunToIdleEarly) {
    g_minihost.register_answer[0x2180] = 0x00;
    program(0, kFromB | kFixed, 0x80, 0x00420B, 3);  // each byte lands on the start register
    program(1, kAToB, 0x18, 0x7E0000, 4);
    dma_startDma(dma, 0x03, false);
    dma_run_to_idle(dma);
    EXPECT_EQ(g_minihost.register_call_count, 1u);
    EXPECT_EQ(dma->channel[0].size, 2);
    EXPECT_FALSE(dma->channel[1].dmaActive) << "the empty mask stopped it";
    EXPECT_EQ(dma->channel[1].size, 4);
    EXPECT_FALSE(dma->dmaBusy);
    EXPECT_EQ(dma->dmaTimer, 0u);
}

// The byte 0x02 read from $2180 lands on the start register through bank 0x80 and starts channel
// 1, whose two 0x18 writes follow. The second start event names channel 1.
TEST_F(DmaTest, AByteWrittenToTheStartRegisterStartsTheChannelsItNames) {
    g_qv_runner_event_mask = QV_EVENT_MASK_DMA_BEGIN;
    g_minihost.register_answer[0x2180] = 0x02;
    program(0, kFromB | kFixed, 0x80, 0x80420B, 1);  // a mirror of the system bank
    program(1, kAToB, 0x18, 0x7E0000, 2);
    dma_startDma(dma, 0x01, false);
    int steps = 0;
    while (dma_cycle(dma)) ++steps;
    // Set-up (16 cycles); channel 0's byte (2 + 6) with the restart's set-up (16) and its end (8);
    // channel 1's two bytes (8 each) and its end (8); the step that finds nothing left.
    EXPECT_EQ(steps, 8 + (1 + 15) + (1 + 3) + (1 + 7) + 1);
    EXPECT_EQ(b_bus_writes(), (std::vector<uint8>{0x18, 0x18}));
    EXPECT_EQ(g_minihost.event_count, 2u);
    EXPECT_EQ(event_at(1).event.dma_channel, 1);
    EXPECT_EQ(minihost_a_bus[0x80420B], 0x00) << "the start register is not memory";
}

// Each entry point accepts a null unit and does nothing, and dma_cycle reports no work.
TEST_F(DmaTest, AMissingUnitIsIgnoredByTheSteppingEntryPoints) {
    dma_reset(nullptr);
    dma_startDma(nullptr, 0xFF, false);
    dma_doDma(nullptr);
    dma_run_to_idle(nullptr);
    EXPECT_FALSE(dma_cycle(nullptr));
    dma_free(nullptr);
}

}  // namespace
