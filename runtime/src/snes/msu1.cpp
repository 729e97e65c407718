// The MSU-1 expansion: a read-only data stream and CD-quality audio tracks beside the cartridge. Registers
// $2000-$2007 run on the machine's thread, the mixer on the audio side; both meet under the APU lock.
#include "snes/msu1.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quorvelind/game/apu_sync.h"
#include "snes/little_endian.h"
#include "snes/msu1_base_scan.h"

namespace {

constexpr size_t kPathCapacity = 1024;
// Room for the suffixes: "%s.msu" and "%s-%u.pcm" of a base that fills kPathCapacity.
constexpr size_t kDataPathCapacity = kPathCapacity + 8;
constexpr size_t kTrackPathCapacity = kPathCapacity + 32;
constexpr uint8 kIdentity[6] = {'S', '-', 'M', 'S', 'U', '1'};
constexpr uint8 kRevision = 1;
constexpr uint8 kStatusAudioRepeat = 32;
constexpr uint8 kStatusAudioPlaying = 16;
constexpr uint8 kStatusAudioError = 8;
constexpr uint32 kTrackRate = 44100;
constexpr long kTrackHeaderSize = 8;
constexpr long kFrameSize = 4;

struct Msu1State {
    bool armed;
    bool auto_base;
    bool have_base;
    char base[kPathCapacity];
    FILE *data_file;
    bool data_open_attempted;
    uint8 seek_bytes[4];
    FILE *track_file;
    uint16 selected_track;
    uint8 selected_track_low;
    uint32 loop_frame;
    int64_t audio_data_offset;
    uint8 volume;
    bool playing;
    bool repeating;
    bool audio_error;
    double source_phase;
    int16 current[2];
    int16 next[2];
    bool have_current;
    bool have_next;
};

Msu1State s_msu;

void close_files() {
    if (s_msu.data_file != nullptr) fclose(s_msu.data_file);
    if (s_msu.track_file != nullptr) fclose(s_msu.track_file);
    s_msu.data_file = nullptr;
    s_msu.track_file = nullptr;
}

void reset_state() {
    close_files();
    memset(&s_msu, 0, sizeof s_msu);
    s_msu.volume = 255;
}

bool text_equals_ignore_case(const char *a, const char *b) {
    for (;; ++a, ++b) {
        unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
        if (x != y) return false;
        if (x == 0) return true;
    }
}

// The files are opened under the APU lock, so opening must never wait: a FIFO or device named like a track
// would block there until something else opened its other end, and the audio side with it. Only regular
// files are accepted; O_NONBLOCK changes nothing for their reads.
FILE *open_regular_file(const char *path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE *file = fdopen(fd, "rb");
    if (file == nullptr) close(fd);
    return file;
}

void open_data_file() {
    if (s_msu.data_open_attempted) return;
    s_msu.data_open_attempted = true;
    char path[kDataPathCapacity];
    const int n = snprintf(path, sizeof path, "%s.msu", s_msu.base);
    if (n < 0 || (size_t)n >= sizeof path) return;
    s_msu.data_file = open_regular_file(path);
}

void seek_data_file() {
    open_data_file();
    if (s_msu.data_file == nullptr) return;
    const uint32 offset = quorvelind::load_le32(s_msu.seek_bytes);
    fseeko(s_msu.data_file, (off_t)offset, SEEK_SET);
}

uint8 read_data_byte() {
    open_data_file();
    if (s_msu.data_file == nullptr) return 0;
    const int c = getc_unlocked(s_msu.data_file);
    return c == EOF ? 0 : (uint8)c;
}

void load_track(uint8 high) {
    s_msu.selected_track = (uint16)(high << 8 | s_msu.selected_track_low);
    if (s_msu.track_file != nullptr) fclose(s_msu.track_file);
    s_msu.track_file = nullptr;
    s_msu.playing = false;
    s_msu.audio_error = false;
    s_msu.source_phase = 0;
    s_msu.have_current = false;
    s_msu.have_next = false;

    char path[kTrackPathCapacity];
    const int n = snprintf(path, sizeof path, "%s-%u.pcm", s_msu.base, (unsigned)s_msu.selected_track);
    if (n >= 0 && (size_t)n < sizeof path) s_msu.track_file = open_regular_file(path);
    if (s_msu.track_file == nullptr) {
        s_msu.audio_error = true;
        return;
    }
    uint8 header[kTrackHeaderSize];
    if (fread(header, 1, sizeof header, s_msu.track_file) == sizeof header &&
        memcmp(header, "MSU1", 4) == 0) {
        s_msu.loop_frame = quorvelind::load_le32(header + 4);
        s_msu.audio_data_offset = kTrackHeaderSize;
    } else {
        s_msu.loop_frame = 0;
        s_msu.audio_data_offset = 0;
        rewind(s_msu.track_file);
    }
}

uint8 status_byte() {
    return (uint8)((s_msu.repeating ? kStatusAudioRepeat : 0) | (s_msu.playing ? kStatusAudioPlaying : 0) |
                   (s_msu.audio_error ? kStatusAudioError : 0) | kRevision);
}

// One left/right frame from the track; at the end a repeating track goes back to its loop frame once.
bool read_track_frame(int16 frame[2]) {
    uint8 bytes[kFrameSize];
    if (fread_unlocked(bytes, 1, sizeof bytes, s_msu.track_file) != sizeof bytes) {
        if (!s_msu.repeating) return false;
        const int64_t loop = s_msu.audio_data_offset + kFrameSize * (int64_t)s_msu.loop_frame;
        if (fseeko(s_msu.track_file, (off_t)loop, SEEK_SET) != 0) return false;
        if (fread_unlocked(bytes, 1, sizeof bytes, s_msu.track_file) != sizeof bytes) return false;
    }
    frame[0] = (int16)quorvelind::load_le16(bytes);
    frame[1] = (int16)quorvelind::load_le16(bytes + 2);
    return true;
}

// Loads the frames the interpolation needs. False when nothing can be mixed now.
bool prime_audio() {
    if (s_msu.track_file == nullptr) return false;
    if (!s_msu.have_current) {
        if (!read_track_frame(s_msu.current)) {
            // No whole frame at all (a header alone, or fewer than four audio bytes): the track ends here,
            // as at its end, so a game waiting for the end of the track sees it.
            s_msu.playing = false;
            return false;
        }
        s_msu.have_current = true;
    }
    if (!s_msu.have_next) s_msu.have_next = read_track_frame(s_msu.next);
    return true;
}

int16 clamp_sample(int32 value) {
    return (int16)(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
}

}  // namespace

extern "C" {

void msu1_init(void) {
    reset_state();
    const char *value = getenv("QUORVELIND_MSU1");
    if (value == nullptr || value[0] == '\0') return;
    if (text_equals_ignore_case(value, "1") || text_equals_ignore_case(value, "on") ||
        text_equals_ignore_case(value, "auto") || text_equals_ignore_case(value, "true")) {
        s_msu.armed = true;
        s_msu.auto_base = true;
        return;
    }
    msu1_configure_base(value);
}

bool msu1_configure_base(const char *base) {
    reset_state();
    if (base == nullptr || base[0] == '\0' || strlen(base) >= kPathCapacity) return false;
    memcpy(s_msu.base, base, strlen(base) + 1);
    s_msu.armed = true;
    s_msu.have_base = true;
    struct stat info;
    if (stat(base, &info) != 0 || !S_ISDIR(info.st_mode)) return true;  // a prefix: <base>.msu, <base>-1.pcm
    quorvelind::msu1_resolve_directory_base(base, s_msu.base, sizeof s_msu.base);
    return true;
}

void msu1_set_rom_path(const char *rom_path) {
    if (!s_msu.armed || !s_msu.auto_base || s_msu.have_base) return;
    if (rom_path == nullptr || rom_path[0] == '\0') return;
    const size_t length = strlen(rom_path);
    if (length >= kPathCapacity) return;
    memcpy(s_msu.base, rom_path, length + 1);
    // Cut the extension only: a '.' in a folder name is not one.
    char *dot = strrchr(s_msu.base, '.');
    const char *slash = strrchr(s_msu.base, '/');
    const char *backslash = strrchr(s_msu.base, '\\');
    if (dot != nullptr && (slash == nullptr || dot > slash) && (backslash == nullptr || dot > backslash))
        *dot = '\0';
    s_msu.have_base = true;
}

bool msu1_enabled(void) {
    return s_msu.armed && s_msu.have_base;
}

uint8 msu1_read(uint16 address) {
    if (!msu1_enabled()) return 0;
    RtlApuLock();
    const unsigned reg = address & 7;
    const uint8 value = reg == 0 ? status_byte() : reg == 1 ? read_data_byte() : kIdentity[reg - 2];
    RtlApuUnlock();
    return value;
}

void msu1_write(uint16 address, uint8 value) {
    if (!msu1_enabled()) return;
    RtlApuLock();
    switch (address & 7) {
        case 0:
        case 1:
        case 2:
            s_msu.seek_bytes[address & 7] = value;
            break;
        case 3:
            s_msu.seek_bytes[3] = value;
            seek_data_file();
            break;
        case 4:
            s_msu.selected_track_low = value;
            break;
        case 5:
            load_track(value);
            break;
        case 6:
            s_msu.volume = value;
            break;
        case 7:
            s_msu.repeating = (value & 2) != 0;
            s_msu.playing = (value & 1) != 0 && s_msu.track_file != nullptr && !s_msu.audio_error;
            break;
    }
    RtlApuUnlock();
}

// The caller holds the APU lock.
void msu1_mix(int16 *frames, int frame_count, int output_rate) {
    if (output_rate <= 0 || frame_count <= 0 || frames == nullptr) return;
    if (!s_msu.armed || !s_msu.have_base || !s_msu.playing) return;
    if (!prime_audio()) return;
    const double step = (double)kTrackRate / output_rate;
    const int32 volume = s_msu.volume;
    for (int i = 0; i < frame_count && s_msu.playing; ++i) {
        for (int channel = 0; channel < 2; ++channel) {
            const int32 current = s_msu.current[channel];
            int32 sample = current;
            if (s_msu.have_next)
                sample += (int32)((double)(s_msu.next[channel] - current) * s_msu.source_phase);
            int16 &out = frames[2 * i + channel];
            out = clamp_sample(out + sample * volume / 255);
        }
        s_msu.source_phase += step;
        while (s_msu.source_phase >= 1 && s_msu.playing) {
            s_msu.source_phase -= 1;
            if (!s_msu.have_next) {
                s_msu.playing = false;
                return;
            }
            s_msu.current[0] = s_msu.next[0];
            s_msu.current[1] = s_msu.next[1];
            s_msu.have_next = read_track_frame(s_msu.next);
        }
    }
}

void msu1_shutdown(void) {
    close_files();
    memset(&s_msu, 0, sizeof s_msu);
}

}  // extern "C"
