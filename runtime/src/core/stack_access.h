// Emulated stack bytes for the call and return boundaries.
//
// The stack lives in bank 0, and in native mode below 0x2000, the low work-RAM mirror: there the bus maps
// address to work RAM offset address, a read has no side effect and a write reports a memory-write event
// only when that event is wanted. The boundaries take exactly that case inline, since they run at every
// emulated JSR, JSL, RTS and RTL, and hand every other address to the bus.
#ifndef QUORVELIND_CORE_STACK_ACCESS_H
#define QUORVELIND_CORE_STACK_ACCESS_H

#include "quorvelind/game/cpu.h"
#include "quorvelind/game/runtime.h"
#include "quorvelind/runner/events.h"

namespace quorvelind {

inline uint8 stack_read8(CpuState *cpu, uint16 address) {
    if (__builtin_expect(address < 0x2000, 1)) return cpu->ram[address];
    return cpu_read8(cpu, 0, address);
}

inline void stack_write8(CpuState *cpu, uint16 address, uint8 value) {
    if (__builtin_expect(address < 0x2000 && (g_qv_runner_event_mask & QV_EVENT_MASK_MEMORY_WRITE) == 0, 1)) {
        cpu->ram[address] = value;
        return;
    }
    cpu_write8(cpu, 0, address, value);
}

// Pushes `count` bytes (1 to 3), bytes[0] first, as the 65816 does: store at S, then S - 1.
inline void stack_push(CpuState *cpu, const uint8 *bytes, unsigned count) {
    uint16 s = cpu->S;
    if (__builtin_expect(
            s >= count && s < 0x2000 && (g_qv_runner_event_mask & QV_EVENT_MASK_MEMORY_WRITE) == 0, 1)) {
        for (unsigned i = 0; i < count; ++i) cpu->ram[s - i] = bytes[i];
        cpu->S = static_cast<uint16>(s - count);
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        cpu_write8(cpu, 0, cpu->S, bytes[i]);
        cpu->S = static_cast<uint16>(cpu->S - 1);
    }
}

// Drops `count` pulled bytes whose values are not needed: S + 1 up to S + count are read only where the
// read can have an effect (outside the low mirror).
inline void stack_discard(CpuState *cpu, unsigned count) {
    uint16 s = cpu->S;
    if (__builtin_expect(s + count < 0x2000u, 1)) {
        cpu->S = static_cast<uint16>(s + count);
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        cpu->S = static_cast<uint16>(cpu->S + 1);
        cpu_read8(cpu, 0, cpu->S);
    }
}

}  // namespace quorvelind

#endif
