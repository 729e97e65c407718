// msu1_mix's cost per output frame, at the track's own rate and resampled to 48 kHz, beside a plain loop
// that adds the same number of samples. The track is a real file in a temporary folder, ten seconds long
// and repeating, so the measured loop reads it as a game's audio would.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_ratios.h"
#include "msu1_baseline.h"
#include "snes/msu1.h"

namespace {

constexpr int kFrames = 1024;         // output frames per iteration, about a host audio buffer
constexpr int kTrackFrames = 441000;  // ten seconds

int16 s_out[2 * kFrames];
int16 s_source[2 * kFrames];

std::string s_folder;

void remove_track() {
    if (s_folder.empty()) return;
    unlink((s_folder + "/game-1.pcm").c_str());
    rmdir(s_folder.c_str());
}

// False, having said why, when the track could not be written whole.
bool make_track() {
    char pattern[] = "/tmp/qv-msu-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        bench_say("no folder for the track: %s", strerror(errno));
        return false;
    }
    s_folder = pattern;
    const std::string path = s_folder + "/game-1.pcm";
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        bench_say("cannot create %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    const uint8 header[8] = {'M', 'S', 'U', '1', 0, 0, 0, 0};
    bool written = fwrite(header, 1, sizeof header, file) == sizeof header;
    uint32 x = 12345;
    for (int i = 0; i < kTrackFrames && written; ++i) {
        x = x * 1664525u + 1013904223u;
        const uint16 left = (uint16)(x >> 16), right = (uint16)(x >> 8);
        const uint8 frame[4] = {(uint8)left, (uint8)(left >> 8), (uint8)right, (uint8)(right >> 8)};
        written = fwrite(frame, 1, sizeof frame, file) == sizeof frame;
    }
    written &= fclose(file) == 0;
    if (!written) {
        bench_say("cannot write %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    for (int i = 0; i < 2 * kFrames; ++i) s_source[i] = (int16)(i * 37);
    return true;
}

bool start_track() {
    if (!msu1_configure_base((s_folder + "/game").c_str())) return false;
    msu1_write(0x2004, 1);
    msu1_write(0x2005, 0);
    msu1_write(0x2006, 200);
    msu1_write(0x2007, 3);  // play, repeat
    return msu1_read(0x2000) == 0x31;
}

void mix_at(benchmark::State &state, int rate) {
    if (!start_track()) state.SkipWithError("the track does not play");
    for (auto _ : state) {
        memset(s_out, 0, sizeof s_out);
        msu1_mix(s_out, kFrames, rate);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_Msu1Mix_44100(benchmark::State &state) {
    mix_at(state, 44100);
}
void BM_Msu1Mix_48000(benchmark::State &state) {
    mix_at(state, 48000);
}

void BM_BaselineAddSamples(benchmark::State &state) {
    for (auto _ : state) {
        memset(s_out, 0, sizeof s_out);
        baseline_add_samples(s_out, s_source, 2 * kFrames);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK(BM_BaselineAddSamples);
BENCHMARK(BM_Msu1Mix_44100);
BENCHMARK(BM_Msu1Mix_48000);

}  // namespace

int main(int argc, char **argv) {
    if (!make_track()) {
        remove_track();
        return 1;
    }
    const int status = run_benchmarks_with_ratios(
        argc, argv,
        {{"BM_Msu1Mix_44100", "BM_BaselineAddSamples", "none: cost per frame against a plain add"},
         {"BM_Msu1Mix_48000", "BM_BaselineAddSamples", "none: cost per frame against a plain add"}});
    msu1_shutdown();
    remove_track();
    return status;
}
