// The controller ports: gamepad and mouse serial reads, the automatic read, the host's submits and the
// ports' snapshot record.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "minihost.h"
#include "snapshot_stream.h"
#include "snes/input.h"
#include "snes/saveload.h"
#include "snes/snes.h"

namespace {

// Each test gets a freshly created machine after minihost_reset, and TearDown frees it, so port
// state never carries over between tests.
class InputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        minihost_reset();
        machine = snes_init(g_ram);
        ASSERT_NE(machine, nullptr);
    }
    void TearDown() override { snes_free(machine); }

    SnesInputPort &port(unsigned i) { return machine->inputPorts[i]; }

    // A full latch pulse; ports capture only on the falling edge, so both calls are needed.
    void latch() {
        snes_input_latch(machine, true);
        snes_input_latch(machine, false);
    }

    // Reads count bits from port p, with the first read ending up in the highest position; for
    // example, 16 reads whose first bit is 1 set bit 15.
    uint32 read_bits(unsigned p, int count) {
        uint32 bits = 0;
        for (int i = 0; i < count; ++i) bits = bits << 1 | snes_input_read(machine, p);
        return bits;
    }

    // Sets the device and sensitivity directly, skipping snes_input_submit and the port clearing
    // it does when the device changes.
    void use_mouse(unsigned p, uint8 sensitivity) {
        port(p).device = QV_INPUT_DEVICE_MOUSE;
        port(p).sensitivity = sensitivity;
    }

    // Saves only the ports' record, in portable form; a successful save is 41 bytes.
    std::vector<uint8> save() {
        SnapshotStream s = SnapshotStream::saver(true);
        snes_input_saveload(machine, &s.info);
        EXPECT_FALSE(s.info.failed);
        return s.bytes;
    }

    Snes *machine = nullptr;
};

TEST_F(InputTest, AGamepadShiftsItsButtonsInSerialOrderThenAnswersOne) {
    machine->input1_currentState = 0x0A05;
    machine->input2_currentState = 0x8001;
    latch();
    // Bit 0 of the host word is the first bit read, so 0x0A05 reads back as 0xA050, while the
    // symmetric 0x8001 reads back as itself.
    EXPECT_EQ(read_bits(0, 16), 0xA050u) << "the stand-in's serial order is the host word reversed";
    EXPECT_EQ(read_bits(1, 16), 0x8001u);
    // Past its 16 buttons a gamepad answers 1, and its cursor stays at 16.
    EXPECT_EQ(snes_input_read(machine, 0), 1) << "17th read";
    EXPECT_EQ(snes_input_read(machine, 0), 1);
    EXPECT_EQ(port(0).cursor, 16);
}

TEST_F(InputTest, OnlyAFallingLatchCaptures) {
    machine->input1_currentState = 0x0001;
    snes_input_latch(machine, false);  // low to low
    EXPECT_EQ(port(0).packet, 0u);
    snes_input_latch(machine, true);
    snes_input_latch(machine, true);
    EXPECT_EQ(port(0).packet, 0u);
    EXPECT_TRUE(machine->inputLatch);
    snes_input_latch(machine, false);
    // Host bit 0 lands in packet bit 31, the first bit shifted out.
    EXPECT_EQ(port(0).packet, 0x80000000u);
    EXPECT_FALSE(machine->inputLatch);
}

// While the latch is high, a gamepad keeps answering its first button without moving the cursor.
// Each mouse read answers 0 and steps the sensitivity 0, 1, 2, then back to 0.
TEST_F(InputTest, WithTheLatchHighAGamepadAnswersItsFirstButtonAndAMouseCyclesItsSensitivity) {
    machine->input1_currentState = 0x0003;
    use_mouse(1, 0);
    snes_input_latch(machine, true);
    EXPECT_EQ(snes_input_read(machine, 0), 1);
    EXPECT_EQ(snes_input_read(machine, 0), 1);
    EXPECT_EQ(port(0).cursor, 0);
    const uint8 expected[4] = {1, 2, 0, 1};
    for (uint8 want : expected) {
        EXPECT_EQ(snes_input_read(machine, 1), 0);
        EXPECT_EQ(port(1).sensitivity, want);
    }
}

TEST_F(InputTest, MouseMotionIsClampedSignedAndAccelerated) {
    struct Case {
        uint8 sensitivity;
        int32 pending;
        uint8 byte;
        int32 left;
    };
    // Traced cases: at sensitivity 0 up to 127 is sent and the rest stays pending, so 300 sends
    // 127 and keeps 173. At sensitivities 1 and 2 the magnitude is capped at 7 and then scaled,
    // and any excess is dropped, so 100 at sensitivity 1 sends 21, just as 7 does, and keeps
    // nothing. Bit 7 carries the sign.
    const Case cases[] = {
        {0, 300, 127, 173}, {0, -300, 0x80 | 127, -173},
        {0, 6, 6, 0},       {1, -5, 0x80 | 10, 0},
        {1, 7, 21, 0},      {1, 100, 21, 0},
        {1, 4, 8, 0},       {2, 50, 28, 0},
        {2, 3, 9, 0},       {2, -1, 0x81, 0},
        {2, 6, 24, 0},      {1, 3, 3, 0},
    };
    for (const Case &c : cases) {
        port(0) = SnesInputPort{};
        use_mouse(0, c.sensitivity);
        port(0).pending_x = c.pending;
        // Y gets the opposite motion, so its byte equals the X byte with bit 7 flipped.
        port(0).pending_y = -c.pending;
        latch();
        EXPECT_EQ(port(0).packet & 0xFF, c.byte) << c.sensitivity << " " << c.pending;
        EXPECT_EQ((port(0).packet >> 8 & 0xFF), (uint32)(c.byte ^ 0x80)) << "Y: the other direction";
        EXPECT_EQ(port(0).pending_x, c.left);
        EXPECT_EQ(port(0).pending_y, -c.left);
    }
}

// X's 300 drains as 127, 127, 46, then 0. Y's -1 is sent once, and the zero bytes after it keep
// the negative sign bit 0x80.
TEST_F(InputTest, LargeMotionIsReportedOverSeveralLatchesAndStillnessKeepsTheLastSign) {
    use_mouse(0, 0);
    port(0).pending_x = 300;
    port(0).pending_y = -1;
    std::vector<uint32> xs, ys;
    for (int i = 0; i < 4; ++i) {
        latch();
        xs.push_back(port(0).packet & 0xFF);
        ys.push_back(port(0).packet >> 8 & 0xFF);
    }
    EXPECT_EQ(xs, (std::vector<uint32>{127, 127, 46, 0}));
    EXPECT_EQ(ys, (std::vector<uint32>{0x81, 0x80, 0x80, 0x80}));
}

TEST_F(InputTest, AMousePacketCarriesButtonsSensitivitySignatureAndBothBytes) {
    use_mouse(0, 1);
    port(0).buttons = 2;
    // At sensitivity 1, magnitudes 3 and 2 pass unscaled, which gives X 0x03 and Y 0x82.
    port(0).pending_x = 3;
    port(0).pending_y = -2;
    latch();
    // From bit 31: eight zeros, buttons 1 0, sensitivity 01, signature 0001, Y 0x82, X 0x03.
    EXPECT_EQ(read_bits(0, 32), 0x00918203u);
    EXPECT_EQ(snes_input_read(machine, 0), 1) << "33rd read";
}

// The automatic read latches and then takes 16 bits from each port, leaving the latch low and each
// cursor at 16. For a mouse those 16 bits are the buttons, sensitivity and signature half of the
// packet.
TEST_F(InputTest, TheAutomaticReadTakesSixteenBitsOfEachPort) {
    machine->input1_currentState = 0x0A05;
    use_mouse(1, 2);
    port(1).buttons = 1;
    port(1).pending_x = 1;
    port(1).pending_y = 2;
    snes_input_auto_read(machine);
    EXPECT_FALSE(machine->inputLatch);
    EXPECT_EQ(port(0).auto_result, 0xA050);
    EXPECT_EQ(port(1).auto_result, 0x0061);  // buttons 0 1, sensitivity 10, signature 0001
    EXPECT_EQ(port(0).cursor, 16);
    EXPECT_EQ(port(1).cursor, 16);

    // After the automatic read, a gamepad's result is recomputed from the current host word
    // (0x0001 gives 0x8000). New pending motion leaves the mouse's result alone.
    machine->input1_currentState = 0x0001;
    port(1).pending_x = 50;
    EXPECT_EQ(snes_input_auto_result(machine, 0), 0x8000) << "a gamepad follows the live host word";
    EXPECT_EQ(snes_input_auto_result(machine, 1), 0x0061) << "a mouse keeps what was latched";
    // At sensitivity 2, Y 2 and X 1 come out as 0x04 and 0x01.
    EXPECT_EQ(read_bits(1, 16), 0x0401u) << "the motion bytes are still to be read";
    EXPECT_EQ(snes_input_read(machine, 1), 1);
}

// A port with no device answers 0 to serial reads, to the automatic read and past the end of any
// packet.
TEST_F(InputTest, APortWithNothingPluggedInAnswersZero) {
    port(1).device = QV_INPUT_DEVICE_NONE;
    machine->input2_currentState = 0xFFFF;
    snes_input_latch(machine, true);
    EXPECT_EQ(snes_input_read(machine, 1), 0);
    snes_input_auto_read(machine);
    EXPECT_EQ(port(1).auto_result, 0);
    EXPECT_EQ(snes_input_auto_result(machine, 1), 0);
    EXPECT_EQ(read_bits(1, 40), 0u);
}

TEST_F(InputTest, ChangingTheDeviceClearsThePortAndResubmittingItKeepsTheState) {
    snes_input_submit(machine, 1, QV_INPUT_DEVICE_MOUSE, 1, 10, -4);
    // Two reads with the latch high step the new mouse's sensitivity to 2. The falling latch then
    // takes the submitted 10, -4, leaving only Y's sign behind.
    snes_input_latch(machine, true);
    snes_input_read(machine, 1);
    snes_input_read(machine, 1);
    snes_input_latch(machine, false);
    // Resubmitting the same device replaces the buttons and adds the motion to what is pending, so
    // pending_x goes to 5 and then 10.
    snes_input_submit(machine, 1, QV_INPUT_DEVICE_MOUSE, 2, 5, 0);
    EXPECT_EQ(port(1).sensitivity, 2);
    EXPECT_EQ(port(1).buttons, 2);
    EXPECT_EQ(port(1).pending_x, 5) << "the latch took the first motion";
    EXPECT_EQ(port(1).sign_y, 0x80);
    snes_input_submit(machine, 1, QV_INPUT_DEVICE_MOUSE, 2, 5, 0);
    EXPECT_EQ(port(1).pending_x, 10);

    // Changing to a gamepad clears motion, sensitivity, signs and the latched packet.
    snes_input_submit(machine, 1, QV_INPUT_DEVICE_GAMEPAD, 0, 0, 0);
    EXPECT_EQ(port(1).device, QV_INPUT_DEVICE_GAMEPAD);
    EXPECT_EQ(port(1).pending_x, 0);
    EXPECT_EQ(port(1).sensitivity, 0);
    EXPECT_EQ(port(1).sign_y, 0);
    EXPECT_EQ(port(1).packet, 0u);
}

// Pending motion adds with saturation: INT32_MAX + 1 stays INT32_MAX, and adding INT32_MIN to that
// then gives -1.
TEST_F(InputTest, SubmittedMotionSaturatesAtTheThirtyTwoBitLimits) {
    snes_input_submit(machine, 0, QV_INPUT_DEVICE_MOUSE, 0, INT32_MAX, INT32_MIN);
    snes_input_submit(machine, 0, QV_INPUT_DEVICE_MOUSE, 0, 1, -1);
    EXPECT_EQ(port(0).pending_x, INT32_MAX);
    EXPECT_EQ(port(0).pending_y, INT32_MIN);
    snes_input_submit(machine, 0, QV_INPUT_DEVICE_MOUSE, 0, INT32_MIN, INT32_MAX);
    EXPECT_EQ(port(0).pending_x, -1);
    EXPECT_EQ(port(0).pending_y, -1);
}

// Ports 2 and above, including values with the top bit set, are ignored by submit and answer 0.
// The whole machine is compared byte for byte.
TEST_F(InputTest, PortsOutsideTheTwoAreRefusedWithoutTouchingTheMachine) {
    machine->input1_currentState = 0x1234;
    Snes before;
    memcpy(static_cast<void *>(&before), machine, sizeof before);
    for (unsigned p : {2u, 3u, 0x80000000u, 0xFFFFFFFFu}) {
        snes_input_submit(machine, p, QV_INPUT_DEVICE_MOUSE, 3, 100, 100);
        EXPECT_EQ(snes_input_read(machine, p), 0);
        EXPECT_EQ(snes_input_auto_result(machine, p), 0);
    }
    EXPECT_EQ(memcmp(&before, machine, sizeof before), 0);
}

TEST_F(InputTest, ASubmitStoresOnlyWhatALaterSaveCanHold) {
    // Device kinds 3 and 0xFFFFFFFF are refused, so both ports stay gamepads with nothing pending.
    snes_input_submit(machine, 0, 3, 0, 5, 5);
    snes_input_submit(machine, 1, 0xFFFFFFFFu, 0, 5, 5);
    EXPECT_EQ(port(0).device, QV_INPUT_DEVICE_GAMEPAD) << "an unknown device kind is refused";
    EXPECT_EQ(port(0).pending_x, 0);
    EXPECT_EQ(port(1).device, QV_INPUT_DEVICE_GAMEPAD);

    // Button words are cut down to what the record holds: 0xFFFF becomes 3 on a mouse and 0x1FC
    // becomes 0 on a gamepad, so the save that follows succeeds.
    snes_input_submit(machine, 0, QV_INPUT_DEVICE_MOUSE, 0xFFFF, 0, 0);
    snes_input_submit(machine, 1, QV_INPUT_DEVICE_GAMEPAD, 0x1FC, 0, 0);
    EXPECT_EQ(port(0).buttons, 3);
    EXPECT_EQ(port(1).buttons, 0);
    EXPECT_EQ(save().size(), 41u) << "the save succeeds";
}

// Reset lowers the latch and clears the port fields checked below, but a mouse stays a mouse and
// an empty port stays empty.
TEST_F(InputTest, ResetClearsThePortsButKeepsTheirDevices) {
    use_mouse(0, 2);
    port(0).pending_x = 9;
    port(0).sign_y = 0x80;
    port(1).device = QV_INPUT_DEVICE_NONE;
    port(1).auto_result = 7;
    machine->inputLatch = true;
    snes_input_reset(machine);
    EXPECT_FALSE(machine->inputLatch);
    EXPECT_EQ(port(0).device, QV_INPUT_DEVICE_MOUSE);
    EXPECT_EQ(port(0).sensitivity, 0);
    EXPECT_EQ(port(0).pending_x, 0);
    EXPECT_EQ(port(0).sign_y, 0);
    EXPECT_EQ(port(1).device, QV_INPUT_DEVICE_NONE);
    EXPECT_EQ(port(1).auto_result, 0);
}

// The record of the ports below: the latch byte, then 20 bytes a port.
const std::vector<uint8> kRecord = {
    0x01,                                            // inputLatch
    0x44, 0x33, 0x22, 0x11, 0xFE, 0xFF, 0xFF, 0xFF,  // port 0: packet, pending_x -2
    0x2C, 0x01, 0x00, 0x00, 0xEF, 0xBE,              // pending_y 300, auto_result
    0x02, 0x03, 0x02, 0x11, 0x80, 0x00,              // mouse, buttons 3, sensitivity 2, cursor 17, signs
    0x00, 0x00, 0x50, 0xA0, 0x00, 0x00, 0x00, 0x80,  // port 1: packet, pending_x INT32_MIN
    0xFF, 0xFF, 0xFF, 0x7F, 0x34, 0x12,              // pending_y INT32_MAX, auto_result
    0x01, 0x00, 0x00, 0x20, 0x00, 0x80,              // none, cursor 32, sign_y negative
};

// Builds the state that kRecord encodes, in the SnesInputPort field order packet, pending_x,
// pending_y, auto_result, device, buttons, sensitivity, cursor, sign_x, sign_y.
void fill_record_state(Snes *m) {
    m->inputLatch = true;
    m->inputPorts[0] = SnesInputPort{0x11223344, -2, 300, 0xBEEF, QV_INPUT_DEVICE_MOUSE, 3, 2, 17, 0x80, 0};
    m->inputPorts[1] =
        SnesInputPort{0xA0500000, INT32_MIN, INT32_MAX, 0x1234, QV_INPUT_DEVICE_NONE, 0, 0, 32, 0, 0x80};
}

// Portable and native saves must give the same 41 bytes: one latch byte, then 20 little-endian
// bytes per port.
TEST_F(InputTest, TheRecordIsFortyOneBytesFieldByFieldInEitherForm) {
    fill_record_state(machine);
    for (bool portable : {true, false}) {
        SnapshotStream s = SnapshotStream::saver(portable);
        snes_input_saveload(machine, &s.info);
        EXPECT_FALSE(s.info.failed);
        EXPECT_EQ(s.bytes, kRecord) << "portable " << portable;
    }
}

// The load consumes exactly 41 bytes, and a save afterwards reproduces them. The host word is not
// part of the record, so it keeps 0x5555.
TEST_F(InputTest, TheRecordLoadsBackAndTheHostWordsStayOutOfIt) {
    machine->input1_currentState = 0x5555;
    SnapshotStream l = SnapshotStream::loader(kRecord, false);
    snes_input_saveload(machine, &l.info);
    ASSERT_FALSE(l.info.failed);
    EXPECT_EQ(l.position, 41u);
    EXPECT_EQ(save(), kRecord);
    EXPECT_EQ(machine->input1_currentState, 0x5555);
    EXPECT_EQ(port(1).pending_x, INT32_MIN);
}

TEST_F(InputTest, AnOutOfRangeFieldFailsTheLoadAndLeavesBothPortsAsTheyWere) {
    struct Case {
        const char *what;
        size_t offset;
        uint8 value;
        size_t consumed;  // bytes read before the check stopped the record
    };
    // Port 0's device, buttons, sensitivity, cursor and sign bytes sit at offsets 15 to 20, and
    // port 1's at 35 to 40. A bad port 0 field stops the load after 21 bytes and a bad port 1
    // field after 41, so each port is checked once its 20 bytes are in. A port 1 failure still
    // leaves port 0 as it was.
    const Case cases[] = {
        {"port 0 device 3", 15, 3, 21},       {"port 0 buttons 4", 16, 4, 21},
        {"port 0 sensitivity 3", 17, 3, 21},  {"port 0 cursor 33", 18, 33, 21},
        {"port 0 sign_x 0x01", 19, 0x01, 21}, {"port 0 sign_y 0x81", 20, 0x81, 21},
        {"port 1 device 0xFF", 35, 0xFF, 41}, {"port 1 cursor 0xFF", 38, 0xFF, 41},
    };
    const std::vector<uint8> before = save();
    for (const Case &c : cases) {
        std::vector<uint8> bytes = kRecord;
        bytes[c.offset] = c.value;
        SnapshotStream l = SnapshotStream::loader(bytes, true);
        snes_input_saveload(machine, &l.info);
        EXPECT_TRUE(l.info.failed) << c.what;
        EXPECT_EQ(l.position, c.consumed) << c.what;
        EXPECT_EQ(save(), before) << c.what;
    }
}

// Cutting the stream after each possible count, from 0 to 40 bytes, must fail the load and change
// nothing.
TEST_F(InputTest, AStreamThatEndsEarlyLeavesThePortsAsTheyWere) {
    const std::vector<uint8> before = save();
    for (size_t n = 0; n < kRecord.size(); ++n) {
        SnapshotStream l = SnapshotStream::loader(kRecord, true);
        l.fail_after = n;
        snes_input_saveload(machine, &l.info);
        ASSERT_TRUE(l.info.failed) << n;
        ASSERT_EQ(save(), before) << "failing after " << n;
    }
}

// Sensitivity 3 cannot be stored, yet the latch byte and port 0's 20 bytes still reach the stream
// before failed is set.
TEST_F(InputTest, SavingAPortTheRecordCannotHoldSetsFailed) {
    port(0).sensitivity = 3;
    SnapshotStream s = SnapshotStream::saver(true);
    snes_input_saveload(machine, &s.info);
    EXPECT_TRUE(s.info.failed);
    EXPECT_EQ(s.bytes.size(), 21u) << "the second port moves nothing";
}

}  // namespace
