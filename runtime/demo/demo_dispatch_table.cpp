// The demo's dispatch table, as generated code supplies it: one entry per function entry, sorted by
// address, with a body for each width combination the entry is reached at ((M << 1) | X).
#include "demo_game.h"
#include "demo_labels.h"

namespace {

using namespace demo;
using namespace demo_rom;

constexpr RecompDispatchEntry at_m0x0(uint32 pc24, RecompFunction body) {
    return RecompDispatchEntry{pc24, {body, nullptr, nullptr, nullptr}};
}

}  // namespace

extern "C" {

const RecompDispatchEntry g_dispatch_table[] = {
    {kReset, {nullptr, nullptr, nullptr, Reset_M1X1}},  // the reset runs in emulation mode
    at_m0x0(kMainLoop_Resume, MainLoopResume_M0X0),
    at_m0x0(kClearState, ClearState_M0X0),
    at_m0x0(kInitSave, InitSave_M0X0),
    at_m0x0(kRunFrame, RunFrame_M0X0),
    at_m0x0(kReadPad, ReadPad_M0X0),
    at_m0x0(kAct, Act_M0X0),
    at_m0x0(kIdle, Idle_M0X0),
    at_m0x0(kMoveRight, MoveRight_M0X0),
    at_m0x0(kMoveLeft, MoveLeft_M0X0),
    at_m0x0(kJump, Jump_M0X0),
    at_m0x0(kTally, Tally_M0X0),
    at_m0x0(kTrailWrite, TrailWrite_M0X0),
    at_m0x0(kNmi, Nmi_M0X0),
};

uint32 g_dispatch_table_count = sizeof g_dispatch_table / sizeof g_dispatch_table[0];

}  // extern "C"
