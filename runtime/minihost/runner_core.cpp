// Stand-in for the runner core: the function table, the handle, the provider slots, the event mask, the
// emitters (which log every event and deliver it to matching subscriptions) and the game-timing calls.
#include <string.h>

#include "minihost.h"
#include "quorvelind/runner/ppu.h"

extern "C" {
// Bitwise OR of the event masks of every occupied subscription slot; it is rebuilt by
// recompute_event_mask after each subscribe, unsubscribe and clear, and zeroed by
// minihost_reset_runner.
QvEventMask g_qv_runner_event_mask;
}

namespace {

// Function table handed out by qv_runner_get_api; being static it starts zeroed, so a null
// get_component means build_table has not run yet.
SnesRunnerApi s_api;

// Slots with id 0 are free and contribute nothing; e.g. live masks MEMORY_WRITE and INTERRUPT give
// both bits, and after the first is unsubscribed only INTERRUPT remains.
void recompute_event_mask() {
    QvEventMask mask = 0;
    for (const MinihostSubscription &s : g_minihost.subscriptions)
        if (s.id != 0) mask |= s.subscription.event_mask;
    g_qv_runner_event_mask = mask;
}

// Register reads and writes share one mask bit; any type not listed maps to 0, which no
// subscription can match, so such an event is logged but delivered only when the caller passes an
// explicit bit to emit.
QvEventMask mask_bit_of(QvEventType type) {
    switch (type) {
        case QV_EVENT_EXECUTION_BLOCK:
            return QV_EVENT_MASK_EXECUTION_BLOCK;
        case QV_EVENT_DYNAMIC_DISPATCH:
            return QV_EVENT_MASK_DYNAMIC_DISPATCH;
        case QV_EVENT_MEMORY_WRITE:
            return QV_EVENT_MASK_MEMORY_WRITE;
        case QV_EVENT_REGISTER_READ:
        case QV_EVENT_REGISTER_WRITE:
            return QV_EVENT_MASK_REGISTER_ACCESS;
        case QV_EVENT_DMA_BEGIN:
            return QV_EVENT_MASK_DMA_BEGIN;
        case QV_EVENT_FRAME_BOUNDARY:
            return QV_EVENT_MASK_FRAME_BOUNDARY;
        case QV_EVENT_INTERRUPT:
            return QV_EVENT_MASK_INTERRUPT;
        case QV_EVENT_ERROR:
            return QV_EVENT_MASK_ERROR;
        default:
            return 0;
    }
}

// Logs the event as it arrived, then stamps size and serial and hands it to every subscription that wants it.
void emit(Snes *machine, QvEventMask mask_bit, const QvRunnerEvent &event) {
    // The log is a ring: the slot index wraps modulo kMinihostLogCapacity and overwrites the
    // oldest entry, while event_count keeps the total. The event is stored before struct_size and
    // serial are stamped, so the log shows what the caller passed.
    MinihostEvent &slot = g_minihost.events[g_minihost.event_count % kMinihostLogCapacity];
    slot.machine = machine;
    slot.mask_bit = mask_bit;
    slot.event = event;
    ++g_minihost.event_count;

    // Subscribers get a copy whose serial is the count after this event, so the first event ever
    // emitted carries serial 1 and the tenth carries 10.
    QvRunnerEvent delivered = event;
    delivered.struct_size = sizeof(QvRunnerEvent);
    delivered.serial = g_minihost.event_count;
    // A nonzero caller bit wins over the bit derived from the event type.
    const QvEventMask bit = mask_bit != 0 ? mask_bit : mask_bit_of(event.type);
    // Handles are the machine pointer reinterpreted, so a subscription matches only the exact
    // machine it was registered for.
    QvRunnerHandle *handle = reinterpret_cast<QvRunnerHandle *>(machine);
    for (const MinihostSubscription &s : g_minihost.subscriptions) {
        if (s.id == 0 || (s.subscription.event_mask & bit) == 0 || s.subscription.callback == nullptr)
            continue;
        if (s.runner != handle) continue;
        // Counts callback invocations, not events: one event reaching two subscribers adds 2.
        ++g_minihost.delivered_events;
        // The callback sees a pointer to a local copy that lives only until emit returns.
        s.subscription.callback(s.subscription.user_data, handle, &delivered);
    }
}

// Everything is zeroed except struct_size, type and source_pc24, which starts at 0xFFFFFF; only
// qv_runner_emit_error overwrites source_pc24.
QvRunnerEvent blank_event(QvEventType type) {
    QvRunnerEvent e;
    memset(&e, 0, sizeof(e));
    e.struct_size = sizeof(QvRunnerEvent);
    e.type = type;
    e.source_pc24 = 0xFFFFFF;
    return e;
}

// Generic table entry: N is the counter index, F the field's function-pointer type, which the
// specialization below splits into result and argument types.
template <int N, typename F>
struct Stub;
template <int N, typename R, typename... A>
struct Stub<N, R (*)(A...)> {
    // Arguments are ignored; each call bumps runner_entry_calls[N] and returns the scripted
    // runner_entry_answer[N] converted to the entry's result type.
    static R call(A...) {
        ++g_minihost.runner_entry_calls[N];
        return (R)g_minihost.runner_entry_answer[N];
    }
};

QvResult subscribe_events(QvRunnerHandle *runner, const QvEventSubscription *subscription, uint64 *out_id) {
    ++g_minihost.runner_entry_calls[16];
    minihost_step("subscribe_events");
    // The scripted answer is checked before the arguments, so a non-OK answer is returned even for
    // null pointers.
    if (g_minihost.runner_entry_answer[16] != QV_RESULT_OK) return g_minihost.runner_entry_answer[16];
    // A struct_size larger than the current struct is accepted; only smaller ones are rejected.
    if (subscription == nullptr || out_id == nullptr ||
        subscription->struct_size < sizeof(QvEventSubscription))
        return QV_RESULT_INVALID_ARGUMENT;
    // Takes the first free slot and copies the subscription by value. Ids come from an
    // incrementing counter, so the first is 1 and ids are not reused after unsubscribing; with
    // every slot taken the result is BUSY.
    for (MinihostSubscription &s : g_minihost.subscriptions) {
        if (s.id != 0) continue;
        s.id = ++g_minihost.next_subscription_id;
        s.runner = runner;
        s.subscription = *subscription;
        *out_id = s.id;
        recompute_event_mask();
        return QV_RESULT_OK;
    }
    return QV_RESULT_BUSY;
}

// The runner argument is ignored, so an id is removed whichever machine it was registered for; id
// 0 never matches because free slots are skipped, and an unknown id yields INVALID_ARGUMENT.
QvResult unsubscribe_events(QvRunnerHandle *, uint64 id) {
    ++g_minihost.runner_entry_calls[17];
    minihost_step("unsubscribe_events");
    for (MinihostSubscription &s : g_minihost.subscriptions) {
        if (s.id == 0 || s.id != id) continue;
        s = MinihostSubscription{};
        recompute_event_mask();
        return QV_RESULT_OK;
    }
    return QV_RESULT_INVALID_ARGUMENT;
}

// The PPU state the stand-in reports: its first state bytes hold the beam line (little-endian), the vertical
// blank and the IRQ flag of the machine behind the handle.
QvResult query_ppu_state(QvRunnerHandle *runner, QvPpuStateSnapshot *snapshot) {
    ++g_minihost.runner_entry_calls[6];
    if (g_minihost.runner_entry_answer[6] != QV_RESULT_OK) return g_minihost.runner_entry_answer[6];
    if (snapshot == nullptr || snapshot->struct_size < sizeof(QvPpuStateSnapshot))
        return QV_RESULT_INVALID_ARGUMENT;
    // A null runner still succeeds with flags 1 and generation 0, leaving the state bytes
    // untouched. With vPos 0x0105, state[0] is 0x05 and state[1] is 0x01.
    const Snes *machine = reinterpret_cast<const Snes *>(runner);
    snapshot->flags = 1;
    snapshot->lifetime_generation = machine != nullptr ? machine->abiLifetimeGeneration : 0;
    if (machine != nullptr) {
        snapshot->state[0] = (uint8)machine->vPos;
        snapshot->state[1] = (uint8)(machine->vPos >> 8);
        snapshot->state[2] = machine->inVblank;
        snapshot->state[3] = machine->inIrq;
    }
    return QV_RESULT_OK;
}

// decltype of the field supplies the function-pointer type, so Stub's specialization picks up the
// exact signature of each entry.
#define QV_STUB(n, field) s_api.field = &Stub<n, decltype(s_api.field)>::call

// Counter indices run 1 to 50; 6, 16 and 17 go to hand-written functions that bump those same
// indices themselves.
void build_table() {
    QV_STUB(1, get_component);
    QV_STUB(2, query_generations);
    QV_STUB(3, borrow_memory);
    QV_STUB(4, borrow_is_valid);
    QV_STUB(5, query_cpu_state);
    s_api.query_ppu_state = query_ppu_state;
    QV_STUB(7, borrow_u16_memory);
    QV_STUB(8, borrow_u16_is_valid);
    QV_STUB(9, query_ppu_frame_state);
    QV_STUB(10, rasterize_ppu_obj_range);
    QV_STUB(11, resolve_ppu_obj_range);
    QV_STUB(12, rasterize_ppu_obj_parts);
    QV_STUB(13, query_ppu_surfaces);
    QV_STUB(14, ppu_surface_snapshot_is_valid);
    QV_STUB(15, query_execution_state);
    s_api.subscribe_events = subscribe_events;
    s_api.unsubscribe_events = unsubscribe_events;
    QV_STUB(18, queue_mutation);
    QV_STUB(19, query_mutation);
    QV_STUB(20, resolve_ppu_background_coordinate);
    QV_STUB(21, bind_ppu_output_surface);
    QV_STUB(22, configure_ppu_horizontal_margin);
    QV_STUB(23, claim_ppu_overlay_capture);
    QV_STUB(24, claim_ppu_mode7_override);
    QV_STUB(25, query_cpu_math_state);
    QV_STUB(26, restore_cpu_math_state);
    QV_STUB(27, subscribe_audio_trace);
    QV_STUB(28, unsubscribe_audio_trace);
    QV_STUB(29, compare_exchange_spc_pc);
    QV_STUB(30, configure_audio_mix);
    QV_STUB(31, visit_ppu_frame_transaction);
    QV_STUB(32, compare_exchange_ppu_overlay_captures);
    QV_STUB(33, compare_exchange_ppu_vram_words);
    QV_STUB(34, update_ppu_obj_metadata);
    QV_STUB(35, query_dma_state);
    QV_STUB(36, update_ppu_layer_extents);
    QV_STUB(37, replace_ppu_virtual_tilemaps);
    QV_STUB(38, update_ppu_authentic_camera);
    QV_STUB(39, run_ppu_scanout);
    QV_STUB(40, control_game_timing);
    QV_STUB(41, query_input_state);
    QV_STUB(42, apply_ppu_frame_policy);
    QV_STUB(43, reset_ppu_frame_state);
    QV_STUB(44, configure_ppu_obj_capture);
    QV_STUB(45, query_apu_state);
    QV_STUB(46, query_semantic_digest);
    QV_STUB(47, submit_input_device);
    QV_STUB(48, run_ppu_scanout_with_background_view);
    QV_STUB(49, replace_ppu_capture_tiles);
    QV_STUB(50, resolve_ppu_capture_aprons);
}

// kind indexes both name arrays, so the MinihostProvider order must match the six names listed; a
// set and a clear of the same kind log different step names.
void record_provider(MinihostProvider kind, Snes *machine, bool set) {
    static const char *const kSet[] = {"set_obj_raster_provider",       "set_obj_resolve_provider",
                                       "set_obj_parts_raster_provider", "set_scanout_provider",
                                       "set_cpu_state_provider",        "set_execution_state_provider"};
    static const char *const kClear[] = {"clear_obj_raster_provider",       "clear_obj_resolve_provider",
                                         "clear_obj_parts_raster_provider", "clear_scanout_provider",
                                         "clear_cpu_state_provider",        "clear_execution_state_provider"};
    minihost_step(set ? kSet[(int)kind] : kClear[(int)kind]);
    MinihostProviderCall &c =
        g_minihost.provider_calls[g_minihost.provider_call_count % kMinihostLogCapacity];
    c.kind = kind;
    c.machine = machine;
    c.set = set;
    ++g_minihost.provider_call_count;
}

}  // namespace

// Only the last kMinihostLogCapacity events can be read back; an older index lands on the newer
// entry sharing its slot.
const MinihostEvent &minihost_event(uint64 index) {
    return g_minihost.events[index % kMinihostLogCapacity];
}

// Every stubbed entry answers UNSUPPORTED except subscribe (16), unsubscribe (17) and
// query_ppu_state (6). Subscription slots and logs are not touched here, and the mask is zeroed
// directly rather than recomputed.
void minihost_reset_runner() {
    g_qv_runner_event_mask = 0;
    for (QvResult &answer : g_minihost.runner_entry_answer) answer = QV_RESULT_UNSUPPORTED;
    g_minihost.runner_entry_answer[16] = QV_RESULT_OK;
    g_minihost.runner_entry_answer[17] = QV_RESULT_OK;
    g_minihost.runner_entry_answer[6] = QV_RESULT_OK;
    g_minihost.runner_capabilities = QV_RUNNER_CAPABILITY_EVENTS;
    g_minihost.game_timing_answer = 0;
    g_minihost.frame_policy_answer = QV_RESULT_OK;
}

extern "C" {

// The requested version is recorded before it is checked, so a rejected request is still visible.
const SnesRunnerApi *qv_runner_get_api(uint32 abi_version) {
    g_minihost.last_runner_api_version = abi_version;
    minihost_step("get_runner_api");
    if (g_minihost.runner_api_unavailable || abi_version != QV_RUNNER_API_ABI_VERSION) return nullptr;
    // The table is built once; the header fields and the query_ppu_state entry below are rewritten
    // on every call, so a scripted struct size or a missing PPU query takes effect on the next
    // call and is undone when the setting is cleared.
    if (s_api.get_component == nullptr) build_table();
    s_api.abi_version = QV_RUNNER_API_ABI_VERSION;
    s_api.struct_size = g_minihost.runner_api_struct_size != 0 ? g_minihost.runner_api_struct_size
                                                               : (uint32)sizeof(SnesRunnerApi);
    s_api.capabilities = g_minihost.runner_capabilities;
    s_api.query_ppu_state = g_minihost.query_ppu_state_missing ? nullptr : query_ppu_state;
    return &s_api;
}

// emit and the subscription matching rely on this being the same pointer reinterpreted.
QvRunnerHandle *qv_runner_handle(Snes *machine) {
    return reinterpret_cast<QvRunnerHandle *>(machine);
}

// Each provider setter keeps one global provider whatever the machine; the machine is only written
// to the log, and a null provider is logged as a clear.
void qv_runner_set_ppu_obj_raster_provider(Snes *machine, QvRunnerPpuObjRasterProvider provider) {
    g_minihost.obj_raster_provider = provider;
    record_provider(MinihostProvider::ObjRaster, machine, provider != nullptr);
}

void qv_runner_set_ppu_obj_resolve_provider(Snes *machine, QvRunnerPpuObjResolveProvider provider) {
    g_minihost.obj_resolve_provider = provider;
    record_provider(MinihostProvider::ObjResolve, machine, provider != nullptr);
}

void qv_runner_set_ppu_obj_parts_raster_provider(Snes *machine, QvRunnerPpuObjPartsRasterProvider provider) {
    g_minihost.obj_parts_raster_provider = provider;
    record_provider(MinihostProvider::ObjPartsRaster, machine, provider != nullptr);
}

void qv_runner_set_ppu_scanout_provider(Snes *machine, QvRunnerPpuScanoutProvider provider) {
    g_minihost.scanout_provider = provider;
    record_provider(MinihostProvider::Scanout, machine, provider != nullptr);
}

void qv_runner_set_cpu_state_provider(Snes *machine, RtlGameCpuStateQueryFunc provider, void *user_data,
                                      const void *cpu_component_handle) {
    g_minihost.cpu_state_provider = provider;
    g_minihost.cpu_state_user_data = user_data;
    g_minihost.cpu_component_handle = cpu_component_handle;
    record_provider(MinihostProvider::CpuState, machine, provider != nullptr);
}

void qv_runner_set_execution_state_provider(Snes *machine, RtlGameExecutionStateQueryFunc provider,
                                            void *user_data) {
    g_minihost.execution_state_provider = provider;
    g_minihost.execution_state_user_data = user_data;
    record_provider(MinihostProvider::ExecutionState, machine, provider != nullptr);
}

// The machine is ignored; the call records its operation and flags and returns the scripted
// answer.
uint32 qv_runner_transition_game_timing(Snes *, QvGameTimingOperation operation, uint32 flags) {
    ++g_minihost.game_timing_calls;
    g_minihost.last_game_timing_operation = operation;
    g_minihost.last_game_timing_flags = flags;
    return g_minihost.game_timing_answer;
}

QvResult qv_runner_apply_ppu_frame_policy(Snes *, const QvPpuFramePolicy *policy) {
    ++g_minihost.frame_policy_calls;
    // Only the pointer is kept, not the policy it points to.
    g_minihost.last_frame_policy = policy;
    return g_minihost.frame_policy_answer;
}

// Served by the game's provider when one is installed, else from the live register file.
QvResult qv_runner_query_cpu_state_snapshot(Snes *machine, QvCpuStateSnapshot *snapshot) {
    // The generation is bumped before the snapshot is checked, so even a call rejected for a null
    // snapshot advances it.
    if (machine != nullptr && g_minihost.lifetime_bump_at == MinihostLifetimeBump::CpuStateSnapshot)
        ++machine->abiLifetimeGeneration;
    if (snapshot == nullptr) return QV_RESULT_INVALID_ARGUMENT;
    // The provider's result is returned as is; the register file is read only when no provider is
    // installed.
    if (g_minihost.cpu_state_provider != nullptr)
        return g_minihost.cpu_state_provider(g_minihost.cpu_state_user_data, snapshot);
    snapshot->a = g_cpu.A;
    snapshot->x = g_cpu.X;
    snapshot->y = g_cpu.Y;
    snapshot->s = g_cpu.S;
    snapshot->d = g_cpu.D;
    snapshot->db = g_cpu.DB;
    snapshot->pb = g_cpu.PB;
    snapshot->p = g_cpu.P;
    return QV_RESULT_OK;
}

void qv_runner_note_mutation(Snes *) {
    ++g_minihost.note_mutation_calls;
}

// A null machine empties every slot; otherwise only slots registered for that machine's handle are
// emptied.
void qv_runner_clear_event_subscriptions(Snes *machine) {
    ++g_minihost.clear_event_subscriptions_calls;
    minihost_step("clear_event_subscriptions");
    QvRunnerHandle *handle = reinterpret_cast<QvRunnerHandle *>(machine);
    for (MinihostSubscription &s : g_minihost.subscriptions)
        if (machine == nullptr || s.runner == handle) s = MinihostSubscription{};
    recompute_event_mask();
}

// A null event is dropped without logging; mask_bit is passed through so the caller may override
// the type-derived bit.
void qv_runner_emit_event(Snes *machine, QvEventMask mask_bit, const QvRunnerEvent *event) {
    if (event != nullptr) emit(machine, mask_bit, *event);
}

void qv_runner_emit_memory_write(Snes *machine, QvMemoryRegion region, uint32 offset, uint32 previous,
                                 uint32 value, uint32 width) {
    QvRunnerEvent e = blank_event(QV_EVENT_MEMORY_WRITE);
    e.memory_region = region;
    e.address = offset;
    e.previous_value = previous;
    e.value = value;
    e.width_bytes = width;
    // Passing 0 lets emit derive the MEMORY_WRITE bit from the type.
    emit(machine, 0, e);
}

void qv_runner_emit_register_access(Snes *machine, bool write, uint32 address, uint32 value, uint32 width) {
    // Reads and writes get different types but share the register-access bit, so one subscription
    // receives both.
    QvRunnerEvent e = blank_event(write ? QV_EVENT_REGISTER_WRITE : QV_EVENT_REGISTER_READ);
    e.address = address;
    e.value = value;
    e.width_bytes = width;
    emit(machine, 0, e);
}

void qv_runner_emit_frame_boundary(Snes *machine, uint32 flags, const char *label) {
    QvRunnerEvent e = blank_event(QV_EVENT_FRAME_BOUNDARY);
    e.flags = flags;
    e.label = label;
    // The frame number comes from the machine at emission time, 0 without a machine.
    e.frame_counter = machine != nullptr ? machine->abiFrameCounter : 0;
    emit(machine, 0, e);
}

void qv_runner_emit_interrupt(Snes *machine, QvInterruptKind kind, uint32 flags, uint32 pc24, uint16 vector,
                              int32 scanline, const char *label) {
    QvRunnerEvent e = blank_event(QV_EVENT_INTERRUPT);
    e.interrupt_kind = kind;
    e.flags = flags;
    e.pc24 = pc24;
    e.interrupt_vector = vector;
    e.interrupt_scanline = scanline;
    e.label = label;
    emit(machine, 0, e);
}

void qv_runner_emit_error(Snes *machine, QvRunnerErrorCode code, uint32 flags, uint32 pc24,
                          uint32 source_pc24, const char *label) {
    QvRunnerEvent e = blank_event(QV_EVENT_ERROR);
    e.error_code = code;
    e.flags = flags;
    e.pc24 = pc24;
    // The only emitter that replaces the 0xFFFFFF default from blank_event.
    e.source_pc24 = source_pc24;
    e.label = label;
    emit(machine, 0, e);
}

}  // extern "C"
