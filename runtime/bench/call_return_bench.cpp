// A JSR/RTS round trip through the call boundary, the callee's native return and the leave, against a
// floor that does the same two pushes and two pulls through cpu_write8 / cpu_read8 and nothing else. The
// callee is shaped as generated code: it pushes its name and records its entry, and the return pops it.
#include <vector>

#include "bench_ratios.h"
#include "core/execution_internal.h"

using namespace quorvelind;

extern "C" unsigned long long bench_heap_allocations;

namespace {

std::vector<uint8> g_work_ram(0x20000);

CpuState *bench_cpu() {
    static CpuState cpu;
    static bool ready = false;
    if (!ready) {
        cpu_state_init(&cpu, g_work_ram.data());
        cpu.emulation = 0;
        cpu.PB = 0x80;
        ready = true;
    }
    cpu.S = 0x01FF;
    return &cpu;
}

// The callee as generated code shapes it: push its name, record its entry, return through the boundary.
__attribute__((noinline)) RecompReturn callee(CpuState *cpu) {
    RecompStackPush("callee");
    uint16 entry_stack = cpu->S;
    uint8 hrv = cpu->host_return_valid;
    g_cpu_entry_s[g_recomp_stack_top - 1] = entry_stack;
    g_cpu_entry_hrv[g_recomp_stack_top - 1] = hrv;
    return qv_return_native(cpu, entry_stack, hrv, 0x809005, "callee", -1, nullptr, 0);
}

void BM_Floor_JsrRtsPushPull(benchmark::State &state) {
    CpuState *cpu = bench_cpu();
    for (auto _ : state) {
        cpu_write8(cpu, 0, cpu->S, 0x80);
        cpu->S = static_cast<uint16>(cpu->S - 1);
        cpu_write8(cpu, 0, cpu->S, 0x02);
        cpu->S = static_cast<uint16>(cpu->S - 1);
        cpu->S = static_cast<uint16>(cpu->S + 1);
        uint8 low = cpu_read8(cpu, 0, cpu->S);
        cpu->S = static_cast<uint16>(cpu->S + 1);
        uint8 high = cpu_read8(cpu, 0, cpu->S);
        benchmark::DoNotOptimize(low);
        benchmark::DoNotOptimize(high);
    }
}

void BM_Protocol_JsrRtsRoundTrip(benchmark::State &state) {
    CpuState *cpu = bench_cpu();
    clear_execution_context();
    unsigned long long allocations = bench_heap_allocations;
    for (auto _ : state) {
        CpuReturnScope scope;
        uint16 call_stack = qv_call_enter(cpu, &scope, 0x8002, 0x8003, 0x01FF, 1, 1, "callee", 0x808000);
        int next = qv_call_leave(cpu, &scope, callee(cpu), call_stack);
        benchmark::DoNotOptimize(next);
    }
    unsigned long long made = bench_heap_allocations - allocations;
    state.counters["allocs"] = static_cast<double>(made);
    if (made != 0) state.SkipWithError("the round trip allocated on the heap");
}

BENCHMARK(BM_Floor_JsrRtsPushPull);
BENCHMARK(BM_Protocol_JsrRtsRoundTrip);

}  // namespace

int main(int argc, char **argv) {
    return run_benchmarks_with_ratios(argc, argv,
                                      {{"BM_Protocol_JsrRtsRoundTrip", "BM_Floor_JsrRtsPushPull", "<= 2.0"}});
}
