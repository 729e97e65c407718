; The demo game: a LoROM cartridge with 2 KiB of battery-backed RAM. After the reset it clears its state,
; finds or creates its save in cartridge RAM and turns the display on. Then, once per frame, it reads the
; controller, picks an action through a jump table (right, left, jump on A, or sink back), keeps a trail of
; the marker's positions in work RAM and its score in cartridge RAM, and waits for the vertical blank,
; whose interrupt counts the frames.
;
; Labels mark every address the hand-written recompiled functions need (entries, call sites, branches,
; block starts, returns); the build turns the linker's label file into a header for them.
.p816

; Work RAM, through the direct page at 0 (bank 7E by the low mirror).
FrameCount = $00        ; frames counted by the NMI handler
Pad        = $02        ; buttons held, as $4218 reads them
PadPrev    = $04
Pressed    = $06        ; buttons newly pressed this frame
PosX       = $08
PosY       = $0A
Score      = $0C
Action     = $0E        ; the action table offset chosen this frame
Trail      = $7E2000    ; 256 words: PosX of frame n in word n & 255

; Cartridge RAM.
SaveMagic  = $700000    ; "QV" once the save exists
SaveBoots  = $700002    ; resets the save has seen
SaveFrames = $700004    ; frames counted
SaveScore  = $700006    ; the latest score

; $4218 bits.
ButtonA     = $0080
ButtonRight = $0100
ButtonLeft  = $0200

.segment "CODE"

Reset:
        sei                     ; the first instruction, as the header's reset vector finds it
        clc
        xce                     ; native mode
        rep #$38                ; 16-bit accumulator and index registers, binary arithmetic
        .a16
        .i16
        ldx #$1FFF
        txs
        lda #$0000
        tcd                     ; direct page at 0
Reset_CallClear:
        jsr ClearState
Reset_CallInitSave:
        jsl InitSave
        sep #$20
        .a8
        lda #$0F
        sta $2100               ; INIDISP: display on, full brightness
        lda #$01
        sta $2105               ; BGMODE: mode 1
        lda #$11
        sta $212C               ; TM: BG1 and sprites on the main screen
        lda #$81
        sta $4200               ; NMITIMEN: the NMI and automatic controller reads
        rep #$20
        .a16
MainLoop:
        jsr RunFrame
MainLoop_Wait:
        wai
MainLoop_Resume:
        bra MainLoop

; Clears the variables and places the marker.
ClearState:
        ldx #$000E
ClearState_Loop:
        stz $00,x
        dex
        dex
ClearState_Branch:
        bpl ClearState_Loop
        lda #$0080
        sta PosX
        lda #$0070
        sta PosY
ClearState_Return:
        rts

; Called with JSL: finds or creates the save and counts the resets it has seen.
InitSave:
        lda f:SaveMagic
        cmp #$5651              ; "QV"
InitSave_Branch:
        beq InitSave_Known
        lda #$5651
        sta f:SaveMagic
        lda #$0000
        sta f:SaveBoots
        sta f:SaveScore
InitSave_Known:
        lda f:SaveBoots
        inc a
        sta f:SaveBoots
InitSave_Return:
        rtl

; One frame of the game.
RunFrame:
        jsr ReadPad
RunFrame_CallAct:
        jsr Act
RunFrame_CallTally:
        jsl Tally
RunFrame_Return:
        rts

; The controller as the automatic read left it, and what was pressed since the last frame.
ReadPad:
        lda Pad
        sta PadPrev
        lda $4218
        sta Pad
        eor PadPrev
        and Pad
        sta Pressed
ReadPad_Return:
        rts

; Chooses this frame's action and runs it through the action table.
Act:
        ldx #$0000
        lda Pad
        bit #ButtonRight
Act_TestRight:
        beq Act_NotRight
        ldx #$0002
Act_GoRight:
        bra Act_Run
Act_NotRight:
        bit #ButtonLeft
Act_TestLeft:
        beq Act_NotLeft
        ldx #$0004
Act_GoLeft:
        bra Act_Run
Act_NotLeft:
        lda Pressed
        bit #ButtonA
Act_TestA:
        beq Act_Run
        ldx #$0006
Act_Run:
        stx Action
Act_Call:
        jsr (ActionTable,x)
Act_Return:
        rts

ActionTable:
        .word Idle, MoveRight, MoveLeft, Jump

; The marker sinks back to its line, one pixel a frame.
Idle:
        lda PosY
        cmp #$0070
Idle_Branch:
        bcs Idle_Return
        inc PosY
Idle_Return:
        rts

MoveRight:
        inc PosX
MoveRight_Return:
        rts

MoveLeft:
        dec PosX
MoveLeft_Return:
        rts

Jump:
        lda PosY
        sec
        sbc #$0010
        sta PosY
        inc Score
Jump_Return:
        rts

; Called with JSL: the trail and the saved score.
Tally:
        jsr TrailWrite
Tally_Store:
        lda Score
        sta f:SaveScore
Tally_Return:
        rtl

TrailWrite:
        lda FrameCount
        and #$00FF
        asl a
        tax
        lda PosX
        sta f:Trail,x
TrailWrite_Return:
        rts

; The vertical blank: one more frame.
Nmi:
        rep #$30
        pha
        inc FrameCount
        lda FrameCount
        sta f:SaveFrames
        pla
Nmi_Return:
        rti

IgnoreInterrupt:
        rti

.segment "HEADER"
        .byte "QUORVELIND DEMO      "   ; title, 21 bytes
        .byte $20                       ; map mode: LoROM
        .byte $02                       ; cartridge type: ROM, RAM and battery
        .byte $05                       ; ROM size: 1 KiB << 5 = 32 KiB
        .byte $01                       ; RAM size: 1 KiB << 1 = 2 KiB
        .byte $01                       ; destination
        .byte $00                       ; developer
        .byte $00                       ; version
        .word $FFFF                     ; checksum complement and checksum: stamped after linking
        .word $0000

.segment "VECTORS"
        ; Native mode: unused, unused, COP, BRK, ABORT, NMI, unused, IRQ.
        .word 0, 0, IgnoreInterrupt, IgnoreInterrupt, IgnoreInterrupt, Nmi, 0, IgnoreInterrupt
        ; Emulation mode: unused, unused, COP, unused, ABORT, NMI, RESET, IRQ and BRK.
        .word 0, 0, IgnoreInterrupt, 0, IgnoreInterrupt, IgnoreInterrupt, Reset, IgnoreInterrupt
