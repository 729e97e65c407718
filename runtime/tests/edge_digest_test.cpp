// The execution edge digest driven through the minimal host's runner core: scripted events go in through the
// runtime's block trace and the runner's emitters, and the file that comes out is compared with the record
// stream built by hand and hashed with OpenSSL. Every test opens explicitly, so the environment switch is
// never consulted here (its tests run in child processes, edge_digest_switch_test.cpp).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "edge_digest_expected.h"
#include "minihost.h"
#include "quorvelind/game/runtime.h"
#include "quorvelind/game/trace.h"
#include "stderr_and_child.h"

namespace {

using qvtest::capture_stderr;
using qvtest::ExpectedEdgeDigest;
using qvtest::read_file;

class EdgeDigest : public ::testing::Test {
  protected:
    static constexpr uint32 kSource = 0x808100;

    void SetUp() override {
        minihost_reset();
        qv_edge_digest_open(nullptr);  // consulted: the switch stays out of these tests
        char pattern[] = "/tmp/qv-edge-digest-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        path = folder + "/digest.txt";
        machine = snes_init(g_ram);
        g_snes = machine;
        cpu_state_init(&cpu, g_ram);
    }
    void TearDown() override {
        qv_edge_digest_close();
        qv_edge_digest_bind_runner(nullptr, 0);
        snes_free(machine);
        g_snes = nullptr;
        g_recomp_stack_top = 0;
        g_last_recomp_func = "(none)";
        std::filesystem::remove_all(folder);
    }

    void block(uint32 pc24, uint8 m, uint8 x, uint16 register_x, uint16 s) {
        cpu.m_flag = m;
        cpu.x_flag = x;
        cpu.X = register_x;
        cpu.S = s;
        cpu_trace_block(&cpu, pc24);
    }
    void dispatch(uint32 pc24, uint32 source, uint32 flags, uint32 cpu_flags, const char *label) {
        QvRunnerEvent event;
        memset(&event, 0, sizeof event);
        event.type = QV_EVENT_DYNAMIC_DISPATCH;
        event.pc24 = pc24;
        event.source_pc24 = source;
        event.flags = flags;
        event.cpu_flags = cpu_flags;
        event.register_x = 0x1234;
        event.stack_pointer = 0x01F0;
        event.label = label;
        qv_runner_emit_event(machine, QV_EVENT_MASK_DYNAMIC_DISPATCH, &event);
    }
    // A dispatch from kSource with no flags, and the record it should give; its label, when recorded, is
    // the caller's to expect first.
    void plain_dispatch(ExpectedEdgeDigest &expected, uint32 pc24, const char *label) {
        dispatch(pc24, kSource, 0, 0, label);
        expected.dispatch(pc24, kSource, 0, 0, 0x1234, 0x01F0);
    }
    void open_and_bind() {
        ASSERT_EQ(qv_edge_digest_open(path.c_str()), 1);
        qv_edge_digest_bind_runner(machine, 1);
    }
    // Closes the digest and compares the whole file with the expected one, ended by its final line.
    void close_and_compare(ExpectedEdgeDigest &expected, const std::string &file) {
        qv_edge_digest_close();
        expected.checkpoint("final");
        EXPECT_EQ(read_file(file), expected.file());
    }
    const MinihostSubscription *live_subscription() const {
        for (const MinihostSubscription &s : g_minihost.subscriptions)
            if (s.id != 0) return &s;
        return nullptr;
    }

    std::string folder, path;
    Snes *machine = nullptr;
    CpuState cpu;
};

TEST_F(EdgeDigest, OpenThenCloseWritesTheFirstLineAndAFinalLineOverAnEmptyStream) {
    ASSERT_EQ(qv_edge_digest_open(path.c_str()), 1);
    EXPECT_EQ(read_file(path), "quorvelind-edge-digest v1\n");
    qv_edge_digest_close();
    EXPECT_EQ(read_file(path),
              "quorvelind-edge-digest v1\n"
              "final blocks=0 dispatches=0 interrupts=0 errors=0 boundaries=0 "
              "sha256=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n");
}

TEST_F(EdgeDigest, SubscribesToTheFiveEventKindsWithoutFilters) {
    ASSERT_EQ(qv_edge_digest_open(path.c_str()), 1);
    EXPECT_EQ(live_subscription(), nullptr);  // no machine bound yet
    qv_edge_digest_bind_runner(machine, 1);
    const MinihostSubscription *s = live_subscription();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->runner, reinterpret_cast<QvRunnerHandle *>(machine));
    EXPECT_EQ(s->subscription.struct_size, 56u);
    EXPECT_EQ(s->subscription.flags, 0u);
    EXPECT_EQ(s->subscription.event_mask, 0x383u);
    EXPECT_EQ(s->subscription.pc_first | s->subscription.pc_last | s->subscription.memory_region |
                  s->subscription.address_first | s->subscription.address_last,
              0u);
    EXPECT_NE(s->subscription.callback, nullptr);
    EXPECT_EQ(s->subscription.user_data, nullptr);
    EXPECT_EQ(g_qv_runner_event_mask, 0x383u);

    qv_edge_digest_bind_runner(machine, 0);
    EXPECT_EQ(live_subscription(), nullptr);
    EXPECT_EQ(g_minihost.runner_entry_calls[17], 1u);
    EXPECT_EQ(g_qv_runner_event_mask, 0u);
}

// A scripted run across two machines: labels, every recorded kind, ignored kinds, the frame checkpoint
// flags, the unbind line, and a second machine that continues the same stream and counters.
TEST_F(EdgeDigest, ReplayedEventsGiveTheHandBuiltRecordsAndCheckpoints) {
    ExpectedEdgeDigest expected;
    open_and_bind();

    RecompStackPush("main_loop");
    block(0x808000, 1, 1, 0x0010, 0x01FF);
    expected.label("main_loop");
    expected.block(0x808000, 0x1 | 0x2 | 0x4, 0x0010, 0x01FF);  // emulation is set after cpu_state_init
    cpu.emulation = 0;
    cpu.host_return_valid = 1;
    block(0x1C8123, 0, 1, 0xBEEF, 0x1FF0);
    expected.block(0x1C8123, 0x2 | 0x8, 0xBEEF, 0x1FF0);

    // The same text behind another pointer is not recorded again; a changed text is.
    char same_text[] = "main_loop";
    dispatch(0x80A000, 0x808010, 0x1FF, 0x3, same_text);
    expected.dispatch(0x80A000, 0x808010, 0xFF, 0x3, 0x1234, 0x01F0);
    dispatch(0x80B000, 0xFFFFFF, 0x2, 0x1F, "jump_table_target");
    expected.label("jump_table_target");
    expected.dispatch(0x80B000, 0xFFFFFF, 0x2, 0xF, 0x1234, 0x01F0);
    block(0x80B000, 0, 0, 0x0001, 0x01FE);  // back to the stack's name: a new label record
    expected.label("main_loop");
    expected.block(0x80B000, 0x8, 0x0001, 0x01FE);

    qv_runner_emit_interrupt(machine, QV_INTERRUPT_NMI, 0x101, 0x00FFEA, 0xFFEA, -3, "nmi");
    expected.interrupt(QV_INTERRUPT_NMI, 0x01, 0xFFEA, -3, 0x00FFEA);
    qv_runner_emit_error(machine, QV_RUNNER_ERROR_DISPATCH_MISS, 0x4, 0x80ABCD, 0x808123, "miss");
    expected.error(QV_RUNNER_ERROR_DISPATCH_MISS, 0x4, 0x80ABCD, 0x808123);

    // Kinds the digest does not record change nothing, even when a runner delivers them.
    for (QvEventType type = 3; type <= 9; ++type) {
        QvRunnerEvent event;
        memset(&event, 0, sizeof event);
        event.type = type;
        event.label = "not recorded";
        qv_runner_emit_event(machine, QV_EVENT_MASK_EXECUTION_BLOCK, &event);
    }

    machine->abiFrameCounter = 41;
    qv_runner_emit_frame_boundary(machine, 0x21, "frame");
    expected.frame(0x21, 41);
    machine->abiFrameCounter = 42;
    qv_runner_emit_frame_boundary(machine, 0x26, "frame");
    expected.frame(0x26, 42);
    machine->abiFrameCounter = 43;
    qv_runner_emit_frame_boundary(machine, 0x10A, "frame");
    expected.frame(0x0A, 43);
    expected.checkpoint("frame=43");  // already counts its own boundary
    EXPECT_EQ(read_file(path), expected.file());

    qv_edge_digest_bind_runner(machine, 0);
    expected.checkpoint("unbind");
    block(0x808000, 1, 1, 0, 0x01FF);  // no longer subscribed
    EXPECT_EQ(read_file(path), expected.file());

    Snes *next = snes_init(g_ram);
    g_snes = next;
    qv_edge_digest_bind_runner(next, 1);
    block(0x808004, 1, 1, 0x0002, 0x01FD);  // the name is unchanged: no label record
    expected.block(0x808004, 0x1 | 0x2 | 0x8, 0x0002, 0x01FD);
    next->abiFrameCounter = 1;
    qv_runner_emit_frame_boundary(next, 0x0F, nullptr);
    expected.frame(0x0F, 1);
    expected.checkpoint("frame=1");
    close_and_compare(expected, path);
    qv_edge_digest_bind_runner(nullptr, 0);
    snes_free(next);
    g_snes = machine;
}

TEST_F(EdgeDigest, LongLabelsAreCutTo65535BytesAndSpanBufferFlushes) {
    ExpectedEdgeDigest expected;
    open_and_bind();
    std::string long_label(70000, 'x');
    for (size_t i = 0; i < long_label.size(); ++i) long_label[i] = static_cast<char>('a' + i % 26);
    std::string other = long_label;
    other[69999] = '!';  // differs only beyond the cut: the same recorded text

    for (int i = 0; i < 3; ++i) {
        if (i == 0) expected.label(long_label.substr(0, 65535));
        plain_dispatch(expected, 0x808000 + i, i == 1 ? other.c_str() : long_label.c_str());
    }
    expected.label("short");
    plain_dispatch(expected, 0x808010, "short");
    close_and_compare(expected, path);
}

// Labels are static texts: the pointer is compared first, and the text only when the pointer changed.
TEST_F(EdgeDigest, SameLabelPointerIsNotReadAgain) {
    ExpectedEdgeDigest expected;
    open_and_bind();
    char text[] = "alpha";
    expected.label("alpha");
    plain_dispatch(expected, 0x808000, text);
    memcpy(text, "omega", 5);
    plain_dispatch(expected, 0x808001, text);
    expected.label("omega");
    plain_dispatch(expected, 0x808002, "omega");
    close_and_compare(expected, path);
}

// Many records, so that the 64 KiB batches end at many different places in the stream.
TEST_F(EdgeDigest, DigestDoesNotDependOnWhereBatchesEnd) {
    ExpectedEdgeDigest expected;
    open_and_bind();
    RecompStackPush("loop");
    expected.label("loop");
    std::string label_text(3000, 'q');
    for (uint32 i = 0; i < 20000; ++i) {
        block(0x800000 + i, i & 1, (i >> 1) & 1, (uint16)i, (uint16)(0x100 + i));
        expected.block(0x800000 + i, (i & 1) | ((i >> 1) & 1) << 1 | 0x4, (uint16)i, (uint16)(0x100 + i));
        if (i % 997 == 0) {
            label_text[0] = static_cast<char>('A' + i % 26);
            std::string copy = label_text;
            expected.label(copy);
            plain_dispatch(expected, 0x900000 + i, copy.c_str());
            RecompStackPop();
            RecompStackPush(i % 2 ? "loop" : "pool");
            expected.label(i % 2 ? "loop" : "pool");
        }
    }
    close_and_compare(expected, path);
}

TEST_F(EdgeDigest, ReopeningEndsTheOldFileAndStartsAFreshStream) {
    open_and_bind();
    RecompStackPush("first");
    block(0x808000, 1, 1, 0, 0x01FF);
    ExpectedEdgeDigest first;
    first.label("first");
    first.block(0x808000, 0x1 | 0x2 | 0x4, 0, 0x01FF);

    const std::string second_path = folder + "/second.txt";
    ASSERT_EQ(qv_edge_digest_open(second_path.c_str()), 1);
    first.checkpoint("final");
    EXPECT_EQ(read_file(path), first.file());
    EXPECT_NE(live_subscription(), nullptr);  // still bound: subscribed again for the new file

    block(0x808002, 1, 1, 0, 0x01FF);  // same name pointer, but the new stream has not seen it
    ExpectedEdgeDigest second;
    second.label("first");
    second.block(0x808002, 0x1 | 0x2 | 0x4, 0, 0x01FF);
    close_and_compare(second, second_path);
}

struct RunnerTableCase {
    const char *name;
    bool unavailable;
    uint32 struct_size;
    uint64 capabilities;
};

class EdgeDigestRunnerTable : public EdgeDigest, public ::testing::WithParamInterface<RunnerTableCase> {};

TEST_P(EdgeDigestRunnerTable, UnfitRunnerTableLeavesTheDigestSilentlyUnsubscribed) {
    g_minihost.runner_api_unavailable = GetParam().unavailable;
    g_minihost.runner_api_struct_size = GetParam().struct_size;
    g_minihost.runner_capabilities = GetParam().capabilities;
    ASSERT_EQ(qv_edge_digest_open(path.c_str()), 1);
    std::string err = capture_stderr([&] {
        qv_edge_digest_bind_runner(machine, 1);
        block(0x808000, 1, 1, 0, 0x01FF);
        qv_runner_emit_frame_boundary(machine, 0x0A, nullptr);
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(g_minihost.runner_entry_calls[16], 0u);
    EXPECT_EQ(read_file(path), "quorvelind-edge-digest v1\n");
    qv_edge_digest_bind_runner(machine, 0);  // never bound: no unbind line
    qv_edge_digest_close();
    ExpectedEdgeDigest expected;
    expected.checkpoint("final");
    EXPECT_EQ(read_file(path), expected.file());
}

INSTANTIATE_TEST_SUITE_P(
    , EdgeDigestRunnerTable,
    ::testing::Values(RunnerTableCase{"NoTable", true, 0, QV_RUNNER_CAPABILITY_EVENTS},
                      RunnerTableCase{"Table144Bytes", false, 144, QV_RUNNER_CAPABILITY_EVENTS},
                      RunnerTableCase{"Table151Bytes", false, 151, QV_RUNNER_CAPABILITY_EVENTS},
                      RunnerTableCase{"NoEventCapability", false, 0, ~0x400ull}),
    [](const ::testing::TestParamInfo<RunnerTableCase> &info) { return info.param.name; });

TEST_F(EdgeDigest, RunnerTableOfExactly152BytesIsEnough) {
    g_minihost.runner_api_struct_size = 152;
    open_and_bind();
    EXPECT_NE(live_subscription(), nullptr);
}

TEST_F(EdgeDigest, RefusedSubscriptionWritesTheErrorLineAndTheRunGoesOn) {
    g_minihost.runner_entry_answer[16] = QV_RESULT_BUSY;
    ASSERT_EQ(qv_edge_digest_open(path.c_str()), 1);
    std::string err = capture_stderr([&] { qv_edge_digest_bind_runner(machine, 1); });
    EXPECT_EQ(err, "[edge-digest] runner event subscription failed\n");
    ExpectedEdgeDigest expected;
    expected.subscribe_failed();
    EXPECT_EQ(read_file(path), expected.file());

    block(0x808000, 1, 1, 0, 0x01FF);
    qv_edge_digest_bind_runner(machine, 0);  // bound, though unsubscribed: the unbind line
    EXPECT_EQ(g_minihost.runner_entry_calls[17], 0u);
    expected.checkpoint("unbind");
    close_and_compare(expected, path);
}

TEST_F(EdgeDigest, UnwritablePathReportsOnceAndEventsAreIgnored) {
    const std::string blocked = folder + "/is-a-folder";
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    int opened = -1;
    std::string err = capture_stderr([&] {
        opened = qv_edge_digest_open(blocked.c_str());
        qv_edge_digest_bind_runner(machine, 1);
        block(0x808000, 1, 1, 0, 0x01FF);
        qv_runner_emit_frame_boundary(machine, 0x0A, nullptr);
        qv_edge_digest_bind_runner(machine, 0);
        qv_edge_digest_close();
    });
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(err, "[edge-digest] cannot open " + blocked + "\n");
    EXPECT_EQ(live_subscription(), nullptr);

    // A later open with a good path works as usual.
    qv_edge_digest_bind_runner(machine, 1);
    ASSERT_EQ(qv_edge_digest_open(path.c_str()), 1);
    block(0x808000, 1, 1, 0, 0x01FF);
    qv_edge_digest_close();
    ExpectedEdgeDigest expected;
    expected.label("(none)");
    expected.block(0x808000, 0x1 | 0x2 | 0x4, 0, 0x01FF);
    expected.checkpoint("final");
    EXPECT_EQ(read_file(path), expected.file());
}

}  // namespace
