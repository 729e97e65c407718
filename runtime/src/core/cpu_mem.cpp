// Bus access for generated code. Every memory access of a recompiled game passes through here, so the work
// RAM cases are decided first and stay inline; registers, cartridge RAM bytes and ROM are out of line, while
// a 16-bit cartridge RAM access is decided inline as one load or store. Nothing allocates, nothing locks.
#include <string.h>

#include "core/bus_internal.h"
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

// The system banks (00-3F, 80-BF) have bit 0x40 clear; their first 8 KiB mirror work RAM. Tested as one
// condition, so that the accesses that get past it (cartridge RAM, registers, ROM) take no extra branch.
inline bool is_low_mirror(uint8 bank, uint16 address) {
    return ((bank & 0x40) | (address & 0xE000)) == 0;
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

// How the bus reaches cartridge RAM, decided by bus_cartridge_ram_changed whenever the published RAM or the
// machine's mapping changes, so that an access reads the window of its bank here instead of following
// g_snes to its cartridge's mapping and testing that mapping's windows one by one. Each bank has at most one
// window: addresses start .. start + span - 1 reach RAM offset base + (address - start), wrapped by the RAM
// size. A span of 0 means no window (ROM); every span is 0 until a machine publishes its RAM.
struct CartRamWindow {
    // For 16-bit accesses: the RAM byte of window index i is words[i & word_mask], as long as the RAM size
    // is a power of two; word_mask is then one less than the smaller of span and size. It is 0 (every word
    // splits) for other sizes, which wrap by remainder.
    uint8 *words;
    uint16 start;
    uint16 span;
    uint32 word_mask;
};
struct CartRamView {
    CartRamWindow banks[256];
    uint32 base[256];
    uint8 *ram;
    uint32 size;
};
CartRamView s_cart_ram;

// Cartridge RAM offset of (bank, address), or false. Callers have routed work RAM and registers elsewhere.
inline bool sram_offset(uint8 bank, uint16 address, uint32 *offset) {
    const CartRamWindow &window = s_cart_ram.banks[bank];
    const uint32 in_window = (uint32)address - window.start;
    if (in_window >= window.span) return false;
    *offset = qv_cart_wrap_offset(s_cart_ram.base[bank] + in_window, s_cart_ram.size);
    return true;
}

// The cartridge RAM of a 16-bit access whose two bytes are neighbours in cartridge RAM, so that one load or
// store serves both, or false. Within a window the bytes run on by one, so the high byte is the next
// RAM byte unless the low byte is the window's last (ROM lies past it) or the RAM's last (the high byte
// wraps to offset 0): both are the index word_mask.
inline bool sram_word(uint8 bank, uint16 address, uint8 **word) {
    const CartRamWindow &window = s_cart_ram.banks[bank];
    const uint32 in_window = (uint32)address - window.start;
    if (in_window >= window.span) return false;
    const uint32 index = in_window & window.word_mask;
    if (index == window.word_mask) return false;
    *word = window.words + index;
    return true;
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
    if (sram_offset(bank, address, &offset)) return s_cart_ram.ram[offset];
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
    uint8 *sram = s_cart_ram.ram;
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

// The window of one bank: HiROM cartridges take the cartridge map's HiROM window (its decoder gives the
// unwrapped offset of the window's first address when asked with a size above every offset). Every other
// case (LoROM, a ROM-less machine, no machine yet) uses the bus's own two windows, which differ from the
// cartridge map's LoROM decoder on purpose: FE/FF read as ROM, and 6000-7FFF of the system banks is RAM.
bool cartridge_ram_window(bool hirom, uint8 bank, CartRamWindow *window, uint32 *base) {
    if (hirom) {
        const QvCartAddress first = qv_cart_map_write_inline(QV_CART_MAPPING_HIROM, bank, 0x6000, 1u << 31);
        if (first.region != QV_CART_REGION_SRAM) return false;
        *window = {nullptr, 0x6000, 0x2000, 0};
        *base = first.offset;
    } else if ((bank & 0x7F) >= 0x70 && (bank & 0x7F) <= 0x7D) {  // banks 70-7D and F0-FD
        *window = {nullptr, 0x0000, 0x8000, 0};
        *base = (uint32)(bank & 0x0F) << 15;
    } else if ((bank & 0x40) == 0) {
        *window = {nullptr, 0x6000, 0x2000, 0};
        *base = (uint32)(bank & 0x1F) << 13;
    } else {
        return false;
    }
    return true;
}

}  // namespace

void quorvelind::bus_cartridge_ram_changed() {
    CartRamView &view = s_cart_ram;
    view = CartRamView{};
    const int32 size = g_sram_size;
    if (g_sram == nullptr || size <= 0) return;
    const Snes *snes = g_snes;
    const bool hirom = snes != nullptr && snes->cart != nullptr && snes->cart->type == QV_CART_MAPPING_HIROM;
    view.ram = g_sram;
    view.size = (uint32)size;
    const bool power_of_two = (view.size & (view.size - 1)) == 0;
    for (uint32 bank = 0; bank < 256; ++bank) {
        CartRamWindow &window = view.banks[bank];
        if (!cartridge_ram_window(hirom, (uint8)bank, &window, &view.base[bank]) || !power_of_two) continue;
        window.word_mask = (window.span < view.size ? window.span : view.size) - 1;
        window.words = view.ram + (view.base[bank] & (view.size - 1));
    }
}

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
    uint8 *word;
    if (sram_word(bank, address, &word)) return load16(word);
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
        uint8 *word;
        if (!qv_runner_event_enabled(QV_EVENT_MASK_MEMORY_WRITE) && sram_word(bank, address, &word)) {
            store16(word, value);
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
