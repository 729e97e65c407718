// The audio processor: the sound CPU's side of the APU (its bus, timers, port queue and stepping), which owns
// the SPC700 and S-DSP records of the emulation core. The runtime defines these (rt-audioproc); the hook
// slots are filled by game registration and called by the audio processor.
#pragma once

#include <stddef.h>

#include "quorvelind/game/types.h"

extern "C" {

struct SaveLoadInfo;
typedef struct Apu Apu;
typedef struct Spc Spc;
typedef struct Dsp Dsp;

typedef struct Timer {
    uint8 cycles;   // prescaler countdown to the next tick
    uint8 divider;  // ticks since the counter last moved
    uint8 target;   // 0 means 256
    uint8 counter;  // 4-bit output
    bool enabled;
} Timer;

// A main-CPU port write that becomes visible to the sound CPU from sample target_sample on.
typedef struct ApuPortWrite {
    uint64 target_sample;
    uint8 port;  // 0-3
    uint8 val;
} ApuPortWrite;

#define APU_PORT_QUEUE_CAPACITY 128u

typedef struct Apu {
    Spc *spc;                        // owned
    Dsp *dsp;                        // owned
    bool diagnosticCountersEnabled;  // QUORVELIND_SPC_DIAGNOSTICS, read at creation
    bool auditWritesEnabled;         // QUORVELIND_APU_AUDIT_PREFIX, read at creation
    uint8 ramWritten[0x2000];        // one bit per audio-RAM byte: bit (a & 7) of byte a >> 3
    uint8 ram[0x10000];              // also handed to the S-DSP; stays in place for the record's life
    bool romReadable;                // the boot program is visible at $FFC0-$FFFF
    uint8 dspAdr;                    // $F2
    uint32 cycles;                   // audio cycles run (wraps)
    uint8 inPorts[6];                // [0]-[3]: $F4-$F7 as the sound CPU reads them; [4], [5]: $F8, $F9
    uint8 outPorts[4];               // $F4-$F7 as the sound CPU wrote them
    Timer timer[3];
    uint8 cpuCyclesLeft;  // of the sound CPU's current instruction
    uint8 dspSlot;        // 0-31 within the 32-cycle sample period
    uint8 pad[6];         // carried in the snapshot only
    ApuPortWrite portQueue[APU_PORT_QUEUE_CAPACITY];
    uint32 portQHead;  // free-running; the entry of position p is p & 127, the count tail - head
    uint32 portQTail;
    uint64 sampleClock;  // DSP samples completed
    uint64 cycleClock;   // audio cycles run
    // Pacing state of the outside scheduling that chooses the target samples of port writes; the runtime
    // only clears, saves and restores it.
    uint64 timelineTargetCycles;
    uint32 timelineCycleRemainder;
    uint64 portClock;
    uint64 portClockNs;
    uint64 portLastTarget[4];
    uint8 portLastVal[4];
    uint8 portLastValid[4];
} Apu;

// The legacy snapshot hands ram through pad to the stream as one block, which relies on these fields lying
// back to back.
static_assert(sizeof(Timer) == 5 && sizeof(ApuPortWrite) == 16, "Timer and ApuPortWrite layouts");
static_assert(offsetof(Apu, romReadable) == offsetof(Apu, ram) + 0x10000 &&
                  offsetof(Apu, cycles) == offsetof(Apu, dspAdr) + 1 &&
                  offsetof(Apu, inPorts) == offsetof(Apu, cycles) + 4 &&
                  offsetof(Apu, pad) + 6 - offsetof(Apu, ram) == 65575,
              "audio RAM to pad lie without gaps");

// Hook slots, called when not null; game registration and the audio extension switch fill the first
// three, nothing in the runtime fills the last.
typedef void (*ApuSpcDspWriteHook)(Apu *apu, uint8 address, uint8 value);
typedef bool (*ApuSpcDspWriteFilterHook)(Apu *apu, uint8 address, uint8 *value);  // false: no write
typedef void (*ApuExtraSaveLoadHook)(Apu *apu, struct SaveLoadInfo *info);
typedef void (*ApuSpcPortWriteTraceHook)(Apu *apu, uint8 port, uint8 value);
extern ApuSpcDspWriteHook g_apu_spc_dsp_write_hook;
extern ApuSpcDspWriteFilterHook g_apu_spc_dsp_write_filter_hook;
extern ApuExtraSaveLoadHook g_apu_extra_saveload_hook;
extern ApuSpcPortWriteTraceHook g_apu_spc_port_write_trace_hook;

// Diagnostics counters, updated only with QUORVELIND_SPC_DIAGNOSTICS on and never cleared by the runtime.
typedef struct SpcWriteRec {
    uint8 adr;  // address low byte
    uint8 val;
} SpcWriteRec;
extern uint64 g_spc_write_counts[256];           // writes per address below $100
extern uint64 g_spc_pc_histogram[65536];         // instructions started per program counter
extern int g_spc_pc_max_seen;                    // highest program counter seen
extern uint64 g_spc_outport_value_counts[1024];  // writes per output port and value (port * 256 + value)
extern SpcWriteRec g_spc_recent_outport_writes[32];
extern uint32 g_spc_recent_outport_idx;  // next position, used & 31; wraps freely

Apu *apu_init(void);  // null on failure
void apu_free(Apu *apu);
void apu_reset(Apu *apu);  // power-on state
void apu_clearPortQueue(Apu *apu);
void apu_schedulePortWrite(Apu *apu, uint8 port, uint8 value, uint64 target_sample);
void apu_cycle(Apu *apu);
void apu_runCycles(Apu *apu, uint32 count);  // the same as count calls of apu_cycle
uint8 apu_cpuRead(Apu *apu, uint16 address);
void apu_cpuWrite(Apu *apu, uint16 address, uint8 value);
void apu_markRamWritten(Apu *apu, uint16 address, uint32 count);
uint64 apu_cycle_count(const Apu *apu);
uint64 snes_apu_cycle_count(void);  // of the most recently created audio processor still alive
void apu_saveload(Apu *apu, struct SaveLoadInfo *info);

}  // extern "C"
