// Real child processes and a private X server for the Builder's program-level tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace buildertest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path &path);
void writeFile(const fs::path &path, const std::string &text, fs::perms mode = fs::perms(0644));

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const fs::path &path() const { return path_; }

  private:
    fs::path path_;
};

// A program on PATH, or empty.
std::string findProgram(const std::string &name);

// One child process; its standard output and standard error go to files.
class Process {
  public:
    // `env` entries replace or add variables of this process's environment; an empty value removes one.
    Process(std::vector<std::string> argv, const std::map<std::string, std::string> &env,
            const fs::path &outputDir, const std::string &name);
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig) const;
    // The exit status (or 128 + signal), or nothing when it has not ended within `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running();
    std::string out() const { return readFile(outPath_); }
    std::string err() const { return readFile(errPath_); }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    fs::path outPath_;
    fs::path errPath_;
};

struct Completed {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end (failing the test after `timeout`).
Completed run(std::vector<std::string> argv, const std::map<std::string, std::string> &env = {},
              std::chrono::milliseconds timeout = 20s);

// Polls `ready` every 50 ms until it holds or `timeout` passes.
bool waitUntil(const std::function<bool()> &ready, std::chrono::milliseconds timeout);

// A private Xvfb server of 1280 by 800 pixels at 24 bits on a display number it picks itself, with a
// D-Bus session bus of its own.
class XServer {
  public:
    XServer();
    ~XServer();
    bool ok() const { return ok_; }
    const std::string &display() const { return display_; }
    std::map<std::string, std::string> env() const {
        return {{"DISPLAY", display_}, {"WAYLAND_DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", busAddress_}};
    }

    // The first window whose title is exactly `title`, or empty.
    std::string findWindow(const std::string &title) const;
    // Saves the whole screen as a PNG; true when it worked.
    bool screenshot(const fs::path &png) const;
    // Ends the X server at once, as when a session ends under a program.
    void kill();

  private:
    TempDir dir_;
    std::optional<Process> server_;
    std::optional<Process> bus_;
    std::string display_;
    std::string busAddress_;
    bool ok_ = false;
};

// The environment of a Builder in this X server: its own home and data folders, no Wayland, no
// accessibility bus, no AppImage around it.
std::map<std::string, std::string> builderEnvironment(const XServer &x, const fs::path &home);

// A process's threads and open descriptors.
std::pair<int, int> threadsAndDescriptors(pid_t pid);

// Everything the backends of this workspace printed: the log files of its logs folder.
std::string backendLogs(const fs::path &workspace);

// True while some process holds the workspace's lock.
bool workspaceLockHeld(const fs::path &workspace);

// The number of distinct colours of an image; a blank screen has one or two.
int colourCount(const fs::path &png);

// The smallest rectangle holding every pixel of exactly this colour, if there is one.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};
std::optional<Box> colourBox(const fs::path &png, const std::string &colour);

// True when some pixel of the image has exactly this colour ("#RRGGBB", upper-case digits).
bool imageHasColour(const fs::path &png, const std::string &colour);

}  // namespace buildertest
