// The recompiled functions of demo.s, written by hand in the form generated code takes: the CpuState
// first, memory through the runtime's bus access, a block trace at the head of every block, the name pushed
// at entry, the call boundaries at every JSR and JSL, the native return at every RTS and RTL, and the
// dispatcher for the jump table. Each statement carries the instruction it stands for.
#include "demo_cpu_ops.h"
#include "demo_game.h"
#include "demo_labels.h"

namespace demo {

using namespace demo_rom;

namespace {

constexpr uint8 kCodeBank = 0x00;
constexpr uint16 kButtonA = 0x0080;
constexpr uint16 kButtonRight = 0x0100;
constexpr uint16 kButtonLeft = 0x0200;
constexpr uint16 kSaveMagicValue = 0x5651;  // "QV"

uint16 read_direct(CpuState *cpu, uint8 offset) {
    return cpu_read16(cpu, kCodeBank, direct(cpu, offset));
}

void write_direct(CpuState *cpu, uint8 offset, uint16 value) {
    cpu_write16(cpu, kCodeBank, direct(cpu, offset), value);
}

void load_a(CpuState *cpu, uint16 value) {
    cpu->A = value;
    set_nz16(cpu, value);
}

// The 8-bit accumulator keeps its hidden high byte.
void load_a8(CpuState *cpu, uint8 value) {
    cpu->A = (uint16)((cpu->A & 0xFF00) | value);
    set_nz8(cpu, value);
}

// MainLoop: jsr RunFrame; wai. At the WAI the frame's work is done: the function parks, and the game's
// frame driver resumes at the next instruction after the vertical blank.
RecompReturn main_loop(CpuState *cpu, const Activation &self) {
    cpu_trace_block(cpu, kMainLoop);
    if (int next = jsr(cpu, self, kMainLoop, RunFrame_M0X0, "RunFrame"); next >= 0) return leave_early(next);
    cpu_trace_block(cpu, kMainLoop_Wait);
    g_cpu_wait_pc24 = kMainLoop_Wait;
    g_cpu_wait_resume_pc24 = kMainLoop_Resume;
    return leave_early(RECOMP_RETURN_PARKED_WAIT);
}

}  // namespace

RecompReturn Reset_M1X1(CpuState *cpu) {
    const Activation self = enter(cpu, "Reset");
    cpu_trace_block(cpu, kReset);
    cpu->_flag_I = 1;  // sei
    cpu->_flag_C = 0;  // clc
    xce(cpu);          // xce
    rep(cpu, 0x38);    // rep #$38
    cpu->X = 0x1FFF;   // ldx #$1FFF
    set_nz16(cpu, cpu->X);
    cpu->S = cpu->X;  // txs
    load_a(cpu, 0);   // lda #$0000
    cpu->D = cpu->A;  // tcd
    set_nz16(cpu, cpu->D);
    if (int next = jsr(cpu, self, kReset_CallClear, ClearState_M0X0, "ClearState"); next >= 0)
        return leave_early(next);

    cpu_trace_block(cpu, kReset_CallInitSave);
    if (int next = jsl(cpu, self, kReset_CallInitSave, kCodeBank, InitSave_M0X0, "InitSave"); next >= 0)
        return leave_early(next);

    cpu_trace_block(cpu, kReset_CallInitSave + 4);
    sep(cpu, 0x20);                                   // sep #$20
    load_a8(cpu, 0x0F);                               // lda #$0F
    cpu_write8(cpu, cpu->DB, 0x2100, (uint8)cpu->A);  // sta $2100
    load_a8(cpu, 0x01);                               // lda #$01
    cpu_write8(cpu, cpu->DB, 0x2105, (uint8)cpu->A);  // sta $2105
    load_a8(cpu, 0x11);                               // lda #$11
    cpu_write8(cpu, cpu->DB, 0x212C, (uint8)cpu->A);  // sta $212C
    load_a8(cpu, 0x81);                               // lda #$81
    cpu_write8(cpu, cpu->DB, 0x4200, (uint8)cpu->A);  // sta $4200
    rep(cpu, 0x20);                                   // rep #$20
    return main_loop(cpu, self);
}

// Entered by the frame driver at the instruction after the WAI: bra MainLoop.
RecompReturn MainLoopResume_M0X0(CpuState *cpu) {
    const Activation self = enter(cpu, "MainLoop");
    cpu_trace_block(cpu, kMainLoop_Resume);
    return main_loop(cpu, self);
}

RecompReturn ClearState_M0X0(CpuState *cpu) {
    const Activation self = enter(cpu, "ClearState");
    cpu_trace_block(cpu, kClearState);
    cpu->X = 0x000E;  // ldx #$000E
    set_nz16(cpu, cpu->X);
    do {
        cpu_trace_block(cpu, kClearState_Loop);
        cpu_write16(cpu, kCodeBank, (uint16)(cpu->D + cpu->X), 0);  // stz $00,x
        cpu->X = (uint16)(cpu->X - 2);                              // dex; dex
        set_nz16(cpu, cpu->X);
    } while (!cpu->_flag_N);  // bpl ClearState_Loop
    cpu_trace_block(cpu, kClearState_Branch + 2);
    load_a(cpu, 0x0080);               // lda #$0080
    write_direct(cpu, kPosX, cpu->A);  // sta PosX
    load_a(cpu, 0x0070);               // lda #$0070
    write_direct(cpu, kPosY, cpu->A);  // sta PosY
    return rts(cpu, self, kClearState_Return);
}

// Called with JSL.
RecompReturn InitSave_M0X0(CpuState *cpu) {
    const Activation self = enter(cpu, "InitSave");
    cpu_trace_block(cpu, kInitSave);
    load_a(cpu, cpu_read16(cpu, kSaveBank, kSaveMagic));  // lda f:SaveMagic
    compare16(cpu, cpu->A, kSaveMagicValue);              // cmp #$5651
    if (!cpu->_flag_Z) {                                  // beq InitSave_Known
        cpu_trace_block(cpu, kInitSave_Branch + 2);
        load_a(cpu, kSaveMagicValue);                     // lda #$5651
        cpu_write16(cpu, kSaveBank, kSaveMagic, cpu->A);  // sta f:SaveMagic
        load_a(cpu, 0);                                   // lda #$0000
        cpu_write16(cpu, kSaveBank, kSaveBoots, cpu->A);  // sta f:SaveBoots
        cpu_write16(cpu, kSaveBank, kSaveScore, cpu->A);  // sta f:SaveScore
    }
    cpu_trace_block(cpu, kInitSave_Known);
    load_a(cpu, cpu_read16(cpu, kSaveBank, kSaveBoots));  // lda f:SaveBoots
    load_a(cpu, (uint16)(cpu->A + 1));                    // inc a
    cpu_write16(cpu, kSaveBank, kSaveBoots, cpu->A);      // sta f:SaveBoots
    return rtl(cpu, self, kInitSave_Return);
}

RecompReturn RunFrame_M0X0(CpuState *cpu) {
    const Activation self = enter(cpu, "RunFrame");
    cpu_trace_block(cpu, kRunFrame);
    if (int next = jsr(cpu, self, kRunFrame, ReadPad_M0X0, "ReadPad"); next >= 0) return leave_early(next);
    cpu_trace_block(cpu, kRunFrame_CallAct);
    if (int next = jsr(cpu, self, kRunFrame_CallAct, Act_M0X0, "Act"); next >= 0) return leave_early(next);
    cpu_trace_block(cpu, kRunFrame_CallTally);
    if (int next = jsl(cpu, self, kRunFrame_CallTally, kCodeBank, Tally_M0X0, "Tally"); next >= 0)
        return leave_early(next);
    cpu_trace_block(cpu, kRunFrame_Return);
    return rts(cpu, self, kRunFrame_Return);
}

RecompReturn ReadPad_M0X0(CpuState *cpu) {
    const Activation self = enter(cpu, "ReadPad");
    cpu_trace_block(cpu, kReadPad);
    load_a(cpu, read_direct(cpu, kPad));               // lda Pad
    write_direct(cpu, kPadPrev, cpu->A);               // sta PadPrev
    load_a(cpu, cpu_read16(cpu, cpu->DB, 0x4218));     // lda $4218
    write_direct(cpu, kPad, cpu->A);                   // sta Pad
    load_a(cpu, cpu->A ^ read_direct(cpu, kPadPrev));  // eor PadPrev
    load_a(cpu, cpu->A & read_direct(cpu, kPad));      // and Pad
    write_direct(cpu, kPressed, cpu->A);               // sta Pressed
    return rts(cpu, self, kReadPad_Return);
}

RecompReturn Act_M0X0(CpuState *cpu) {
    const Activation self = enter(cpu, "Act");
    cpu_trace_block(cpu, kAct);
    cpu->X = 0;  // ldx #$0000
    set_nz16(cpu, cpu->X);
    load_a(cpu, read_direct(cpu, kPad));          // lda Pad
    cpu->_flag_Z = (cpu->A & kButtonRight) == 0;  // bit #ButtonRight
    if (!cpu->_flag_Z) {                          // beq Act_NotRight
        cpu_trace_block(cpu, kAct_TestRight + 2);
        cpu->X = 0x0002;  // ldx #$0002
        set_nz16(cpu, cpu->X);
    } else {  // bra Act_Run skips to the dispatch
        cpu_trace_block(cpu, kAct_NotRight);
        cpu->_flag_Z = (cpu->A & kButtonLeft) == 0;  // bit #ButtonLeft
        if (!cpu->_flag_Z) {                         // beq Act_NotLeft
            cpu_trace_block(cpu, kAct_TestLeft + 2);
            cpu->X = 0x0004;  // ldx #$0004
            set_nz16(cpu, cpu->X);
        } else {
            cpu_trace_block(cpu, kAct_NotLeft);
            load_a(cpu, read_direct(cpu, kPressed));  // lda Pressed
            cpu->_flag_Z = (cpu->A & kButtonA) == 0;  // bit #ButtonA
            if (!cpu->_flag_Z) {                      // beq Act_Run
                cpu_trace_block(cpu, kAct_TestA + 2);
                cpu->X = 0x0006;  // ldx #$0006
                set_nz16(cpu, cpu->X);
            }
        }
    }
    cpu_trace_block(cpu, kAct_Run);
    write_direct(cpu, kAction, cpu->X);  // stx Action
    // jsr (ActionTable,x): the table is read in the program bank.
    const uint16 target = cpu_read16(cpu, cpu->PB, (uint16)(kActionTable + cpu->X));
    if (int next = jsr_indirect(cpu, self, kAct_Call, (uint32)cpu->PB << 16 | target); next >= 0)
        return leave_early(next);
    cpu_trace_block(cpu, kAct_Return);
    return rts(cpu, self, kAct_Return);
}

// The four actions are reached only through the action table.
RecompReturn Idle_M0X0(CpuState *cpu) {
    const Activation self = enter(cpu, "Idle", true);
    cpu_trace_block(cpu, kIdle);
    load_a(cpu, read_direct(cpu, kPosY));  // lda PosY
    compare16(cpu, cpu->A, 0x0070);        // cmp #$0070
    if (!cpu->_flag_C) {                   // bcs Idle_Return
        cpu_trace_block(cpu, kIdle_Branch + 2);
        const uint16 y = (uint16)(read_direct(cpu, kPosY) + 1);  // inc PosY
        write_direct(cpu, kPosY, y);
        set_nz16(cpu, y);
    }
    cpu_trace_block(cpu, kIdle_Return);
    return rts(cpu, self, kIdle_Return);
}

RecompReturn MoveRight_M0X0(CpuState *cpu) {
    const Activation self = enter(cpu, "MoveRight", true);
    cpu_trace_block(cpu, kMoveRight);
    const uint16 x = (uint16)(read_direct(cpu, kPosX) + 1);  // inc PosX
    write_direct(cpu, kPosX, x);
    set_nz16(cpu, x);
    return rts(cpu, self, kMoveRight_Return);
}

RecompReturn MoveLeft_M0X0(CpuState *cpu) {
    const Activation self = enter(cpu, "MoveLeft", true);
    cpu_trace_block(cpu, kMoveLeft);
    const uint16 x = (uint16)(read_direct(cpu, kPosX) - 1);  // dec PosX
    write_direct(cpu, kPosX, x);
    set_nz16(cpu, x);
    return rts(cpu, self, kMoveLeft_Return);
}

RecompReturn Jump_M0X0(CpuState *cpu) {
    const Activation self = enter(cpu, "Jump", true);
    cpu_trace_block(cpu, kJump);
    load_a(cpu, read_direct(cpu, kPosY));                         // lda PosY
    cpu->_flag_C = 1;                                             // sec
    load_a(cpu, subtract16(cpu, cpu->A, 0x0010));                 // sbc #$0010
    write_direct(cpu, kPosY, cpu->A);                             // sta PosY
    const uint16 score = (uint16)(read_direct(cpu, kScore) + 1);  // inc Score
    write_direct(cpu, kScore, score);
    set_nz16(cpu, score);
    return rts(cpu, self, kJump_Return);
}

// Called with JSL.
RecompReturn Tally_M0X0(CpuState *cpu) {
    const Activation self = enter(cpu, "Tally");
    cpu_trace_block(cpu, kTally);
    if (int next = jsr(cpu, self, kTally, TrailWrite_M0X0, "TrailWrite"); next >= 0) return leave_early(next);
    cpu_trace_block(cpu, kTally_Store);
    load_a(cpu, read_direct(cpu, kScore));            // lda Score
    cpu_write16(cpu, kSaveBank, kSaveScore, cpu->A);  // sta f:SaveScore
    return rtl(cpu, self, kTally_Return);
}

RecompReturn TrailWrite_M0X0(CpuState *cpu) {
    const Activation self = enter(cpu, "TrailWrite");
    cpu_trace_block(cpu, kTrailWrite);
    load_a(cpu, read_direct(cpu, kFrameCount));  // lda FrameCount
    load_a(cpu, cpu->A & 0x00FF);                // and #$00FF
    cpu->_flag_C = cpu->A >> 15;                 // asl a
    load_a(cpu, (uint16)(cpu->A << 1));
    cpu->X = cpu->A;  // tax
    set_nz16(cpu, cpu->X);
    load_a(cpu, read_direct(cpu, kPosX));    // lda PosX
    const uint32 address = kTrail + cpu->X;  // sta f:Trail,x
    cpu_write16(cpu, (uint8)(address >> 16), (uint16)address, cpu->A);
    return rts(cpu, self, kTrailWrite_Return);
}

// The native-mode NMI handler; the frame driver pushed the interrupt frame and dispatched it here.
RecompReturn Nmi_M0X0(CpuState *cpu) {
    enter(cpu, "Nmi");
    cpu_trace_block(cpu, kNmi);
    rep(cpu, 0x30);                                                     // rep #$30
    push16(cpu, cpu->A);                                                // pha
    const uint16 frames = (uint16)(read_direct(cpu, kFrameCount) + 1);  // inc FrameCount
    write_direct(cpu, kFrameCount, frames);
    set_nz16(cpu, frames);
    load_a(cpu, read_direct(cpu, kFrameCount));        // lda FrameCount
    cpu_write16(cpu, kSaveBank, kSaveFrames, cpu->A);  // sta f:SaveFrames
    load_a(cpu, pull16(cpu));                          // pla
    // rti: the status byte, then the address and the bank where the interrupt struck.
    set_status_byte(cpu, pull8(cpu));
    const uint16 pc = pull16(cpu);
    cpu->PB = pull8(cpu);
    g_cpu_wait_resume_pc24 = (uint32)cpu->PB << 16 | pc;
    return leave_early(RECOMP_RETURN_NORMAL);
}

}  // namespace demo
