// Real MSU-1 files for the tests: a temporary folder, hand-made tracks and data files, and tracks that sox
// renders as raw signed 16-bit little-endian stereo at 44.1 kHz.
#ifndef QUORVELIND_TESTS_MSU1_FILES_H
#define QUORVELIND_TESTS_MSU1_FILES_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quorvelind/game/types.h"

namespace qvtest {

struct Frame {
    int16 left;
    int16 right;
    bool operator==(const Frame &) const = default;
};

// A fresh folder under /tmp, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/qv-msu-XXXXXX";
        if (mkdtemp(pattern) == nullptr) abort();
        path_ = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline void write_bytes(const std::string &path, const std::vector<uint8> &bytes) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) abort();
    if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) abort();
    fclose(file);
}

inline std::vector<uint8> read_bytes(const std::string &path) {
    std::vector<uint8> bytes;
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    int c;
    while ((c = getc(file)) != EOF) bytes.push_back((uint8)c);
    fclose(file);
    return bytes;
}

inline void append_u16(std::vector<uint8> &bytes, uint16 v) {
    bytes.push_back((uint8)v);
    bytes.push_back((uint8)(v >> 8));
}

// The optional header: "MSU1" and the loop frame, little-endian.
inline std::vector<uint8> track_header(uint32 loop_frame) {
    std::vector<uint8> bytes = {'M', 'S', 'U', '1'};
    append_u16(bytes, (uint16)loop_frame);
    append_u16(bytes, (uint16)(loop_frame >> 16));
    return bytes;
}

inline std::vector<uint8> frame_bytes(const std::vector<Frame> &frames) {
    std::vector<uint8> bytes;
    for (const Frame &f : frames) {
        append_u16(bytes, (uint16)f.left);
        append_u16(bytes, (uint16)f.right);
    }
    return bytes;
}

inline std::vector<uint8> concat(std::vector<uint8> a, const std::vector<uint8> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::vector<Frame> decode_frames(const std::vector<uint8> &bytes, size_t offset) {
    std::vector<Frame> frames;
    for (size_t i = offset; i + 4 <= bytes.size(); i += 4)
        frames.push_back({(int16)(uint16)(bytes[i] | bytes[i + 1] << 8),
                          (int16)(uint16)(bytes[i + 2] | bytes[i + 3] << 8)});
    return frames;
}

// Renders `frames` frames of a two-tone signal (one tone per channel) with sox and returns them as read
// back from the file. Aborts when sox is missing: scripts/setup installs it.
inline std::vector<Frame> sox_track(const std::string &path, int frames, double scale) {
    const std::string length = std::to_string(frames) + "s";
    const std::string gain = std::to_string(scale);
    pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        execlp("sox", "sox", "-q", "-r", "44100", "-c", "2", "-n", "-L", "-r", "44100", "-c", "2", "-b", "16",
               "-e", "signed-integer", "-t", "raw", path.c_str(), "synth", length.c_str(), "sine", "440",
               "sine", "1250", "vol", gain.c_str(), (char *)nullptr);
        perror("sox (installed by scripts/setup)");
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) abort();
    return decode_frames(read_bytes(path), 0);
}

}  // namespace qvtest

#endif
