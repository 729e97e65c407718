// The controller input the demo feeds, frame by frame, in five phases that reach every action: standing
// still, walking right, jumping on A, walking left, and jumping in quicker succession. Buttons are the
// host's word as the minimal host's emulation core takes it (bit 0 B, 1 Y, 2 Select, 3 Start, 4 Up,
// 5 Down, 6 Left, 7 Right, 8 A, 9 X, 10 L, 11 R); the script repeats after its last frame.
#pragma once

#include <stdint.h>

namespace demo {

inline constexpr uint16_t kHostLeft = 1u << 6;
inline constexpr uint16_t kHostRight = 1u << 7;
inline constexpr uint16_t kHostA = 1u << 8;

inline constexpr uint32_t kScriptFrames = 300;  // what the program runs

struct ScriptPhase {
    uint32_t first;
    uint32_t last;
    uint16_t held;       // held through the phase
    uint32_t tap_every;  // A is held for 2 frames at the start of every tap_every frames; 0: never
};

inline constexpr ScriptPhase kScript[] = {
    {0, 59, 0, 0}, {60, 139, kHostRight, 0}, {140, 199, 0, 20}, {200, 259, kHostLeft, 0}, {260, 299, 0, 8},
};

inline uint16_t scripted_buttons(uint32_t frame) {
    frame %= kScriptFrames;
    for (const ScriptPhase &p : kScript) {
        if (frame < p.first || frame > p.last) continue;
        const bool tap = p.tap_every != 0 && (frame - p.first) % p.tap_every < 2;
        return (uint16_t)(p.held | (tap ? kHostA : 0));
    }
    return 0;
}

}  // namespace demo
