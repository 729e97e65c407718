// quorvelind-demo, run as a user runs it: two runs give byte-identical edge digest files, and its summary
// holds what the 65816 program must compute for the scripted input. The expectations come from a model of
// demo.s written here from the program's text, with the addresses the assembler gave its labels; the work
// RAM checksum is zlib's CRC-32 of the RAM image the model builds.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "demo_labels.h"
#include "demo_script.h"

namespace {

using namespace demo_rom;

struct DemoRun {
    int status = -1;
    std::string out;
};

// Runs the program with the environment given (name=value entries added to this process's own).
DemoRun run_demo(const std::vector<std::string> &environment) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) abort();
    const pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], 1);
        close(pipe_fds[1]);
        unsetenv("QUORVELIND_EDGE_DIGEST");
        for (const std::string &entry : environment) putenv(const_cast<char *>(entry.c_str()));
        execl(QV_DEMO_PROGRAM, QV_DEMO_PROGRAM, (char *)nullptr);
        _exit(127);
    }
    close(pipe_fds[1]);
    DemoRun run;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, (size_t)got);
    close(pipe_fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return run;
}

std::map<std::string, std::string> summary(const std::string &out) {
    std::map<std::string, std::string> fields;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return fields;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What demo.s does with the script, instruction for instruction where it reaches memory.
struct Model {
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x20000, 0);
    uint16_t s = 0x1FFF;
    uint64_t blocks = 0;
    uint64_t calls = 0;
    uint16_t x = 0x80, y = 0x70, score = 0, pad = 0, pad_prev = 0, pressed = 0, action = 0, frames = 0;

    void push8(uint8_t v) { ram[s--] = v; }
    void push16(uint16_t v) {
        push8((uint8_t)(v >> 8));
        push8((uint8_t)v);
    }
    void put16(uint32_t offset, uint16_t v) {
        ram[offset] = (uint8_t)v;
        ram[offset + 1] = (uint8_t)(v >> 8);
    }

    static uint16_t joypad(uint16_t host) {  // the stand-in core's serial order: the word reversed
        uint16_t word = 0;
        for (int bit = 0; bit < 16; ++bit) word = (uint16_t)(word | ((host >> bit) & 1) << (15 - bit));
        return word;
    }

    void reset() {
        blocks +=
            5 + 10 + 3;  // Reset up to MainLoop and its WAI; ClearState's 8 rounds; InitSave, first boot
        calls += 3;      // Reset, ClearState, InitSave
        push16((uint16_t)(kReset_CallClear + 2));
        s = 0x1FFF;
        push8(0);
        push16((uint16_t)(kReset_CallInitSave + 3));
        s = 0x1FFF;
    }

    void frame(uint32_t f) {
        if (f > 0) {
            blocks += 3;  // MainLoop_Resume, MainLoop, MainLoop_Wait
            calls += 1;
        }
        push16((uint16_t)(kMainLoop + 2));  // jsr RunFrame
        blocks += 4 + 1;                    // RunFrame's blocks, ReadPad
        calls += 1 + 1;
        push16((uint16_t)(kRunFrame + 2));  // jsr ReadPad
        s += 2;
        pad_prev = pad;
        pad = joypad(demo::scripted_buttons(f));
        pressed = (uint16_t)((pad ^ pad_prev) & pad);

        push16((uint16_t)(kRunFrame_CallAct + 2));  // jsr Act
        calls += 2;                                 // Act and the action
        if (pad & 0x0100) {
            action = 2, blocks += 4 + 1, ++x;
        } else if (pad & 0x0200) {
            action = 4, blocks += 5 + 1, --x;
        } else if (pressed & 0x0080) {
            action = 6, blocks += 6 + 1, y = (uint16_t)(y - 0x10), ++score;
        } else {
            action = 0, blocks += 5 + 2;
            if (y < 0x70) ++y, ++blocks;
        }
        push16((uint16_t)(kAct_Call + 2));  // jsr (ActionTable,x)
        s += 4;

        push8(0);  // jsl Tally
        push16((uint16_t)(kRunFrame_CallTally + 3));
        push16((uint16_t)(kTally + 2));  // jsr TrailWrite
        s += 5;
        blocks += 2 + 1;
        calls += 2;
        put16(0x2000 + (frames & 0xFF) * 2u, x);
        s += 2;  // RunFrame returns; the WAI follows

        // The NMI: the interrupt frame with the status byte at the WAI (16-bit registers, interrupts
        // disabled, Z from the score just loaded), then PHA of the score.
        push8(0);
        push16((uint16_t)kMainLoop_Resume);
        push8((uint8_t)(0x04 | (score == 0 ? 0x02 : 0)));
        push16(score);
        s += 6;
        blocks += 1;
        calls += 1;
        ++frames;

        put16(0x00, frames);
        put16(0x02, pad);
        put16(0x04, pad_prev);
        put16(0x06, pressed);
        put16(0x08, x);
        put16(0x0A, y);
        put16(0x0C, score);
        put16(0x0E, action);
    }
};

class DemoProgram : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/qv-demo-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        for (int i = 0; i < 2; ++i) {
            const std::string file = folder + "/digest-" + std::to_string(i) + ".txt";
            runs[i] = run_demo({"QUORVELIND_EDGE_DIGEST=" + file});
            digests[i] = read_file(file);
        }
        model.reset();
        for (uint32_t f = 0; f < demo::kScriptFrames; ++f) model.frame(f);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }

    static std::string folder;
    static DemoRun runs[2];
    static std::string digests[2];
    static Model model;
};

std::string DemoProgram::folder;
DemoRun DemoProgram::runs[2];
std::string DemoProgram::digests[2];
Model DemoProgram::model;

TEST_F(DemoProgram, TwoRunsWriteByteIdenticalDigestFiles) {
    ASSERT_EQ(runs[0].status, 0) << runs[0].out;
    ASSERT_EQ(runs[1].status, 0) << runs[1].out;
    ASSERT_FALSE(digests[0].empty());
    EXPECT_EQ(digests[0], digests[1]);
    auto first = summary(runs[0].out), second = summary(runs[1].out);
    first.erase("digest file");
    second.erase("digest file");
    EXPECT_EQ(first, second);
}

// The file: its first line, one checkpoint per frame, then the machine's end and the close.
TEST_F(DemoProgram, DigestFileCheckpointsEveryFrameAndEndsWithTheSummarysDigest) {
    std::istringstream in(digests[0]);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), demo::kScriptFrames + 3);
    EXPECT_EQ(lines.front(), "quorvelind-edge-digest v1");
    for (uint32_t f = 1; f <= demo::kScriptFrames; ++f)
        EXPECT_EQ(lines[f].rfind("frame=" + std::to_string(f) + " ", 0), 0u) << lines[f];
    const std::string counters = "blocks=" + std::to_string(model.blocks) +
                                 " dispatches=" + std::to_string(3 * demo::kScriptFrames) +
                                 " interrupts=" + std::to_string(demo::kScriptFrames) +
                                 " errors=0 boundaries=" + std::to_string(demo::kScriptFrames);
    const std::string digest = summary(runs[0].out)["digest"];
    ASSERT_EQ(digest.size(), 64u);
    EXPECT_EQ(lines[demo::kScriptFrames + 1], "unbind " + counters + " sha256=" + digest);
    EXPECT_EQ(lines[demo::kScriptFrames + 2], "final " + counters + " sha256=" + digest);
    EXPECT_EQ(summary(runs[0].out)["digest counters"], counters);
}

TEST_F(DemoProgram, SummaryHoldsWhatTheProgramMustCompute) {
    auto fields = summary(runs[0].out);
    EXPECT_EQ(fields["frames"], std::to_string(demo::kScriptFrames));
    EXPECT_EQ(fields["blocks"], std::to_string(model.blocks));
    EXPECT_EQ(fields["calls"], std::to_string(model.calls));
    char crc[16];
    snprintf(crc, sizeof crc, "%08lx", crc32(0, model.ram.data(), (uInt)model.ram.size()));
    EXPECT_EQ(fields["work RAM crc32"], crc);
    EXPECT_EQ(fields["marker"], "x=" + std::to_string(model.x) + " y=" + std::to_string(model.y) +
                                    " score=" + std::to_string(model.score));
    EXPECT_GT(model.score, 0);  // the script reaches every action
    EXPECT_EQ(fields["cartridge RAM"], "boots=1 frames=" + std::to_string(demo::kScriptFrames));
    // INIDISP $0F, mode 1, BG1 and sprites on the main screen, as the reset wrote them.
    EXPECT_EQ(fields["frames drawn"], std::to_string(demo::kScriptFrames) + ", display $0011010F");
}

// Without the switch the digest goes to a temporary file, which does not stay; the events are the same.
TEST_F(DemoProgram, WithoutTheSwitchTheSameDigestIsPrintedAndNoFileStays) {
    const std::string tmp = folder + "/tmp";
    std::filesystem::create_directory(tmp);
    const DemoRun run = run_demo({"TMPDIR=" + tmp});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(summary(run.out)["digest"], summary(runs[0].out)["digest"]);
    EXPECT_EQ(summary(run.out)["digest file"], "(temporary, removed)");
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

}  // namespace
