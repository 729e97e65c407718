// A small emulated machine for the dispatch and call/return tests: work RAM, a 16 MiB ROM image whose
// bytes a test can set (opcodes the dispatcher reads at targets and sites), a dispatch table a test
// fills, and helpers that let a hand-written function look like generated code.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "core/dispatch_internal.h"
#include "dispatch_table_support.h"
#include "core/execution_internal.h"
#include "minihost.h"

class ProtocolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        minihost_reset();
        work_ram_.assign(0x20000, 0);
        rom_.assign(0x1000000, 0xEA);  // NOP everywhere: no RTS, RTL or branch unless a test puts one
        g_minihost.rom_image = rom_.data();
        g_minihost.rom_image_size = static_cast<uint32>(rom_.size());
        cpu_state_init(&cpu_, work_ram_.data());
        cpu_.emulation = 0;
        cpu_.P = 0x30;
        cpu_.PB = 0x80;
        cpu_.S = 0x01FF;
        quorvelind::clear_execution_context();
        RecompStackPop();  // at depth 0 this only makes the current name "(none)"
        cpu_dispatch_diagnostic_reset();
        table_.clear();
        publish_table();
    }

    void TearDown() override {
        install_dispatch_table(nullptr, 0);
        g_minihost.rom_image = nullptr;
        g_minihost.rom_image_size = 0;
        quorvelind::clear_execution_context();
        minihost_reset();
    }

    // Registers a body for every width at pc24 (or for one width index).
    void add_body(uint32 pc24, RecompFunction body, int width_index = -1) {
        auto it = std::find_if(table_.begin(), table_.end(),
                               [&](const RecompDispatchEntry &e) { return e.pc24 == pc24; });
        if (it == table_.end()) {
            RecompDispatchEntry e{};
            e.pc24 = pc24;
            table_.push_back(e);
            it = table_.end() - 1;
        }
        for (int i = 0; i < 4; ++i)
            if (width_index < 0 || width_index == i) it->variant[i] = body;
        std::stable_sort(
            table_.begin(), table_.end(),
            [](const RecompDispatchEntry &a, const RecompDispatchEntry &b) { return a.pc24 < b.pc24; });
        publish_table();
    }

    void publish_table() { install_dispatch_table(table_); }

    void set_rom(uint32 pc24, std::initializer_list<uint8> bytes) {
        for (uint8 b : bytes) rom_[pc24++ & 0xFFFFFF] = b;
    }

    // The emulated stack from S + 1 up to and including `top`.
    std::vector<uint8> stack_bytes(uint16 top = 0x01FF) const {
        std::vector<uint8> bytes;
        for (uint32 a = cpu_.S + 1u; a <= top; ++a) bytes.push_back(work_ram_[a]);
        return bytes;
    }

    void push_word(uint16 word) {
        work_ram_[cpu_.S] = static_cast<uint8>(word >> 8);
        cpu_.S = static_cast<uint16>(cpu_.S - 1);
        work_ram_[cpu_.S] = static_cast<uint8>(word);
        cpu_.S = static_cast<uint16>(cpu_.S - 1);
    }

    CpuState cpu_{};
    std::vector<uint8> work_ram_;
    std::vector<uint8> rom_;
    std::vector<RecompDispatchEntry> table_;
};

// What a generated function does at entry: push its name and record its entry S and host_return_valid at
// its level. A function that a dispatcher may enter as a tail-called target first takes the inherited
// return context, so that its RTS returns through the host caller that still waits for the chain.
struct Activation {
    uint16 entry_stack;
    uint8 hrv;
};

inline Activation enter_function(CpuState *cpu, const char *name, bool inherits_context = false) {
    Activation a{cpu->S, cpu->host_return_valid};
    if (inherits_context) cpu_take_tailcall_return_context(&a.entry_stack, &a.hrv);
    RecompStackPush(name);
    g_cpu_entry_s[g_recomp_stack_top - 1] = a.entry_stack;
    g_cpu_entry_hrv[g_recomp_stack_top - 1] = a.hrv;
    return a;
}

// Emulated stack operations of the 65816 (bank 0, S wrapping in 16 bits).
inline void emu_push8(CpuState *cpu, uint8 value) {
    cpu_write8(cpu, 0, cpu->S, value);
    cpu->S = static_cast<uint16>(cpu->S - 1);
}
inline void emu_push16(CpuState *cpu, uint16 value) {
    emu_push8(cpu, static_cast<uint8>(value >> 8));
    emu_push8(cpu, static_cast<uint8>(value));
}
inline uint8 emu_pull8(CpuState *cpu) {
    cpu->S = static_cast<uint16>(cpu->S + 1);
    return cpu_read8(cpu, 0, cpu->S);
}
inline uint16 emu_pull16(CpuState *cpu) {
    uint8 low = emu_pull8(cpu);
    return static_cast<uint16>(low | emu_pull8(cpu) << 8);
}

// The emulated stack from S + 1 up to 00:01FF, the top every scenario starts from.
inline void expect_stack(const CpuState *cpu, uint16 s, std::initializer_list<uint8> bytes, int line) {
    EXPECT_EQ(cpu->S, s) << "stack pointer, line " << line;
    std::vector<uint8> actual;
    for (uint32 a = s + 1u; a <= 0x01FF; ++a) actual.push_back(cpu->ram[a]);
    EXPECT_EQ(actual, std::vector<uint8>(bytes)) << "stack bytes from S+1 up, line " << line;
}
#define EXPECT_STACK(cpu, s, ...) expect_stack((cpu), (s), {__VA_ARGS__}, __LINE__)

// The code generated for the 65816 instructions the scenarios use, in the form generated code takes.
struct Frame {
    Activation self;
    const char *name;
};

// Entry of a generated function (see enter_function).
inline Frame enter(CpuState *cpu, const char *name, bool inherits_context = false) {
    return Frame{enter_function(cpu, name, inherits_context), name};
}

// JSR abs: open the scope and push the return word, call the callee directly, leave.
inline int jsr(CpuState *cpu, const Frame &f, uint16 jsr_address, RecompFunction callee,
               const char *callee_name) {
    CpuReturnScope scope;
    uint16 call_stack =
        qv_call_enter(cpu, &scope, static_cast<uint16>(jsr_address + 2), static_cast<uint16>(jsr_address + 3),
                      f.self.entry_stack, cpu->m_flag & 1, cpu->x_flag & 1, callee_name,
                      static_cast<uint32>(cpu->PB) << 16 | jsr_address);
    return qv_call_leave(cpu, &scope, callee(cpu), call_stack);
}

// JSL long: the same with the program bank pushed and switched.
inline int jsl(CpuState *cpu, const Frame &f, uint16 jsl_address, uint8 bank, RecompFunction callee,
               const char *callee_name) {
    CpuReturnScope scope;
    uint8 saved_pb = 0;
    uint32 site = static_cast<uint32>(cpu->PB) << 16 | jsl_address;
    uint16 call_stack = qv_call_enter_long(cpu, &scope, &saved_pb, bank, static_cast<uint16>(jsl_address + 3),
                                           static_cast<uint16>(jsl_address + 4), f.self.entry_stack,
                                           cpu->m_flag & 1, cpu->x_flag & 1, callee_name, site);
    return qv_call_leave_long(cpu, &scope, callee(cpu), call_stack, saved_pb);
}

// JSR (abs,X): the target is known only at run time. The dispatched callee inherits this call's return
// context, so that its RTS is an ordinary host return; a target that could not run leaves it untaken.
inline int jsr_dispatch(CpuState *cpu, const Frame &f, uint16 jsr_address, uint32 target) {
    CpuReturnScope scope;
    uint32 site = static_cast<uint32>(cpu->PB) << 16 | jsr_address;
    uint16 call_stack =
        qv_call_enter(cpu, &scope, static_cast<uint16>(jsr_address + 2), static_cast<uint16>(jsr_address + 3),
                      f.self.entry_stack, cpu->m_flag & 1, cpu->x_flag & 1, "indirect", site);
    cpu_tailcall_inherit_return_context(cpu->S, 1);
    RecompReturn result = cpu_dispatch_pc_from(cpu, target, cpu->S, site);
    if (result != RECOMP_RETURN_TAILCALL) cpu_take_tailcall_return_context(nullptr, nullptr);
    return qv_call_leave(cpu, &scope, result, call_stack);
}

inline RecompReturn rts(CpuState *cpu, const Frame &f, uint16 rts_address, unsigned flags = 0) {
    return qv_return_native(cpu, f.self.entry_stack, f.self.hrv,
                            static_cast<uint32>(cpu->PB) << 16 | rts_address, f.name, -1, nullptr, flags);
}

inline RecompReturn rtl(CpuState *cpu, const Frame &f, uint16 rtl_address) {
    return rts(cpu, f, rtl_address, QV_RETURN_LONG);
}

// Any other way out of a generated function pops its own name first.
inline RecompReturn leave_early(int code) {
    RecompStackPop();
    return static_cast<RecompReturn>(code);
}
