// The APU audit recorder: its switch, drop runs, port bookkeeping, the origin search, the ring's overflow
// and the JSON-lines dump, which is read back with Python's JSON parser.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "minihost.h"
#include "stderr_and_child.h"
#include "support/audio_audit_internal.h"

// GCC says so with __SANITIZE_ADDRESS__, clang through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_HAS_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef QV_HAS_ADDRESS_SANITIZER
// Set to 0 when neither check finds AddressSanitizer, so the #if in the allocation test can test
// it plainly.
#define QV_HAS_ADDRESS_SANITIZER 0
#endif

namespace {

// Each test gets a reset minimal host, an empty audit ring and a temporary folder of its own. The
// folder is made by mkdtemp and removed with rm -rf afterwards; its generated name holds no quote
// that could break the quoted path.
class AuditTest : public ::testing::Test {
  protected:
    void SetUp() override {
        minihost_reset();
        audio_trace_reset();
        char pattern[] = "/tmp/qv-audit-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }

    std::string dir_;
};

// A snapshot of the recorder's counters taken at the moment of the call.
AudioTraceStats stats() {
    AudioTraceStats s{};
    audio_trace_get_stats(&s);
    return s;
}

// The first call, with no buffer and UINT32_MAX as the limit, only returns how many events are
// retained. The second call copies exactly that many from index 0.
std::vector<AudioTraceEvent> events() {
    std::vector<AudioTraceEvent> out(audio_trace_copy_events(0, UINT32_MAX, nullptr, nullptr));
    audio_trace_copy_events(0, (uint32_t)out.size(), out.data(), nullptr);
    return out;
}

// Debian's Python (scripts/setup installs it) reads every line as JSON and prints it back as "key=value"
// pairs in the file's key order, so a line that is not JSON, or a string that does not decode as intended,
// shows in the comparison.
std::vector<std::string> parse_dump(const std::string &path) {
    // The script asserts that every line ends in a newline and decodes it as JSON. It prints the
    // values back through json.dumps, so strings come back escaped and lists print as "[0, 0, 1,
    // 0]". Any failure makes Python exit non-zero, which pclose reports.
    const std::string command =
        "/usr/bin/python3 -c 'import json,sys\n"
        "for line in open(sys.argv[1], encoding=\"utf-8\"):\n"
        "    assert line.endswith(\"\\n\")\n"
        "    o = json.loads(line)\n"
        "    print(\" \".join(k + \"=\" + json.dumps(v) for k, v in o.items()))\n' '" +
        path + "'";
    FILE *p = popen(command.c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::vector<std::string> lines;
    char buffer[4096];
    while (p != nullptr && fgets(buffer, sizeof buffer, p) != nullptr) {
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    // A pipe that could not be opened counts as a failure, shown as -1.
    EXPECT_EQ(p != nullptr ? pclose(p) : -1, 0) << "the dump is not JSON lines";
    return lines;
}

// Reads the whole file in binary. A file that cannot be opened gives an empty string, which then
// fails the comparison it is used in.
std::string read_file(const std::string &path) {
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    fclose(f);
    return text;
}

// Whether this process has allocated the ring yet: a dump succeeds only with one.
bool ring_exists() {
    // Without a ring, a dump returns -1 and writes nothing, as the first switch test shows;
    // /dev/null keeps the probe from leaving a file.
    return audio_trace_dump_jsonl("/dev/null") == 0;
}

// The next two need a process without a ring: CTest runs every test in a process of its own, and a run of
// the whole binary reaches them first.
TEST(AuditSwitch, DecidedOnceFromThePrefixAndOverriddenBySetEnabledAndReset) {
    // Each case runs in a child process, so the once-only decision can be made afresh from each
    // prefix. A non-zero return names the step that failed and is printed as "step".
    if (ring_exists()) GTEST_SKIP() << "needs a process that has not reset the recorder";
    struct Case {
        const char *prefix;  // null: unset
        int expected;
    };
    for (const Case c : {Case{nullptr, 0}, Case{"", 0}, Case{"/tmp/capture", 1}}) {
        qvtest::ChildOutcome outcome = qvtest::run_in_child([&] {
            if (c.prefix != nullptr)
                setenv("QUORVELIND_APU_AUDIT_PREFIX", c.prefix, 1);
            else
                unsetenv("QUORVELIND_APU_AUDIT_PREFIX");
            // The first query decides from the prefix: unset or empty means off, any other text
            // means on.
            if (audio_trace_enabled() != c.expected) return 1;
            // Decided for good: the variable is not read again.
            setenv("QUORVELIND_APU_AUDIT_PREFIX", c.expected ? "" : "/tmp/other", 1);
            if (audio_trace_enabled() != c.expected) return 2;
            // Switched on, but no ring before the first reset: nothing is recorded, while pacing and the
            // producer follow the switch.
            audio_trace_set_enabled(7);
            // Any non-zero argument switches the recorder on and reads back as 1.
            if (audio_trace_enabled() != 1) return 3;
            audio_trace_on_reg_write(0x4C, 1);
            audio_trace_on_pace(1, 40);
            audio_trace_set_producer(AUDIO_TRACE_PRODUCER_AUDIO);
            AudioTraceStats s{};
            audio_trace_get_stats(&s);
            if (s.reg_writes != 0 || s.event_count != 0) return 4;
            // Pacing and the producer switch are counted even without a ring.
            if (s.pace_accumulate_calls != 1 || s.pace_baseline_cycles != 40 || s.pace_consumer_active != 1)
                return 5;
            if (audio_trace_dump_jsonl("/tmp/qv-audit-never-written") != -1) return 6;
            if (access("/tmp/qv-audit-never-written", F_OK) == 0) return 7;
            // The reset allocates the ring and leaves the recorder on in all three cases, even
            // straight after set_enabled(0).
            audio_trace_set_enabled(0);
            audio_trace_reset();
            if (audio_trace_enabled() != 1) return 8;
            audio_trace_on_sample(0, 0, 0, 0);  // the producer was set before the reset, which cleared it
            audio_trace_get_stats(&s);
            return s.produced == 1 && s.produced_audio == 0 && s.produced_cpu == 0 ? 0 : 9;
        });
        EXPECT_TRUE(outcome.exited && outcome.status == 0)
            << "prefix " << (c.prefix ? c.prefix : "(unset)") << ": step " << outcome.status;
    }
}

// The child allows its current address space plus 4 MiB, which is too little for the 16 MiB ring.
// The reset must then print one line to stderr and switch the recorder off. Under AddressSanitizer
// no such limit can be set, so the test is skipped.
TEST(AuditSwitch, RingAllocationFailureIsReportedAndLeavesTheRecorderOff) {
#if defined(__SANITIZE_ADDRESS__) || QV_HAS_ADDRESS_SANITIZER
    GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#else
    if (ring_exists()) GTEST_SKIP() << "needs a process that has not reset the recorder";
    qvtest::ChildOutcome outcome = qvtest::run_in_child([] {
        audio_trace_set_enabled(1);
        // Too little address space left for the 16 MiB ring.
        struct rlimit limit = {64u << 20, 64u << 20};
        // The first field of /proc/self/statm is the process's total size in pages; multiplied by
        // the page size it gives the bytes already in use.
        FILE *maps = fopen("/proc/self/statm", "r");
        unsigned long pages = 0;
        if (maps == nullptr || fscanf(maps, "%lu", &pages) != 1) return 1;
        fclose(maps);
        limit.rlim_cur = limit.rlim_max = pages * (unsigned long)sysconf(_SC_PAGESIZE) + (4u << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) return 2;
        audio_trace_reset();
        return audio_trace_enabled() == 0 ? 0 : 3;
    });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "[apu-audit] cannot allocate retained event storage\n");
#endif
}

// Not a fixture test, so it resets the host and recorder itself. It switches the recorder on again
// at the end for tests that follow in the same process.
TEST(AuditSwitch, OffRecorderRecordsNothing) {
    minihost_reset();
    audio_trace_reset();
    audio_trace_set_enabled(0);
    audio_trace_on_reg_write(1, 2);
    audio_trace_on_cpu_port_write_at(0, 1, 0x8000, "f");
    audio_trace_on_cpu_port_apply(0, 1);
    audio_trace_on_sample(0, 0, 1, 5);
    audio_trace_on_pace(1, 3);
    const AudioTraceStats s = stats();
    EXPECT_EQ(s.event_count, 0u);
    EXPECT_EQ(s.produced, 0u);
    EXPECT_EQ(s.pace_accumulate_calls, 0u);
    audio_trace_set_enabled(1);
}

// A call to audio_trace_on_sample whose third argument is 1 drops its sample. Consecutive drops
// share one DROP event whose aux is the run's length: 3 + 2 = 5 for the first run, then a run of 1
// at sample 6 closed by the DSP write, and another of 1. That gives 7 dropped in 3 runs, and 8
// samples produced in all.
TEST_F(AuditTest, DroppedSamplesInARowMakeOneEventThatOnlyADspWriteSplits) {
    audio_trace_set_producer(AUDIO_TRACE_PRODUCER_CPU);
    for (int i = 0; i < 3; ++i) audio_trace_on_sample(1, 2, 1, 10);
    audio_trace_on_cpu_port_write(1, 5);  // a port event does not split the run
    for (int i = 0; i < 2; ++i) audio_trace_on_sample(1, 2, 1, 30);
    audio_trace_on_sample(0, 0, 0, 20);  // a kept sample closes it
    audio_trace_on_sample(0, 0, 1, 0);
    audio_trace_on_reg_write(0x4C, 0x01);  // so does a DSP write
    audio_trace_on_sample(0, 0, 1, 0);

    const AudioTraceStats s = stats();
    EXPECT_EQ(s.dropped, 7u);
    EXPECT_EQ(s.drop_runs, 3u);
    EXPECT_EQ(s.produced, 8u);
    EXPECT_EQ(s.produced_cpu, 8u);
    // The high-water mark is the largest fourth argument seen, 30.
    EXPECT_EQ(s.occupancy_highwater, 30u);
    // The write of $01 to $4C counts as a key-on write.
    EXPECT_EQ(s.kon_writes, 1u);
    const std::vector<AudioTraceEvent> e = events();
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0].type, AUDIO_TRACE_EV_DROP);
    EXPECT_EQ(e[0].aux, 5u);
    EXPECT_EQ(e[0].producer, AUDIO_TRACE_PRODUCER_CPU);
    EXPECT_EQ(e[1].type, AUDIO_TRACE_EV_CPU_PORT_WRITE);
    EXPECT_EQ(e[2].type, AUDIO_TRACE_EV_DROP);
    EXPECT_EQ(e[2].aux, 1u);
    EXPECT_EQ(e[2].sample_idx, 6u);
    EXPECT_EQ(e[4].aux, 1u);
}

// Applying a different value before the sound CPU has read the port counts as an overwrite.
// Applying the same value again counts as a same-value rewrite. A stderr line is printed on the
// 1st and 16th hits, and the count is checked through the 16th.
TEST_F(AuditTest, OverwritesAreCountedAndReportedAtOneAndPowersOfSixteen) {
    snes_frame_counter = 42;
    audio_trace_on_cpu_port_write_at(1, 0x11, 0x1234567, "Fn");
    audio_trace_on_cpu_port_apply(1, 0x11);
    audio_trace_on_cpu_port_apply(1, 0x11);  // same value again before the sound CPU read it
    std::string first = qvtest::capture_stderr([] { audio_trace_on_cpu_port_apply(1, 0x22); });
    // The first write's origin was used up by the apply of $11, so the $22 apply has none: block
    // $000000 and fn=?.
    EXPECT_EQ(
        first,
        "[apu-port-overwrite] port=1 old=$11 new=$22 frame=42 block=$000000 fn=? hits=1 (different value "
        "applied before an SPC read)\n");
    // Hits 2 to 15 alternate $23 and $22, so each apply differs from the last and counts, yet none
    // is reported.
    std::string quiet = qvtest::capture_stderr([] {
        for (int i = 2; i <= 15; ++i) audio_trace_on_cpu_port_apply(5, (i & 1) ? 0x22 : 0x23);  // port 1
    });
    EXPECT_EQ(quiet, "");
    audio_trace_on_cpu_port_write_at(1, 0x40, 0xC08000, "Named");
    std::string sixteenth = qvtest::capture_stderr([] { audio_trace_on_cpu_port_apply(1, 0x40); });
    // The 16th hit takes its block and name from the write queued just before it.
    EXPECT_NE(sixteenth.find("block=$C08000 fn=Named hits=16 "), std::string::npos) << sixteenth;

    AudioTraceStats s = stats();
    EXPECT_EQ(s.cpu_port_same_value_rewrites[1], 1u);
    EXPECT_EQ(s.cpu_port_overwrites[1], 16u);
    // A sound-CPU read ends the pending write: the next different value is no overwrite.
    audio_trace_on_spc_port_read(1, 0x40);
    audio_trace_on_cpu_port_apply(1, 0x41);
    EXPECT_EQ(stats().cpu_port_overwrites[1], 16u);
}

// An apply searches its port's queued write origins for its value, takes the matching one, and
// drops the entries queued before it. With no match it takes the oldest queued origin, and with
// nothing queued it has none.
TEST_F(AuditTest, ApplyTakesTheOriginOfTheMatchingQueuedWriteAndDropsOlderOnes) {
    snes_frame_counter = 9;
    audio_trace_on_cpu_port_write_at(0, 0x01, 0x018000, "One");
    audio_trace_on_cpu_port_write_at(0, 0x02, 0x028000, "Two");
    audio_trace_on_cpu_port_write_at(0, 0x03, 0x038000, "Three");
    audio_trace_on_cpu_port_apply(0, 0x02);
    audio_trace_on_cpu_port_apply(0, 0x03);
    audio_trace_on_cpu_port_apply(0, 0x07);  // nothing queued any more
    audio_trace_on_cpu_port_write_at(2, 0x05, 0x058000, "Five");
    audio_trace_on_cpu_port_apply(2, 0x06);  // no match: the oldest origin is used

    const std::vector<AudioTraceEvent> e = events();
    // Events 0 to 2 are the three writes, 3 to 5 the applies, 6 the write on port 2 and 7 its
    // apply. Each apply's aux holds the frame counter, 9.
    ASSERT_EQ(e.size(), 8u);
    struct Expected {
        uint32_t block;
        const char *name;
    };
    const Expected expected[] = {{0x028000, "Two"}, {0x038000, "Three"}, {0, nullptr}, {0x058000, "Five"}};
    const int apply_index[] = {3, 4, 5, 7};
    for (int i = 0; i < 4; ++i) {
        const AudioTraceEvent &a = e[apply_index[i]];
        EXPECT_EQ(a.type, AUDIO_TRACE_EV_CPU_PORT_APPLY);
        EXPECT_EQ(a.aux, 9u);
        EXPECT_EQ(a.source_block, expected[i].block) << i;
        EXPECT_STREQ(a.function_name ? a.function_name : "(null)",
                     expected[i].name ? expected[i].name : "(null)");
    }
}

// A sound-CPU read is logged only when the value changed or the main CPU applied a value since the
// last read. A main-CPU read is logged only when the value changed or the sound CPU wrote since.
// Every read and write still counts in the statistics.
TEST_F(AuditTest, PortReadsAndWritesAreLoggedOnlyWhenFreshOrChanged) {
    // After a reset the remembered values are 0 and nothing is fresh.
    audio_trace_on_spc_port_read(0, 0);
    audio_trace_on_cpu_port_read(0, 0);
    audio_trace_on_spc_port_write(0, 0);
    EXPECT_EQ(stats().event_count, 0u);

    audio_trace_on_spc_port_read(0, 0x33);
    audio_trace_on_spc_port_read(0, 0x33);  // same value, not fresh
    audio_trace_on_cpu_port_apply(0, 0x33);
    audio_trace_on_spc_port_read(0, 0x33);  // fresh after the apply
    audio_trace_on_spc_port_write(3, 0x44);
    audio_trace_on_spc_port_write(3, 0x44);  // same value
    audio_trace_on_cpu_port_read(3, 0x44);
    audio_trace_on_cpu_port_read(3, 0x44);  // not fresh: the sound CPU did not write in between
    audio_trace_on_spc_port_write(3, 0x44);
    audio_trace_on_cpu_port_read(3, 0x44);  // fresh again

    const AudioTraceStats s = stats();
    EXPECT_EQ(s.spc_port_reads_seen, 4u);
    EXPECT_EQ(s.spc_port_reads_logged, 2u);
    EXPECT_EQ(s.spc_port_writes, 4u);
    EXPECT_EQ(s.cpu_port_reads_logged, 2u);
    std::vector<uint8_t> types;
    for (const AudioTraceEvent &e : events()) types.push_back(e.type);
    // Only the first of the three $44 writes on port 3 changed the value, so only one
    // SPC_PORT_WRITE event is logged.
    EXPECT_EQ(types, (std::vector<uint8_t>{AUDIO_TRACE_EV_SPC_PORT_READ, AUDIO_TRACE_EV_CPU_PORT_APPLY,
                                           AUDIO_TRACE_EV_SPC_PORT_READ, AUDIO_TRACE_EV_SPC_PORT_WRITE,
                                           AUDIO_TRACE_EV_CPU_PORT_READ, AUDIO_TRACE_EV_CPU_PORT_READ}));
}

// The dump holds a header line followed by one line per audit event. Consume events and sound-CPU
// port writes are retained but left out, so event_count is 5.
TEST_F(AuditTest, DumpWritesTheHeaderAndTheAuditEventsInTheirExactForm) {
    snes_frame_counter = 3;
    audio_trace_on_reg_write(0x4C, 0x01);
    audio_trace_on_consume(0, 64, 100);  // not an audit event
    // The name holds quotes, a backslash and a tab. The expected dump escapes the quotes and the
    // backslash, and the tab does not appear in it.
    audio_trace_on_cpu_port_write_at(2, 0xAB, 0x7E1234, "Say \"hi\"\\\tnow");
    snes_frame_counter = -1;  // the frame travels as an unsigned 32-bit value
    audio_trace_on_cpu_port_apply(2, 0xAB);
    qvtest::capture_stderr([] { audio_trace_on_cpu_port_apply(2, 0xAC); });  // an overwrite, reported
    audio_trace_on_spc_port_read(2, 0xAC);
    audio_trace_on_spc_port_write(2, 0x10);  // not an audit event

    const std::string path = dir_ + "/trace.jsonl";
    const uint64_t locks = g_minihost.apu_lock_calls;
    // The dump takes the audio processor's lock and releases it before returning, so the lock
    // depth is 0 again.
    ASSERT_EQ(audio_trace_dump_jsonl(path.c_str()), 0);
    EXPECT_GT(g_minihost.apu_lock_calls, locks);
    EXPECT_EQ(g_minihost.apu_lock_depth, 0);

    // $7E1234 prints as 8262196, and the frame counter set to -1 prints as 4294967295.
    EXPECT_EQ(
        read_file(path),
        "{\"format\":\"quorvelind-audio-trace\",\"version\":3,\"event_count\":5,\"trace_overflow\":false,"
        "\"cpu_port_writes\":1,\"apu_port_applies\":2,\"spc_port_reads\":1,\"cpu_port_overwrites\":[0,0,1,0],"
        "\"cpu_port_same_value_rewrites\":[0,0,0,0]}\n"
        "{\"kind\":\"event\",\"index\":0,\"frame\":0,\"type\":\"dsp_write\",\"address\":76,\"value\":1,"
        "\"source_block\":0,\"function\":\"\"}\n"
        "{\"kind\":\"event\",\"index\":1,\"frame\":3,\"type\":\"cpu_port_write\",\"address\":2,\"value\":171,"
        "\"source_block\":8262196,\"function\":\"Say \\\"hi\\\"\\\\now\"}\n"
        "{\"kind\":\"event\",\"index\":2,\"frame\":4294967295,\"type\":\"apu_port_apply\",\"address\":2,"
        "\"value\":171,\"source_block\":8262196,\"function\":\"Say \\\"hi\\\"\\\\now\"}\n"
        "{\"kind\":\"event\",\"index\":3,\"frame\":4294967295,\"type\":\"apu_port_apply\",\"address\":2,"
        "\"value\":172,\"source_block\":0,\"function\":\"\"}\n"
        "{\"kind\":\"event\",\"index\":4,\"frame\":4294967295,\"type\":\"spc_port_read\",\"address\":2,"
        "\"value\":172,\"source_block\":0,\"function\":\"\"}\n");
    const std::vector<std::string> parsed = parse_dump(path);
    ASSERT_EQ(parsed.size(), 6u);
    EXPECT_EQ(
        parsed[0],
        "format=\"quorvelind-audio-trace\" version=3 event_count=5 trace_overflow=false cpu_port_writes=1 "
        "apu_port_applies=2 spc_port_reads=1 cpu_port_overwrites=[0, 0, 1, 0] "
        "cpu_port_same_value_rewrites=[0, 0, 0, 0]");
    EXPECT_EQ(
        parsed[2],
        "kind=\"event\" index=1 frame=3 type=\"cpu_port_write\" address=2 value=171 source_block=8262196 "
        "function=\"Say \\\"hi\\\"\\\\now\"");
}

// The ring keeps 524,288 events, so of 600,000 the oldest retained is number 600,000 - 524,288 =
// 75,712. The dump keeps only the audit events among them: the register writes at multiples of
// 1,000.
TEST_F(AuditTest, OverflowKeepsTheNewestEventsAndTheDumpSaysSo) {
    // 600,000 events; every thousandth is an audit event whose value tells its number.
    for (uint32_t n = 0; n < 600000; ++n) {
        if (n % 1000 == 0)
            audio_trace_on_reg_write(0x10, (uint8_t)(n / 1000));
        else
            audio_trace_on_consume(n, 1, 0);
    }
    uint64_t oldest = 1;
    AudioTraceEvent first{};
    EXPECT_EQ(audio_trace_copy_events(0, 1, &first, &oldest), 1u);
    EXPECT_EQ(oldest, 75712u);
    EXPECT_EQ(audio_trace_copy_events(0, UINT32_MAX, nullptr, nullptr), 524288u);
    // From index 599,990 only ten events exist, however many are asked for.
    EXPECT_EQ(audio_trace_copy_events(599990, 100, nullptr, nullptr), 10u);
    EXPECT_EQ(first.type, AUDIO_TRACE_EV_CONSUME);
    EXPECT_EQ(first.sample_idx, 0u);

    const std::string path = dir_ + "/overflow.jsonl";
    ASSERT_EQ(audio_trace_dump_jsonl(path.c_str()), 0);
    const std::vector<std::string> parsed = parse_dump(path);
    // 524 register writes fall between 76,000 and 599,000. Their values are n / 1000 cut to 8
    // bits, so 599 dumps as 87.
    ASSERT_EQ(parsed.size(), 1u + 524u);  // numbers 76,000 to 599,000
    EXPECT_NE(parsed[0].find("event_count=524 trace_overflow=true"), std::string::npos) << parsed[0];
    EXPECT_NE(parsed[1].find("index=0 frame=0 type=\"dsp_write\" address=16 value=76 "), std::string::npos)
        << parsed[1];
    EXPECT_NE(parsed[524].find("index=523 frame=0 type=\"dsp_write\" address=16 value=87 "),
              std::string::npos)
        << parsed[524];
}

// A null or empty path, a folder, a missing parent folder and a device that is always full all
// make the dump return -1.
TEST_F(AuditTest, DumpFailsForBadPathsAndForAFileCutShort) {
    audio_trace_on_reg_write(1, 1);
    EXPECT_EQ(audio_trace_dump_jsonl(nullptr), -1);
    EXPECT_EQ(audio_trace_dump_jsonl(""), -1);
    EXPECT_EQ(audio_trace_dump_jsonl(dir_.c_str()), -1);  // a folder
    EXPECT_EQ(audio_trace_dump_jsonl((dir_ + "/missing/trace.jsonl").c_str()), -1);
    EXPECT_EQ(audio_trace_dump_jsonl("/dev/full"), -1);

    // A file size limit cuts the dump short part-way through.
    const std::string path = dir_ + "/limited.jsonl";
    // 5,000 write events make a dump well over the 8,192-byte limit set below.
    for (int i = 0; i < 5000; ++i) audio_trace_on_cpu_port_write_at(0, (uint8_t)i, 0x808000, "Writer");
    qvtest::ChildOutcome outcome = qvtest::run_in_child([&] {
        // SIGXFSZ is ignored so that the write past the limit fails with an error the dump can
        // report, instead of killing the child.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {8192, 8192};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        return audio_trace_dump_jsonl(path.c_str()) == -1 ? 0 : 1;
    });
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.status;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The dump stops with the file at exactly the limit.
    EXPECT_EQ(st.st_size, 8192);
}

}  // namespace
