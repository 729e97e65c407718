// quorvelind-demo: the demo game on the runtime and the minimal host. It registers the game, starts the
// machine with the demo ROM, feeds the scripted controller input for a few hundred frames, shuts down and
// prints a summary. The execution edge digest goes to the file QUORVELIND_EDGE_DIGEST names; without it,
// to a temporary file that is removed after its digest was read.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "demo_game.h"
#include "demo_host.h"
#include "demo_script.h"
#include "quorvelind/game/trace.h"
#include "quorvelind/game_runtime.h"
#include "snes/snes.h"

namespace {

constexpr char kDigestSwitch[] = "QUORVELIND_EDGE_DIGEST";

// The digest's file: the one the switch names (the runtime opens it when the machine starts), or a
// temporary one opened here.
struct DigestFile {
    std::string path;
    bool temporary = false;
};

bool open_digest(DigestFile &file) {
    const char *named = getenv(kDigestSwitch);
    if (named != nullptr && named[0] != '\0') {
        file.path = named;
        return true;
    }
    const char *folder = getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") +
                          "/quorvelind-demo-digest-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        perror("quorvelind-demo: temporary digest file");
        return false;
    }
    close(fd);
    file.path = pattern;
    file.temporary = true;
    return qv_edge_digest_open(file.path.c_str()) == 1;
}

// The last checkpoint line of the digest file: "final blocks=... sha256=<64 digits>".
std::string last_line(const std::string &path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

uint16 work_ram_word(uint32 offset) {
    return (uint16)(g_ram[offset] | g_ram[offset + 1] << 8);
}

int run() {
    DigestFile digest;
    if (!open_digest(digest)) return 1;
    Snes *machine = demo::start_machine();
    if (machine == nullptr) return 1;

    const uint32 blocks_before = g_qv_block_index;
    const uint64 calls_before = g_recomp_push_count;
    demo::run_frames(machine, 0, demo::kScriptFrames);
    const uint64 blocks = (uint32)(g_qv_block_index - blocks_before);
    const uint64 calls = g_recomp_push_count - calls_before;
    const uint32 checksum = demo::work_ram_checksum();
    const uint16 x = work_ram_word(demo::kPosX), y = work_ram_word(demo::kPosY);
    const uint16 score = work_ram_word(demo::kScore);
    const uint8 *save = g_sram;
    const uint16 boots = (uint16)(save[demo::kSaveBoots] | save[demo::kSaveBoots + 1] << 8);
    const uint16 saved_frames = (uint16)(save[demo::kSaveFrames] | save[demo::kSaveFrames + 1] << 8);
    const bool lost = demo::lost_its_frame_loop();
    SnesShutdown();
    qv_edge_digest_close();

    const std::string final_line = last_line(digest.path);
    const size_t hash = final_line.rfind("sha256=");
    if (digest.temporary) unlink(digest.path.c_str());
    if (lost) {
        fputs("quorvelind-demo: the program left its frame loop\n", stderr);
        return 1;
    }
    if (final_line.rfind("final ", 0) != 0 || hash == std::string::npos) {
        fprintf(stderr, "quorvelind-demo: no final digest line in %s\n", digest.path.c_str());
        return 1;
    }

    const demo::DrawLog &drawn = demo::draw_log();
    printf("quorvelind-demo: the demo game on the runtime and the minimal host\n");
    printf("frames: %u\n", demo::kScriptFrames);
    printf("blocks: %llu\n", (unsigned long long)blocks);
    printf("calls: %llu\n", (unsigned long long)calls);
    printf("work RAM crc32: %08x\n", checksum);
    printf("digest: %s\n", final_line.c_str() + hash + 7);
    printf("marker: x=%u y=%u score=%u\n", x, y, score);
    printf("cartridge RAM: boots=%u frames=%u\n", boots, saved_frames);
    printf("frames drawn: %llu, display $%08X\n", (unsigned long long)drawn.frames, drawn.last_display_state);
    printf("digest counters: %s\n", final_line.substr(6, hash - 7).c_str());
    printf("digest file: %s\n", digest.temporary ? "(temporary, removed)" : digest.path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1) {
        fprintf(stderr,
                "usage: %s\n"
                "Runs the demo game for %u frames and prints a summary. Set %s to a file to keep the\n"
                "execution edge digest there.\n",
                argv[0], demo::kScriptFrames, kDigestSwitch);
        return strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    return run();
}
