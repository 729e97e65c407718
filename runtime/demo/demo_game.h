// The demo game as a game build would have it: the module it registers, its recompiled functions (written
// by hand in the form generated code takes) with their dispatch table, and the ROM they were made from.
#pragma once

#include <stddef.h>

#include "quorvelind/game.h"
#include "quorvelind/game/runtime.h"

namespace demo {

// Where demo.s keeps its state: work RAM variables in the direct page (bank 7E through the low mirror),
// the trail in bank 7E, and the save in cartridge RAM (bank 70).
inline constexpr uint8 kFrameCount = 0x00;
inline constexpr uint8 kPad = 0x02;
inline constexpr uint8 kPadPrev = 0x04;
inline constexpr uint8 kPressed = 0x06;
inline constexpr uint8 kPosX = 0x08;
inline constexpr uint8 kPosY = 0x0A;
inline constexpr uint8 kScore = 0x0C;
inline constexpr uint8 kAction = 0x0E;
inline constexpr uint32 kTrail = 0x7E2000;
inline constexpr uint8 kSaveBank = 0x70;
inline constexpr uint16 kSaveMagic = 0x0000;
inline constexpr uint16 kSaveBoots = 0x0002;
inline constexpr uint16 kSaveFrames = 0x0004;
inline constexpr uint16 kSaveScore = 0x0006;

// The module (identity, execution with run_frame and draw_ppu_frame, lifecycle); valid for the process.
const RtlGameModule &module();

// The ROM image assembled from demo.s at build time.
const uint8 *rom_image();
size_t rom_image_size();

// What the game's draw callback saw: the frames drawn, and the display state of the last one.
struct DrawLog {
    uint64 frames;
    uint32 last_display_state;  // RtlGamePpuDisplayState()
};
const DrawLog &draw_log();

// True once the program left its frame loop in a way the frame driver cannot resume (never for demo.s).
bool lost_its_frame_loop();

// The recompiled functions: one per routine entry, for the widths it runs at (M1X1 at the reset, M0X0
// elsewhere).
RecompReturn Reset_M1X1(CpuState *cpu);
RecompReturn MainLoopResume_M0X0(CpuState *cpu);
RecompReturn ClearState_M0X0(CpuState *cpu);
RecompReturn InitSave_M0X0(CpuState *cpu);
RecompReturn RunFrame_M0X0(CpuState *cpu);
RecompReturn ReadPad_M0X0(CpuState *cpu);
RecompReturn Act_M0X0(CpuState *cpu);
RecompReturn Idle_M0X0(CpuState *cpu);
RecompReturn MoveRight_M0X0(CpuState *cpu);
RecompReturn MoveLeft_M0X0(CpuState *cpu);
RecompReturn Jump_M0X0(CpuState *cpu);
RecompReturn Tally_M0X0(CpuState *cpu);
RecompReturn TrailWrite_M0X0(CpuState *cpu);
RecompReturn Nmi_M0X0(CpuState *cpu);

}  // namespace demo
