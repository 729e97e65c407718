// QUORVELIND_EDGE_DIGEST is consulted once per process, at the first enabled bind to a machine, unless the
// host opened explicitly before. Every scenario runs in a forked child, and this program's own process
// never touches the digest, so each child starts as a fresh process would. The exit handler runs in the
// child's exit().
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "edge_digest_expected.h"
#include "minihost.h"
#include "quorvelind/game/trace.h"
#include "stderr_and_child.h"

namespace {

using qvtest::ExpectedEdgeDigest;
using qvtest::read_file;
using qvtest::run_in_child;

// Holds the digest file's path.
constexpr char kSwitch[] = "QUORVELIND_EDGE_DIGEST";

// F_OK tests only that the path exists, whatever it is.
bool exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

// The machine is also stored in g_snes for the minimal host.
Snes *start_machine() {
    minihost_reset();
    g_snes = snes_init(g_ram);
    return g_snes;
}

class EdgeDigestSwitch : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/qv-edge-switch-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        path = folder + "/digest.txt";
    }
    // Also removes a folder made where the digest file should be.
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string folder, path;
};

TEST_F(EdgeDigestSwitch, OpensAtTheFirstEnabledBindAndTheExitHandlerWritesTheFinalLine) {
    // The lambda ends in exit(0) instead of returning, so the exit handler writes the final line
    // inside the child.
    auto outcome = run_in_child([&]() -> int {
        setenv(kSwitch, path.c_str(), 1);
        Snes *machine = start_machine();
        qv_edge_digest_bind_runner(machine, 0);  // unbinding does not consult the switch
        qv_edge_digest_bind_runner(nullptr, 1);  // nor does a bind without a machine
        // No file may exist yet: neither call above may have read the switch.
        if (exists(path)) return 2;
        qv_edge_digest_bind_runner(machine, 1);
        machine->abiFrameCounter = 5;
        // With these flags the boundary also writes a frame=5 checkpoint, as the expected file
        // below shows.
        qv_runner_emit_frame_boundary(machine, 0x0A, nullptr);
        qv_edge_digest_bind_runner(machine, 0);
        exit(0);
    });
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    ExpectedEdgeDigest expected;
    expected.frame(0x0A, 5);
    expected.checkpoint("frame=5");
    expected.checkpoint("unbind");
    // This line comes from the exit handler, after the unbind at the end of the child.
    expected.checkpoint("final");
    EXPECT_EQ(read_file(path), expected.file());
}

TEST_F(EdgeDigestSwitch, IsReadOnceAndTheFileOutlivesMachines) {
    // Set only after the first bind, so it must never be created.
    const std::string later = folder + "/later.txt";
    auto outcome = run_in_child([&] {
        setenv(kSwitch, path.c_str(), 1);
        Snes *machine = start_machine();
        qv_edge_digest_bind_runner(machine, 1);
        qv_edge_digest_bind_runner(machine, 0);
        // The switch was read at the first bind; this new value is never consulted.
        setenv(kSwitch, later.c_str(), 1);
        qv_edge_digest_bind_runner(machine, 1);
        machine->abiFrameCounter = 9;
        qv_runner_emit_frame_boundary(machine, 0x01, nullptr);
        qv_edge_digest_close();
        return 0;
    });
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_FALSE(exists(later));
    ExpectedEdgeDigest expected;
    // The file opened at the first bind keeps its stream across the unbind and the rebind.
    expected.checkpoint("unbind");
    expected.frame(0x01, 9);
    expected.checkpoint("final");
    EXPECT_EQ(read_file(path), expected.file());
}

TEST_F(EdgeDigestSwitch, IgnoredAfterAnExplicitOpenWithAnEmptyPath) {
    auto outcome = run_in_child([&] {
        setenv(kSwitch, path.c_str(), 1);
        // An explicit open with an empty path returns 0 and writes nothing, and the bind after it
        // does not read the switch.
        if (qv_edge_digest_open("") != 0) return 2;
        qv_edge_digest_bind_runner(start_machine(), 1);
        return 0;
    });
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_FALSE(exists(path));
}

TEST_F(EdgeDigestSwitch, EmptyValueOpensNothingAndSaysNothing) {
    auto outcome = run_in_child([&] {
        setenv(kSwitch, "", 1);
        qv_edge_digest_bind_runner(start_machine(), 1);
        return 0;
    });
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
}

TEST_F(EdgeDigestSwitch, UnwritablePathIsReportedOnceAndTheRunGoesOn) {
    // A folder at the file's path makes the open fail.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);  // a folder where the file should be
    auto outcome = run_in_child([&]() -> int {
        setenv(kSwitch, path.c_str(), 1);
        Snes *machine = start_machine();
        qv_edge_digest_bind_runner(machine, 1);
        qv_runner_emit_frame_boundary(machine, 0x0A, nullptr);
        qv_edge_digest_bind_runner(machine, 0);
        // Binding again neither retries the open nor repeats the message, so err holds a single
        // line.
        qv_edge_digest_bind_runner(machine, 1);
        // A status of 3 shows the child ran to its own exit despite the failed open.
        exit(3);
    });
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.err, "[edge-digest] cannot open " + path + "\n");
}

}  // namespace
