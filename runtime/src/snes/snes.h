// The emulated machine and the emulation core around it. The core (register logic, bus, S-DSP, SPC700)
// lies outside the runtime; the minimal host stands in for it. Each declaration below says who supplies it.
#pragma once

#include "quorvelind/game.h"
#include "quorvelind/game/types.h"
#include "snes/apu.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/input.h"
#include "snes/ppu.h"

extern "C" {

typedef struct Spc Spc;

// Emulation core: the machine aggregate. One exists at a time, between SnesInit and SnesShutdown (g_snes).
typedef struct Snes {
    Cpu *cpu;
    Apu *apu;
    Ppu *ppu;
    Dma *dma;
    Cart *cart;
    uint8 *ram;  // the 128 KiB work RAM the machine was created from
    SnesInputPort inputPorts[2];
    bool inputLatch;
    uint16 input1_currentState;
    uint16 input2_currentState;
    // Reported through the runner: the machine's own frame counter (not snes_frame_counter) and the
    // generations that tie records to one machine lifetime and one loaded state.
    uint64 abiFrameCounter;
    uint64 abiLifetimeGeneration;
    uint64 abiLoadGeneration;
    // Interrupt and beam state.
    bool vIrqEnabled;
    uint16 vTimer;
    bool inIrq;
    uint16 hPos;
    uint16 vPos;
    bool inVblank;
    // Per-machine diagnostic flags, false for every new machine.
    bool diagnosticScanoutObserved;
    bool diagnosticDrawRequested;
    bool diagnosticMissingDrawReported;
} Snes;

// Emulation core: machine creation from the work RAM (null on failure), power-on reset, release (null
// accepted).
Snes *snes_init(uint8 *ram);
void snes_reset(Snes *snes, bool hard);
void snes_free(Snes *snes);

// Emulation core: the game register interface, addresses 0x2000-0x5FFF of the system banks (the bank is not
// passed), and a readable byte for every 24-bit address.
uint8 ReadReg(uint16 address);
uint16 ReadRegWord(uint16 address);
void WriteReg(uint16 address, uint8 value);
void WriteRegWord(uint16 address, uint16 value);
uint8 *RomPtr(uint32 address24);

// Emulation core: internal registers of the machine (the machine may be null).
uint8 snes_readReg(Snes *snes, uint16 address);
void snes_writeReg(Snes *snes, uint16 address, uint8 value);

// Emulation core: A-bus and B-bus access for DMA.
uint8 snes_read(Snes *snes, uint32 address24);
void snes_write(Snes *snes, uint32 address24, uint8 value);
uint8 snes_readBBus(Snes *snes, uint8 address);
void snes_writeBBus(Snes *snes, uint8 address, uint8 value);

// Emulation core: the beam position before each scanout line, and the start of the vertical blank.
void snes_setBeamPosition(Snes *snes, uint16 h, uint16 v);
void snes_beginVblank(Snes *snes);

// Emulation core: 16 host buttons in serial order, the first bit out in bit 15.
uint16 SwapInputBits(uint16 buttons);

// Emulation core: its globals; machine start-up publishes and shut-down clears the pointers.
extern uint8 g_ram[0x20000];
extern uint8 *g_rom;
extern uint8 *g_sram;
extern int32 g_sram_size;
extern Dma *g_dma;
extern Ppu *g_ppu;
extern int32 snes_frame_counter;
// Emulation core: cycle pacing estimates that register accesses (and the audio processor) advance.
extern uint64 g_main_cpu_cycles_estimate;
extern uint64 g_apu_pace_cycles_estimate;
extern uint64 g_apu_timer0_total_ticks;

// Emulation core: its hook slots, called when not null; game registration fills them.
typedef void (*SpcOpcodePatchHook)(Spc *spc, uint16 opcode_address);
typedef int (*SpcOpcodeCycleHook)(Spc *spc, uint16 opcode_address, int cycles);  // the cycles to use
extern RtlGameRdnmiReadFunc g_snes_rdnmi_read_hook;
extern SpcOpcodePatchHook g_spc_opcode_patch_hook;
extern SpcOpcodeCycleHook g_spc_opcode_cycle_hook;

// Runtime: the one machine and its register block.
extern Snes *g_snes;
extern Cpu *g_snes_cpu;

}  // extern "C"
