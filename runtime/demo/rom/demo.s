; The demo program: a LoROM cartridge with 2 KiB of battery-backed RAM. It switches the CPU to native mode,
; clears its state and then counts frames, one per interrupt, keeping the count in cartridge RAM too.
.p816

FrameCount = $0000      ; work RAM (through the low mirror), 16-bit
SavedCount = $700000    ; cartridge RAM, 16-bit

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
        jsr ClearState
MainLoop:
        jsr CountFrame
        wai
        bra MainLoop

ClearState:
        stz FrameCount
        rts

CountFrame:
        inc FrameCount
        lda FrameCount
        sta f:SavedCount
        rts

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
        .word 0, 0, IgnoreInterrupt, IgnoreInterrupt, IgnoreInterrupt, IgnoreInterrupt, 0, IgnoreInterrupt
        ; Emulation mode: unused, unused, COP, unused, ABORT, NMI, RESET, IRQ and BRK.
        .word 0, 0, IgnoreInterrupt, 0, IgnoreInterrupt, IgnoreInterrupt, Reset, IgnoreInterrupt
