// The sound CPU's bus: the I/O registers $F0-$FF, the boot program at $FFC0-$FFFF, audio RAM, and the audit
// bitmap of written RAM. The SPC700 core calls these for every memory access of the sound CPU.
#include <string.h>

#include "runner/runner_internal.h"
#include "snes/apu.h"
#include "snes/dsp.h"
#include "support/audio_audit_internal.h"

namespace {

// The runtime's own boot program: sets the stack to $EF, clears $00-$EF, announces $AA $BB on ports 0
// and 1, waits for $CC on port 0, then takes blocks by the port-0 counter handshake (destination from
// ports 2-3, data on port 1) and jumps through ports 2-3 at a block header whose port 1 is 0. Its reset
// vector is $FFC0.
constexpr uint8 k_recomp_boot_rom[64] = {
    0xCD, 0xEF, 0xBD, 0x20, 0xE8, 0x00, 0xC6, 0x1D, 0xD0, 0xFC, 0xC6, 0x8F, 0xAA, 0xF4, 0x8F, 0xBB,
    0xF5, 0xE8, 0xCC, 0x2E, 0xF4, 0xFD, 0xBA, 0xF6, 0xDA, 0x00, 0xE4, 0xF4, 0xC4, 0xF4, 0xE4, 0xF5,
    0xF0, 0x19, 0x8D, 0x00, 0xE4, 0xF4, 0xD0, 0xFC, 0xE4, 0xF5, 0xD7, 0x00, 0xCB, 0xF4, 0xFC, 0xD0,
    0x02, 0xAB, 0x01, 0x7E, 0xF4, 0xF0, 0xF1, 0x10, 0xFA, 0x2F, 0xDB, 0x1F, 0x00, 0x00, 0xC0, 0xFF};

void mark_written(Apu *apu, uint16 address) {
    apu->ramWritten[address >> 3] |= (uint8)(1u << (address & 7));
}

// A write to $F3 while $F2 names a register below $80. The value stored in RAM afterwards is the one the
// filter leaves, whether or not it let the write through.
void dsp_write_path(Apu *apu, uint8 &value) {
    if (g_apu_spc_dsp_write_hook != nullptr) g_apu_spc_dsp_write_hook(apu, apu->dspAdr, value);
    if (qv_runner_audio_trace_enabled(QV_AUDIO_TRACE_MASK_DSP_WRITE))
        qv_runner_emit_audio_trace(apu, QV_AUDIO_TRACE_DSP_WRITE, 0, 0, apu->dspAdr, value, apu->cycleClock,
                                   0, 0, nullptr);
    if (g_apu_spc_dsp_write_filter_hook != nullptr &&
        !g_apu_spc_dsp_write_filter_hook(apu, apu->dspAdr, &value))
        return;
    dsp_write(apu->dsp, apu->dspAdr, value);
}

void write_control(Apu *apu, uint8 value) {
    for (int t = 0; t < 3; ++t) {
        const bool on = (value >> t) & 1;
        if (on && !apu->timer[t].enabled) {
            apu->timer[t].divider = 0;
            apu->timer[t].counter = 0;
        }
        apu->timer[t].enabled = on;
    }
    if (value & 0x10) apu->inPorts[0] = apu->inPorts[1] = 0;
    if (value & 0x20) apu->inPorts[2] = apu->inPorts[3] = 0;
    apu->romReadable = (value & 0x80) != 0;
}

}  // namespace

extern "C" {

uint8 apu_cpuRead(Apu *apu, uint16 address) {
    if (apu == nullptr) return 0;
    switch (address) {
        case 0xF0:
        case 0xF1:
        case 0xFA:
        case 0xFB:
        case 0xFC:
            return 0;
        case 0xF2:
            return apu->dspAdr;
        case 0xF3:
            return dsp_read(apu->dsp, apu->dspAdr & 0x7F);
        case 0xF4:
        case 0xF5:
        case 0xF6:
        case 0xF7: {
            const uint8 port = (uint8)(address - 0xF4);
            const uint8 value = apu->inPorts[port];
            audio_trace_on_spc_port_read(port, value);
            if (qv_runner_audio_trace_enabled(QV_AUDIO_TRACE_MASK_SPC_PORT_READ))
                qv_runner_emit_audio_trace(apu, QV_AUDIO_TRACE_SPC_PORT_READ, 0, port, 0, value,
                                           apu->cycleClock, 0, 0, nullptr);
            return value;
        }
        case 0xF8:
        case 0xF9:
            return apu->inPorts[address - 0xF4];
        case 0xFD:
        case 0xFE:
        case 0xFF: {
            Timer &timer = apu->timer[address - 0xFD];
            const uint8 counter = timer.counter;
            timer.counter = 0;
            return counter;
        }
        default:
            break;
    }
    if (address >= 0xFFC0 && apu->romReadable) return k_recomp_boot_rom[address - 0xFFC0];
    return apu->ram[address];
}

void apu_cpuWrite(Apu *apu, uint16 address, uint8 value) {
    if (apu == nullptr) return;
    if (apu->diagnosticCountersEnabled) {
        if (address < 0x100) ++g_spc_write_counts[address];
        if (address >= 0xF4 && address <= 0xF7) {
            ++g_spc_outport_value_counts[(address - 0xF4) * 256 + value];
            g_spc_recent_outport_writes[g_spc_recent_outport_idx & 31] = SpcWriteRec{(uint8)address, value};
            ++g_spc_recent_outport_idx;
        }
    }
    switch (address) {
        case 0xF1:
            write_control(apu, value);
            break;
        case 0xF2:
            apu->dspAdr = value;
            break;
        case 0xF3:
            if (apu->dspAdr < 0x80) dsp_write_path(apu, value);
            break;
        case 0xF4:
        case 0xF5:
        case 0xF6:
        case 0xF7:
            apu->outPorts[address - 0xF4] = value;
            if (g_apu_spc_port_write_trace_hook != nullptr)
                g_apu_spc_port_write_trace_hook(apu, (uint8)(address - 0xF4), value);
            break;
        case 0xF8:
        case 0xF9:
            apu->inPorts[address - 0xF4] = value;
            break;
        case 0xFA:
        case 0xFB:
        case 0xFC:
            apu->timer[address - 0xFA].target = value;
            break;
        default:
            break;
    }
    // Registers and the boot program shadow RAM only for reads: the byte lands in RAM whatever the address.
    apu->ram[address] = value;
    if (apu->auditWritesEnabled) mark_written(apu, address);
}

void apu_markRamWritten(Apu *apu, uint16 address, uint32 count) {
    if (apu == nullptr || !apu->auditWritesEnabled || count == 0) return;
    if (count >= 0x10000) {  // every byte, however far the count goes
        memset(apu->ramWritten, 0xFF, sizeof apu->ramWritten);
        return;
    }
    for (uint32 i = 0; i < count; ++i) mark_written(apu, (uint16)(address + i));
}

}  // extern "C"
