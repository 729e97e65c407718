// A temporary game folder for the launcher tests: the folder of the executable, a folder of stub programs
// that stands for PATH, a working directory, ROM files, and runs of bootstrap-probe as a real child process
// with exactly the environment the test gives it.
#ifndef QUORVELIND_TESTS_GAME_FOLDER_H
#define QUORVELIND_TESTS_GAME_FOLDER_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorvelind/support/crc32.h"
#include "support/sha256.h"

namespace qvtest {

inline void write_text(const std::string &path, const std::string &text) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) abort();
    if (!text.empty() && fwrite(text.data(), 1, text.size(), file) != text.size()) abort();
    fclose(file);
}

// Everything left in the stream, which is then closed.
inline std::string read_and_close(FILE *file) {
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    fclose(file);
    return text;
}

inline std::optional<std::string> read_text(const std::string &path) {
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    return read_and_close(file);
}

// Bytes of a made-up cartridge image; different seeds give different images.
inline std::string rom_image(size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char &b : bytes) {
        state = state * 1103515245u + 12345u;
        b = (char)(state >> 16);
    }
    return bytes;
}

inline uint32_t crc_of(const std::string &bytes) {
    return crc32_compute(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

inline std::string hex_crc(uint32_t crc) {
    char text[9];
    snprintf(text, sizeof text, "%08X", crc);
    return text;
}

inline std::string hex_sha(const std::string &bytes) {
    uint8_t digest[32];
    sha256_compute(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), digest);
    std::string text;
    char pair[3];
    for (uint8_t b : digest) {
        snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// What a run of the probe left behind.
struct ProbeRun {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::map<std::string, std::string> values;
    std::string err;  // everything on standard error
    int result() const { return values.count("result") ? std::stoi(values.at("result")) : -1; }
    std::string output() const { return values.count("output") ? values.at("output") : "<none>"; }
};

// One answer of a stub picker: what it prints and its exit status.
struct PickerReply {
    std::string text;
    int status = 0;
};
inline PickerReply picked(const std::string &path) {
    return {path + "\n", 0};
}
inline PickerReply cancelled() {
    return {"", 1};
}

class GameFolder {
  public:
    GameFolder() {
        char pattern[] = "/tmp/qv-game-XXXXXX";
        if (mkdtemp(pattern) == nullptr) abort();
        root_ = pattern;
        for (const char *sub : {"/game", "/bin", "/run"})
            if (mkdir((root_ + sub).c_str(), 0755) != 0) abort();
        env_["PATH"] = bin();
        env_["APPIMAGE"] = game() + "/game.AppImage";
    }
    ~GameFolder() { std::filesystem::remove_all(root_); }
    GameFolder(const GameFolder &) = delete;
    GameFolder &operator=(const GameFolder &) = delete;

    const std::string &root() const { return root_; }
    std::string game() const { return root_ + "/game"; }  // the executable's folder
    std::string bin() const { return root_ + "/bin"; }    // the whole of PATH
    std::string run_dir() const { return root_ + "/run"; }
    std::string cache() const { return game() + "/rom.cfg"; }

    // A variable for the next runs; nullopt removes it. PATH and APPIMAGE are set from the start.
    void set_env(const std::string &name, std::optional<std::string> value) { env_[name] = value; }
    void set_cwd(const std::string &cwd) { cwd_ = cwd; }

    // Writes a ROM file and returns its path.
    std::string rom(const std::string &name, const std::string &bytes) const {
        std::string path = root_ + "/" + name;
        write_text(path, bytes);
        return path;
    }

    // Installs a stub picker named `name` on PATH. Call n prints replies[n - 1] and exits with its status;
    // calls past the list print nothing and exit 1. Each call's arguments are recorded.
    void picker(const std::string &name, const std::vector<PickerReply> &replies) const {
        std::string log = log_dir(name);
        std::filesystem::create_directories(log);
        for (size_t i = 0; i < replies.size(); ++i) {
            write_text(log + "/out." + std::to_string(i + 1), replies[i].text);
            write_text(log + "/status." + std::to_string(i + 1), std::to_string(replies[i].status) + "\n");
        }
        std::string script = "#!/bin/sh\nd='" + log +
                             "'\n"
                             "n=1\n"
                             "while [ -e \"$d/call.$n\" ]; do n=$((n + 1)); done\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/call.$n\"\n"
                             "[ -e \"$d/out.$n\" ] || exit 1\n"
                             "/bin/cat \"$d/out.$n\" || exit 1\n"  // like a real program on a broken pipe
                             "read s < \"$d/status.$n\"\n"
                             "exit \"$s\"\n";
        write_text(bin() + "/" + name, script);
        chmod((bin() + "/" + name).c_str(), 0755);
    }

    // The arguments of every call of the stub picker, one list per call.
    std::vector<std::vector<std::string>> picker_calls(const std::string &name) const {
        std::vector<std::vector<std::string>> calls;
        for (int n = 1;; ++n) {
            std::optional<std::string> text = read_text(log_dir(name) + "/call." + std::to_string(n));
            if (!text) return calls;
            std::vector<std::string> args;
            size_t start = 0;
            for (size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1)
                args.push_back(text->substr(start, end - start));
            calls.push_back(args);
        }
    }

    // Runs `program` (bootstrap-probe by default) in the working directory with the chosen environment.
    ProbeRun run(const std::vector<std::string> &args,
                 const std::string &program = QV_BOOTSTRAP_PROBE) const {
        std::vector<std::string> env_text;
        for (const auto &[name, value] : env_)
            if (value) env_text.push_back(name + "=" + *value);
        for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char *value = getenv(name)) env_text.push_back(std::string(name) + "=" + value);
        std::vector<char *> envp;
        for (std::string &entry : env_text) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_text = {program};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &arg : argv_text) argv.push_back(arg.data());
        argv.push_back(nullptr);

        FILE *out = tmpfile();
        FILE *err = tmpfile();
        if (out == nullptr || err == nullptr) abort();
        const std::string cwd = cwd_.empty() ? run_dir() : cwd_;
        pid_t pid = fork();
        if (pid < 0) abort();
        if (pid == 0) {
            dup2(fileno(out), 1);
            dup2(fileno(err), 2);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            alarm(20);  // a picker loop that never ends fails the test instead of hanging it
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        ProbeRun run;
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        rewind(err);
        rewind(out);
        run.err = read_and_close(err);
        std::string text = read_and_close(out);
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = text.substr(start, end - start);
            size_t equals = line.find('=');
            if (equals != std::string::npos) run.values[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return run;
    }

  private:
    std::string log_dir(const std::string &name) const { return root_ + "/calls-" + name; }

    std::string root_;
    std::string cwd_;
    std::map<std::string, std::optional<std::string>> env_;
};

// A ROM that passes the expected CRC-32 and SHA-256 and one that fails them, in the folder's root.
struct Roms {
    explicit Roms(const GameFolder &folder)
        : good_bytes(rom_image(2048, 1)),
          bad_bytes(rom_image(2048, 2)),
          good(folder.rom("good.sfc", good_bytes)),
          bad(folder.rom("bad.sfc", bad_bytes)),
          crc(crc_of(good_bytes)) {}
    std::string good_bytes, bad_bytes, good, bad;
    uint32_t crc;
    std::string crc_hex() const { return hex_crc(crc); }
    // What the CRC-32 check prints for the bad one.
    std::string mismatch() const {
        return "[Launcher] ROM CRC32 mismatch: expected " + crc_hex() + ", got " +
               hex_crc(crc_of(bad_bytes)) + ".\n";
    }
};

}  // namespace qvtest

#endif
