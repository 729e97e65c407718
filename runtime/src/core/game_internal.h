// What game registration and the audio routing share inside the runtime core.
#pragma once

#include "quorvelind/game.h"
#include "quorvelind/game_audio.h"

namespace quorvelind {

// A capability bit must be set exactly when its group is given.
inline bool bit_matches(uint64 capabilities, uint64 bit, bool given) {
    return ((capabilities & bit) != 0) == given;
}

// The audio table test of registration: the size, flags and capabilities, and every callback group present
// exactly when its capability bit is set.
bool game_audio_valid(const RtlGameAudioApi *audio);

// Fills every hook slot that the registered module feeds (the execution callbacks, the emulation core's
// RDNMI hook, the audio processor's and the SPC700's slots) from the published tables and the audio
// extension switch; run by a successful registration and by every change of the switch.
void install_game_hooks();

}  // namespace quorvelind
