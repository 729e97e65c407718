// The two controller ports: latch, serial and automatic reads of gamepads and mice, the host's submits,
// and the ports' snapshot record. A port index comes from the runner's client, so one outside the two
// ports is refused rather than trusted.
#include "snes/input.h"

#include <stdint.h>

#include "snes/saveload.h"
#include "snes/snes.h"

namespace {

constexpr unsigned kPortCount = 2;
constexpr uint8 kSignNegative = 0x80;
constexpr int32 kMotionLimit = 127;  // per latch; the rest waits for the next one

// Mouse acceleration by clamped magnitude (7 and above share the last column), for sensitivity 1 and 2.
constexpr uint8 kMotion[2][8] = {
    {0, 1, 2, 3, 8, 10, 12, 21},
    {0, 1, 4, 9, 12, 20, 24, 28},
};

// What a snapshot can hold: the record's validation refuses anything else.
constexpr uint8 kMouseButtonBits = 3;
constexpr uint8 kSensitivityCount = 3;
constexpr uint8 kPacketBits = 32;

uint16 host_word(const Snes *snes, unsigned port) {
    return port == 0 ? snes->input1_currentState : snes->input2_currentState;
}

// A cleared port that keeps only its device kind.
SnesInputPort empty_port(uint8 device) {
    SnesInputPort port{};
    port.device = device;
    return port;
}

int32 add_delta(int32 pending, int32 delta) {
    const int64_t sum = (int64_t)pending + delta;
    if (sum > INT32_MAX) return INT32_MAX;
    if (sum < INT32_MIN) return INT32_MIN;
    return (int32)sum;
}

uint8 motion(const SnesInputPort &port, int32 &pending, uint8 &sign) {
    const int32 d = pending > kMotionLimit ? kMotionLimit : pending < -kMotionLimit ? -kMotionLimit : pending;
    if (pending != 0) sign = pending < 0 ? kSignNegative : 0;
    pending -= d;
    uint8 m = (uint8)(d < 0 ? -d : d);
    if (port.sensitivity == 1 || port.sensitivity == 2) m = kMotion[port.sensitivity - 1][m < 7 ? m : 7];
    return m | sign;
}

void capture(Snes *snes, unsigned index) {
    SnesInputPort &port = snes->inputPorts[index];
    port.cursor = 0;
    switch (port.device) {
        case QV_INPUT_DEVICE_MOUSE: {
            const uint32 x = motion(port, port.pending_x, port.sign_x);
            const uint32 y = motion(port, port.pending_y, port.sign_y);
            // From bit 31 down: eight zero bits, the two buttons, the sensitivity, the signature 0001, Y, X.
            port.packet = x | y << 8 | 0x10000u | (uint32)port.sensitivity << 20 |
                          (uint32)(port.buttons & kMouseButtonBits) << 22;
            break;
        }
        case QV_INPUT_DEVICE_GAMEPAD:
            port.packet = (uint32)SwapInputBits(host_word(snes, index)) << 16;
            break;
        default:
            port.packet = 0;
            break;
    }
}

bool savable(const SnesInputPort &port) {
    return port.device <= QV_INPUT_DEVICE_MOUSE && port.buttons <= kMouseButtonBits &&
           port.sensitivity < kSensitivityCount && port.cursor <= kPacketBits && (port.sign_x & 0x7F) == 0 &&
           (port.sign_y & 0x7F) == 0;
}

void visit_port(SaveLoadInfo *info, SnesInputPort &port) {
    saveload_u32(info, &port.packet);
    saveload_i32(info, &port.pending_x);
    saveload_i32(info, &port.pending_y);
    saveload_u16(info, &port.auto_result);
    saveload_u8(info, &port.device);
    saveload_u8(info, &port.buttons);
    saveload_u8(info, &port.sensitivity);
    saveload_u8(info, &port.cursor);
    saveload_u8(info, &port.sign_x);
    saveload_u8(info, &port.sign_y);
}

}  // namespace

extern "C" {

void snes_input_reset(Snes *snes) {
    snes->inputLatch = false;
    for (SnesInputPort &port : snes->inputPorts) port = empty_port(port.device);
}

// Only what the record can save is stored: an unknown device kind is refused, and of the buttons only the
// mouse's two bits are kept (no device reads the others), so a submit can never make later saves fail.
void snes_input_submit(Snes *snes, unsigned port, unsigned device, unsigned buttons, int32 dx, int32 dy) {
    if (port >= kPortCount || device > QV_INPUT_DEVICE_MOUSE) return;
    SnesInputPort &p = snes->inputPorts[port];
    if (device != p.device) p = empty_port((uint8)device);
    p.buttons = (uint8)(buttons & kMouseButtonBits);
    p.pending_x = add_delta(p.pending_x, dx);
    p.pending_y = add_delta(p.pending_y, dy);
}

void snes_input_latch(Snes *snes, bool high) {
    if (snes->inputLatch && !high) {
        capture(snes, 0);
        capture(snes, 1);
    }
    snes->inputLatch = high;
}

uint8 snes_input_read(Snes *snes, unsigned port) {
    if (port >= kPortCount) return 0;
    SnesInputPort &p = snes->inputPorts[port];
    if (p.device == QV_INPUT_DEVICE_NONE) return 0;
    const bool mouse = p.device == QV_INPUT_DEVICE_MOUSE;
    if (snes->inputLatch) {
        // While the latch is high a mouse read cycles the sensitivity instead of shifting.
        if (!mouse) return host_word(snes, port) & 1;
        p.sensitivity = (uint8)((p.sensitivity + 1) % kSensitivityCount);
        return 0;
    }
    if (p.cursor >= (mouse ? 32 : 16)) return 1;
    return (uint8)(p.packet >> (31 - p.cursor++) & 1);
}

void snes_input_auto_read(Snes *snes) {
    snes->inputLatch = true;
    snes_input_latch(snes, false);
    for (unsigned port = 0; port < kPortCount; ++port) {
        uint16 result = 0;
        for (int bit = 0; bit < 16; ++bit) result = (uint16)(result << 1 | snes_input_read(snes, port));
        snes->inputPorts[port].auto_result = result;
    }
}

uint16 snes_input_auto_result(const Snes *snes, unsigned port) {
    if (port >= kPortCount) return 0;
    const SnesInputPort &p = snes->inputPorts[port];
    if (p.device == QV_INPUT_DEVICE_GAMEPAD) return SwapInputBits(host_word(snes, port));
    return p.auto_result;
}

// Always field by field. Each port is checked once its fields have moved; a load reaches the machine only
// when the whole record arrived and both ports passed, so a failed load leaves the ports as they were.
void snes_input_saveload(Snes *snes, SaveLoadInfo *info) {
    if (snes == nullptr || info == nullptr || info->func == nullptr) return;
    bool latch = snes->inputLatch;
    SnesInputPort ports[kPortCount] = {snes->inputPorts[0], snes->inputPorts[1]};
    saveload_bool(info, &latch);
    for (SnesInputPort &port : ports) {
        visit_port(info, port);
        if (!savable(port)) info->failed = true;
    }
    if (info->saving || info->failed) return;
    snes->inputLatch = latch;
    snes->inputPorts[0] = ports[0];
    snes->inputPorts[1] = ports[1];
}

}  // extern "C"
