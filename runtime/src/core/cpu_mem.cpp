// Bus access for generated code. Every memory access of a recompiled game passes through here, so the work
// RAM cases are decided first and stay inline; registers, cartridge RAM bytes and ROM are out of line, while
// a 16-bit cartridge RAM access is decided inline as one load or store. Nothing allocates, nothing locks.
#include <string.h>

#include "quorvelind/game/cpu.h"
#include "quorvelind/game/runtime.h"
#include "quorvelind/runner/events.h"
#include "runner/runner_internal.h"
#include "snes/cart_map_internal.h"
#include "snes/snes.h"

#define QV_LIKELY(x) __builtin_expect(!!(x), 1)
#define QV_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define QV_NOINLINE __attribute__((noinline))
// The four entry points start on a cache line of their own: without it their placement alone moved the
// measured cost of a path by a tenth or more from one link to the next.
#define QV_HOT_ENTRY __attribute__((aligned(64)))

extern "C" {
CpuState g_cpu;
CpuStateHook g_cpu_brk_hook;
CpuStateHook g_cpu_cop_hook;
uint32 g_cpu_wait_pc24;
uint32 g_cpu_wait_resume_pc24;
}

namespace {

// Banks 7E and 7F are the linear work RAM: 7E at 0x00000, 7F at 0x10000. They are tested first, one bank
// compare each, before anything else is looked at.
constexpr uint32 kBank7FBase = 0x10000;

// The system banks (00-3F, 80-BF) have bit 0x40 clear; their first 8 KiB mirror work RAM.
inline bool is_low_mirror(uint8 bank, uint16 address) {
    return (bank & 0x40) == 0 && address < 0x2000;
}
inline bool is_hardware_register(uint8 bank, uint16 address) {
    return (bank & 0x40) == 0 && address >= 0x2000 && address < 0x6000;
}

inline uint16 load16(const uint8 *p) {
    uint16 v;
    memcpy(&v, p, 2);
    return v;
}
inline void store16(uint8 *p, uint16 v) {
    memcpy(p, &v, 2);
}

// Every register access costs one main-CPU step; the audio ports (0x2140-0x217F) also advance the audio
// pacing.
inline void pace_hardware(uint16 address) {
    g_main_cpu_cycles_estimate += 256;
    if ((address & 0x7FC0) == 0x2140) g_apu_pace_cycles_estimate += 8;
}

inline bool cartridge_is_hirom() {
    const Snes *snes = g_snes;
    return snes != nullptr && snes->cart != nullptr && snes->cart->type == QV_CART_MAPPING_HIROM;
}

// Cartridge RAM offset of (bank, address), or false. HiROM cartridges decode through the cartridge map; every
// other case (LoROM, a ROM-less machine, no machine yet) uses the bus's own two windows, which differ from
// the cartridge map's LoROM decoder on purpose (FE/FF read as ROM, and 6000-7FFF of the system banks is RAM).
// The window arithmetic runs on 32-bit copies, which spares the 16-bit path a few extensions.
inline bool sram_offset(uint8 bank, uint16 address, uint32 *offset) {
    const int32 size = g_sram_size;
    if (g_sram == nullptr || size <= 0) return false;
    if (cartridge_is_hirom()) {
        const QvCartAddress decoded =
            qv_cart_map_write_inline(QV_CART_MAPPING_HIROM, bank, address, (uint32)size);
        if (decoded.region != QV_CART_REGION_SRAM) return false;
        *offset = decoded.offset;
        return true;
    }
    const uint32 b = bank, a = address;
    uint32 linear;
    if (a < 0x8000 && (b & 0x7F) - 0x70 <= 0x0D) {  // banks 70-7D and F0-FD
        linear = ((b & 0x0F) << 15) | a;
    } else if ((b & 0x40) == 0 && a - 0x6000 < 0x2000) {
        linear = ((b & 0x1F) << 13) | (a - 0x6000);
    } else {
        return false;
    }
    *offset = qv_cart_wrap_offset(linear, (uint32)size);
    return true;
}

// Cartridge RAM offset of a 16-bit access whose two bytes are neighbours in cartridge RAM, so that one load
// or store serves both. Every window ends at address 0x7FFF (ROM lies past it) and within a window the
// offsets run on by one, so the high byte is the next RAM byte unless the low byte is the window's last
// address or the RAM's last byte (the high byte then wraps to offset 0).
inline bool sram_word_offset(uint8 bank, uint16 address, uint32 *offset) {
    if (address >= 0x7FFF) return false;
    return sram_offset(bank, address, offset) && *offset + 1 < (uint32)g_sram_size;
}

QV_NOINLINE void write_ram8_reported(uint8 *ram, uint32 offset, uint8 value) {
    const uint8 previous = ram[offset];
    ram[offset] = value;
    qv_runner_emit_memory_write(g_snes, QV_MEMORY_WRAM, offset, previous, value, 1);
}

QV_NOINLINE void write_ram16_reported(uint8 *ram, uint32 offset, uint16 value) {
    const uint16 previous = load16(ram + offset);
    store16(ram + offset, value);
    qv_runner_emit_memory_write(g_snes, QV_MEMORY_WRAM, offset, previous, value, 2);
}

// Everything that is not work RAM: registers, cartridge RAM, ROM.
QV_NOINLINE uint8 read8_outside_ram(uint8 bank, uint16 address) {
    if (is_hardware_register(bank, address)) {
        pace_hardware(address);
        return ReadReg(address);
    }
    uint32 offset;
    if (sram_offset(bank, address, &offset)) return g_sram[offset];
    return *RomPtr(((uint32)bank << 16) | address);
}

QV_NOINLINE void write8_outside_ram(uint8 bank, uint16 address, uint8 value) {
    if (is_hardware_register(bank, address)) {
        pace_hardware(address);
        WriteReg(address, value);
        return;
    }
    uint32 offset;
    if (!sram_offset(bank, address, &offset)) return;  // ROM: dropped without a report
    uint8 *sram = g_sram;
    if (qv_runner_event_enabled(QV_EVENT_MASK_MEMORY_WRITE)) {
        const uint8 previous = sram[offset];
        sram[offset] = value;
        qv_runner_emit_memory_write(g_snes, QV_MEMORY_SRAM, offset, previous, value, 1);
        return;
    }
    sram[offset] = value;
}

// The high byte's bank: the address wraps within the bank except at 0xFFFF, which carries into the next.
inline uint8 high_byte_bank(uint8 bank, uint16 address) {
    return address == 0xFFFF ? (uint8)(bank + 1) : bank;
}

// A 16-bit access that no single load or store serves: the low byte, then the high byte at the next
// address, each through the 8-bit rules with their own pacing, events and dropped ROM writes.
QV_NOINLINE uint16 read16_split(CpuState *cpu, uint8 bank, uint16 address) {
    const uint8 low = cpu_read8(cpu, bank, address);
    const uint8 high = cpu_read8(cpu, high_byte_bank(bank, address), (uint16)(address + 1));
    return (uint16)(low | (high << 8));
}

QV_NOINLINE void write16_split(CpuState *cpu, uint8 bank, uint16 address, uint16 value) {
    cpu_write8(cpu, bank, address, (uint8)value);
    cpu_write8(cpu, high_byte_bank(bank, address), (uint16)(address + 1), (uint8)(value >> 8));
}

// The rest of a 16-bit access outside work RAM and cartridge RAM words: a register word, or a split.
QV_NOINLINE uint16 read16_outside_ram(CpuState *cpu, uint8 bank, uint16 address) {
    if (is_hardware_register(bank, address)) {
        pace_hardware(address);
        return ReadRegWord(address);
    }
    return read16_split(cpu, bank, address);
}

QV_NOINLINE void write16_outside_ram(CpuState *cpu, uint8 bank, uint16 address, uint16 value) {
    if (is_hardware_register(bank, address)) {
        pace_hardware(address);
        WriteRegWord(address, value);
        return;
    }
    write16_split(cpu, bank, address, value);
}

}  // namespace

extern "C" {

void cpu_state_init(CpuState *cpu, uint8 *ram) {
    memset(cpu, 0, sizeof(*cpu));
    cpu->S = 0x01FF;
    cpu->P = 0x34;
    cpu->m_flag = 1;
    cpu->x_flag = 1;
    cpu->emulation = 1;
    cpu->_flag_I = 1;
    cpu->ram = ram;
}

uint16 qv_cpu_stack_pointer(void) {
    return g_cpu.S;
}
uint8 qv_cpu_program_bank(void) {
    return g_cpu.PB;
}

QV_HOT_ENTRY uint8 cpu_read8(CpuState *cpu, uint8 bank, uint16 address) {
    if (QV_LIKELY(bank == 0x7E)) return cpu->ram[address];
    if (bank == 0x7F) return cpu->ram[kBank7FBase + address];
    if (is_low_mirror(bank, address)) return cpu->ram[address];
    return read8_outside_ram(bank, address);
}

QV_HOT_ENTRY void cpu_write8(CpuState *cpu, uint8 bank, uint16 address, uint8 value) {
    uint32 offset;
    if (QV_LIKELY(bank == 0x7E)) {
        offset = address;
    } else if (bank == 0x7F) {
        offset = kBank7FBase + address;
    } else if (is_low_mirror(bank, address)) {
        offset = address;
    } else {
        write8_outside_ram(bank, address, value);
        return;
    }
    if (QV_UNLIKELY(qv_runner_event_enabled(QV_EVENT_MASK_MEMORY_WRITE))) {
        write_ram8_reported(cpu->ram, offset, value);
        return;
    }
    cpu->ram[offset] = value;
}

// Work RAM is one linear 128 KiB block, so a 16-bit access is a single load wherever both bytes stay inside
// it: anywhere in 7E (7E:FFFF reaches 7F:0000), in 7F except 7F:FFFF, and in the low mirror (00:1FFF reaches
// work RAM 0x2000, not the register at 0x2000). A cartridge RAM word is one load or store as well, decided
// here so that it costs no second call.
QV_HOT_ENTRY uint16 cpu_read16(CpuState *cpu, uint8 bank, uint16 address) {
    if (QV_LIKELY(bank == 0x7E)) return load16(cpu->ram + address);
    if (bank == 0x7F && address != 0xFFFF) return load16(cpu->ram + kBank7FBase + address);
    if (is_low_mirror(bank, address)) return load16(cpu->ram + address);
    uint32 offset;
    if (sram_word_offset(bank, address, &offset)) return load16(g_sram + offset);
    return read16_outside_ram(cpu, bank, address);
}

QV_HOT_ENTRY void cpu_write16(CpuState *cpu, uint8 bank, uint16 address, uint16 value) {
    uint32 offset;
    if (QV_LIKELY(bank == 0x7E)) {
        offset = address;
    } else if (bank == 0x7F && address != 0xFFFF) {
        offset = kBank7FBase + address;
    } else if (is_low_mirror(bank, address)) {
        offset = address;
    } else {
        // A reported cartridge RAM store goes byte by byte: its events are one byte wide.
        if (!qv_runner_event_enabled(QV_EVENT_MASK_MEMORY_WRITE) &&
            sram_word_offset(bank, address, &offset)) {
            store16(g_sram + offset, value);
            return;
        }
        write16_outside_ram(cpu, bank, address, value);
        return;
    }
    if (QV_UNLIKELY(qv_runner_event_enabled(QV_EVENT_MASK_MEMORY_WRITE))) {
        write_ram16_reported(cpu->ram, offset, value);
        return;
    }
    store16(cpu->ram + offset, value);
}

}  // extern "C"
