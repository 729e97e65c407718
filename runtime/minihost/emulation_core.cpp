// Stand-in for the emulation core: the machine record, the register interface, ROM pointers and the
// globals the runtime shares with the core. Registers answer what the test set; calls are logged.
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "minihost.h"

uint8 *minihost_a_bus;

extern "C" {
uint8 g_ram[0x20000];
uint8 *g_rom;
uint8 *g_sram;
int32 g_sram_size;
Dma *g_dma;
Ppu *g_ppu;
int32 snes_frame_counter;
uint64 g_main_cpu_cycles_estimate;
uint64 g_apu_pace_cycles_estimate;
uint64 g_apu_timer0_total_ticks;
RtlGameRdnmiReadFunc g_snes_rdnmi_read_hook;
SpcOpcodePatchHook g_spc_opcode_patch_hook;
SpcOpcodeCycleHook g_spc_opcode_cycle_hook;
}

namespace {

constexpr uint32 kPatternSize = 0x10000;
uint8 s_rom_pattern[kPatternSize];
constexpr uint16 kDmaStartRegister = 0x420B;
constexpr uint16 kHdmaStartRegister = 0x420C;
uint64 s_lifetime_generation;

// A fixed pattern in which neighbouring addresses and the same address in other banks differ.
uint32 pattern_index(uint32 address24) {
    return (address24 ^ ((address24 >> 16) * 0x9E37u)) & (kPatternSize - 1);
}

struct PatternInit {
    PatternInit() {
        for (uint32 i = 0; i < kPatternSize; ++i)
            s_rom_pattern[i] = (uint8)((i * 131u + (i >> 8) * 7u + 0x5Au) & 0xFF);
    }
} s_pattern_init;

void record(MinihostCall kind, Snes *machine, uint16 address, uint16 value) {
    MinihostRegisterCall &c =
        g_minihost.register_calls[g_minihost.register_call_count % kMinihostLogCapacity];
    c.kind = kind;
    c.machine = machine;
    c.address = address;
    c.value = value;
    c.main_cycles = g_main_cpu_cycles_estimate;
    c.apu_cycles = g_apu_pace_cycles_estimate;
    ++g_minihost.register_call_count;
}

// A test's image first; else the ROM of the published machine's cartridge where its map puts ROM; else the
// pattern.
uint8 *rom_slot(uint32 address24) {
    address24 &= 0xFFFFFF;
    if (g_minihost.rom_image != nullptr && g_minihost.rom_image_size != 0)
        return const_cast<uint8 *>(g_minihost.rom_image) + address24 % g_minihost.rom_image_size;
    const Cart *cart = g_snes != nullptr ? g_snes->cart : nullptr;
    if (cart != nullptr && cart->rom != nullptr && cart->romSize != 0) {
        const QvCartAddress at = qv_cart_map_read(cart->type, (uint8)(address24 >> 16), (uint16)address24,
                                                  cart->romSize, cart->ramSize);
        if (at.region == QV_CART_REGION_ROM) return cart->rom + at.offset;
    }
    return &s_rom_pattern[pattern_index(address24)];
}

void release_machine(Snes *snes) {
    apu_free(snes->apu);
    cart_free(snes->cart);
    dma_free(snes->dma);
    free(snes->ppu);
    cpu_free(snes->cpu);
    free(snes);
}

// The interrupt and beam state of a machine at power-on.
void reset_beam(Snes *snes) {
    snes->vIrqEnabled = false;
    snes->vTimer = 0;
    snes->inIrq = false;
    snes->hPos = 0;
    snes->vPos = 0;
    snes->inVblank = false;
}

// The controller registers reach the machine's ports, as the core's register handlers route them; without
// a machine they answer what the test set like every other register.
constexpr uint16 kSerialPort1 = 0x4016;
constexpr uint16 kSerialPort2 = 0x4017;
constexpr uint16 kAutoReadFirst = 0x4218;
constexpr uint16 kAutoReadLast = 0x421B;

bool controller_register(uint16 address) {
    return g_snes != nullptr && (address == kSerialPort1 || address == kSerialPort2 ||
                                 (address >= kAutoReadFirst && address <= kAutoReadLast));
}

uint8 controller_read(uint16 address) {
    if (address == kSerialPort1 || address == kSerialPort2)
        return snes_input_read(g_snes, address - kSerialPort1);
    const uint16 word = snes_input_auto_result(g_snes, (address - kAutoReadFirst) / 2u);
    return (uint8)((address & 1) != 0 ? word >> 8 : word);
}

uint8 register_read(uint16 address) {
    return controller_register(address) ? controller_read(address) : g_minihost.register_answer[address];
}

// Writes of the PPU's registers reach the published PPU, and the serial latch reaches the ports.
void register_write(uint16 address, uint8 value) {
    if (address >= 0x2100 && address <= 0x213F && g_ppu != nullptr) ppu_write(g_ppu, (uint8)address, value);
    if (address == kSerialPort1 && g_snes != nullptr) snes_input_latch(g_snes, (value & 1) != 0);
}

}  // namespace

// Mapped once; a reset hands the pages back, so only what a test touched costs anything.
void minihost_clear_a_bus() {
    if (minihost_a_bus == nullptr) {
        void *pages = mmap(nullptr, kMinihostABusSize, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (pages == MAP_FAILED) abort();
        minihost_a_bus = static_cast<uint8 *>(pages);
    } else if (madvise(minihost_a_bus, kMinihostABusSize, MADV_DONTNEED) != 0) {
        memset(minihost_a_bus, 0, kMinihostABusSize);
    }
}

uint8 minihost_rom_byte(uint32 address24) {
    return *rom_slot(address24);
}

const MinihostRegisterCall &minihost_register_call(uint64 index) {
    return g_minihost.register_calls[index % kMinihostLogCapacity];
}

extern "C" {

// The machine's parts are the runtime's own (CPU register block, cartridge, DMA unit, controller ports,
// audio processor) and the PPU renderer stand-in's Ppu; buffers are released with free().
Snes *snes_init(uint8 *ram) {
    ++g_minihost.snes_init_calls;
    minihost_step("snes_init");
    if (g_minihost.fail_snes_init) return nullptr;
    Snes *snes = static_cast<Snes *>(calloc(1, sizeof(Snes)));
    if (snes == nullptr) return nullptr;
    snes->cpu = cpu_init();
    snes->ppu = static_cast<Ppu *>(calloc(1, sizeof(Ppu)));
    snes->dma = dma_init(snes);
    snes->cart = cart_init(snes);
    snes->apu = apu_init();
    if (snes->cpu == nullptr || snes->ppu == nullptr || snes->dma == nullptr || snes->cart == nullptr ||
        snes->apu == nullptr) {
        release_machine(snes);
        return nullptr;
    }
    snes->ram = ram;
    snes_input_reset(snes);
    snes->abiLifetimeGeneration = ++s_lifetime_generation;
    // The draw flags are the runtime's and a core knows nothing of them: they are left set, so that start-up
    // has to clear them. A cartridge RAM given here is the cartridge's, released with free().
    snes->diagnosticDrawRequested = true;
    snes->diagnosticMissingDrawReported = true;
    if (g_minihost.snes_init_cart_ram_bytes != 0) {
        uint8 *cart_ram = static_cast<uint8 *>(malloc(g_minihost.snes_init_cart_ram_bytes));
        if (cart_ram == nullptr) {
            release_machine(snes);
            return nullptr;
        }
        memset(cart_ram, 0xA5, g_minihost.snes_init_cart_ram_bytes);
        snes->cart->ram = cart_ram;
        snes->cart->ramSize = g_minihost.snes_init_cart_ram_bytes;
        g_minihost.snes_init_cart_ram = cart_ram;
    }
    return snes;
}

void snes_reset(Snes *snes, bool hard) {
    ++g_minihost.snes_reset_calls;
    minihost_step("snes_reset");
    if (snes == nullptr) return;
    cpu_reset(snes->cpu);
    cart_reset(snes->cart);
    dma_reset(snes->dma);
    ppu_reset(snes->ppu);
    snes_input_reset(snes);
    apu_reset(snes->apu);
    reset_beam(snes);
    if (hard && snes->ram != nullptr) memset(snes->ram, 0, sizeof(g_ram));
}

void snes_free(Snes *snes) {
    ++g_minihost.snes_free_calls;
    minihost_step("snes_free");
    if (snes != nullptr) release_machine(snes);
}

uint8 ReadReg(uint16 address) {
    const uint8 answer = register_read(address);
    record(MinihostCall::ReadReg, nullptr, address, answer);
    return answer;
}

uint16 ReadRegWord(uint16 address) {
    const uint16 answer = (uint16)(register_read(address) | register_read((uint16)(address + 1)) << 8);
    record(MinihostCall::ReadRegWord, nullptr, address, answer);
    return answer;
}

void WriteReg(uint16 address, uint8 value) {
    record(MinihostCall::WriteReg, nullptr, address, value);
    register_write(address, value);
}

void WriteRegWord(uint16 address, uint16 value) {
    record(MinihostCall::WriteRegWord, nullptr, address, value);
    register_write(address, (uint8)value);
    register_write((uint16)(address + 1), (uint8)(value >> 8));
}

uint8 *RomPtr(uint32 address24) {
    ++g_minihost.rom_ptr_calls;
    g_minihost.last_rom_ptr_address = address24;
    return rom_slot(address24);
}

uint8 snes_readReg(Snes *snes, uint16 address) {
    const uint8 answer = g_minihost.register_answer[address];
    record(MinihostCall::MachineReadReg, snes, address, answer);
    return answer;
}

void snes_writeReg(Snes *snes, uint16 address, uint8 value) {
    record(MinihostCall::MachineWriteReg, snes, address, value);
}

// The A bus: one flat 16 MiB array, except that the DMA start registers of the system banks reach the DMA
// unit as the console routes them, so a transfer can write its own start register.
uint8 snes_read(Snes *, uint32 address24) {
    return minihost_a_bus[address24 & 0xFFFFFF];
}

void snes_write(Snes *snes, uint32 address24, uint8 value) {
    address24 &= 0xFFFFFF;
    const uint16 address = (uint16)address24;
    if ((address24 & 0x400000) == 0 && (address == kDmaStartRegister || address == kHdmaStartRegister)) {
        if (snes != nullptr) dma_startDma(snes->dma, value, address == kHdmaStartRegister);
        return;
    }
    minihost_a_bus[address24] = value;
}

uint8 snes_readBBus(Snes *snes, uint8 address) {
    const uint8 answer = g_minihost.register_answer[0x2100 | address];
    record(MinihostCall::ReadBBus, snes, address, answer);
    return answer;
}

void snes_writeBBus(Snes *snes, uint8 address, uint8 value) {
    record(MinihostCall::WriteBBus, snes, address, value);
}

void snes_setBeamPosition(Snes *snes, uint16 h, uint16 v) {
    if (snes == nullptr) return;
    snes->hPos = h;
    snes->vPos = v;
}

void snes_beginVblank(Snes *snes) {
    ++g_minihost.begin_vblank_calls;
    if (snes != nullptr) snes->inVblank = true;
}

// The stand-in's host word holds the buttons from bit 0 in the order the pad shifts them out (B, Y, Select,
// Start, Up, Down, Left, Right, A, X, L, R), so the serial order is the word reversed.
uint16 SwapInputBits(uint16 buttons) {
    uint16 serial = 0;
    for (int bit = 0; bit < 16; ++bit) serial = (uint16)(serial | ((buttons >> bit) & 1) << (15 - bit));
    return serial;
}

}  // extern "C"
