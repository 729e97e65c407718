// The Builder's window against what other parties do to it: a page that posts a huge body to the window's
// own address, and another X client that destroys the window or its confirmation dialog. The real program
// runs in a private X server with the fake backend as its Workshop.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "builder_process_support.h"

namespace {

using namespace buildertest;

const char *const kTitle = "Kelvarond Recomp Builder";
const char *const kConfirmTitle = "Close Workshop?";

class BuilderWindowInterference : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char *tool : {"Xvfb", "dbus-daemon", "xdotool", "python3"}) {
            ASSERT_FALSE(findProgram(tool).empty()) << tool << " is missing; scripts/setup installs it";
        }
        ASSERT_TRUE(x_.ok()) << "Xvfb or the session bus did not start";
        fs::create_directories(home_);
    }

    // Starts the Builder on a payload whose backend is the fake backend with these options, and waits
    // until the Workshop's page has loaded in the window.
    void startWorkshop(const std::string &behaviour) {
        const fs::path wrapper = root_.path() / "fake-backend";
        writeFile(wrapper,
                  "#!/bin/sh\nexec /usr/bin/python3 " FAKE_BACKEND_PATH " " + behaviour + " \"$@\"\n",
                  fs::perms(0755));
        Completed made = run({CMAKE_COMMAND, "-DBACKEND=" + wrapper.string(), "-DOUTPUT=" + payload_.string(),
                              "-P", MAKE_PAYLOAD_SCRIPT});
        ASSERT_EQ(made.status, 0) << made.err;

        builder_.emplace(
            std::vector<std::string>{BUILDER_SHELL_PATH, "--payload", payload_.string(), "--workspace",
                                     workspace_.string(), "--output-dir", game_.string()},
            builderEnvironment(x_, home_), root_.path(), "builder");
        ASSERT_TRUE(waitUntil([&] { return !(window_ = x_.findWindow(kTitle)).empty(); }, 30s))
            << builder_->err();
        ASSERT_TRUE(backendShows("fake backend: (page at|report loaded)")) << builder_->err() << backendLog();
    }

    std::string backendLog() const { return backendLogs(workspace_); }

    bool backendShows(const std::string &pattern, std::chrono::milliseconds timeout = 30s) {
        const std::regex re(pattern);
        return waitUntil([&] { return std::regex_search(backendLog(), re); }, timeout);
    }

    int exitStatus(std::chrono::milliseconds timeout = 30s) {
        auto status = builder_->wait(timeout);
        return status ? *status : -1;
    }

    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        Completed done = run(args, x_.env());
        EXPECT_EQ(done.status, 0) << done.err;
    }

    TempDir root_;
    XServer x_;
    fs::path payload_ = root_.path() / "payload", workspace_ = root_.path() / "workspace",
             game_ = root_.path() / "game", home_ = root_.path() / "home";
    std::optional<Process> builder_;
    std::string window_;
};

// A number from a line of /proc/PID/status, in KiB.
long statusKiB(pid_t pid, const std::string &field) {
    std::smatch match;
    const std::string status = readFile(fs::path("/proc") / std::to_string(pid) / "status");
    if (!std::regex_search(status, match, std::regex(field + R"(:\s+(\d+) kB)"))) return -1;
    return std::stol(match[1]);
}

// The web engine holds two copies of a posted body in the Builder's process before any handler runs;
// under AddressSanitizer their shadow memory takes three eighths of a copy more.
#if defined(__SANITIZE_ADDRESS__)
#define BUILDER_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BUILDER_TEST_ASAN 1
#endif
#endif
#ifdef BUILDER_TEST_ASAN
constexpr double kEngineCopies = 2.375;
#else
constexpr double kEngineCopies = 2;
#endif

// The Workshop page of this test: on the key "p" it posts a body of `mebibytes` to the window's own
// address, then 16 small ones at once, and says so to the backend.
std::string postingPage(int mebibytes) {
    return "<!doctype html><title>Workshop</title><body>\n<script>\n"
           "const note = (text) => fetch('report?' + encodeURIComponent(text));\n"
           "const post = (size) => fetch('kvbuilder://app/__shell/status',\n"
           "    {method: 'POST', body: new Uint8Array(size), mode: 'no-cors'});\n"
           "let started = false;\n"
           "addEventListener('keydown', async (event) => {\n"
           "  if (event.key !== 'p' || started) return;\n"
           "  started = true;\n"
           "  note('posting');\n"
           "  try {\n"
           "    await post(" +
           std::to_string(mebibytes) +
           " << 20);\n"
           "    await Promise.all(Array.from({length: 16}, () => post(65536)));\n"
           "    note('posted');\n"
           "  } catch (error) { note('failed ' + error); }\n"
           "});\n"
           "note('loaded');\n"
           "</script>\n";
}

TEST_F(BuilderWindowInterference, LargePostToTheWindowsOwnAddressStaysWithTheWebEngine) {
    constexpr int kMebibytes = 128;
    const fs::path page = root_.path() / "page.html";
    writeFile(page, postingPage(kMebibytes));
    startWorkshop("--fake-page " + page.string());
    ASSERT_TRUE(backendShows("fake backend: report loaded")) << backendLog();
    const pid_t pid = builder_->pid();

    // The peak is measured from here: writing 5 there sets it to what the process holds now.
    {
        std::ofstream reset(fs::path("/proc") / std::to_string(pid) / "clear_refs");
        reset << "5";
    }
    const long before = statusKiB(pid, "VmRSS");
    ASSERT_GT(before, 0);
    const auto held = threadsAndDescriptors(pid);

    ASSERT_TRUE(waitUntil(
        [&] {
            xdotool({"mousemove", "--window", window_, "300", "300", "click", "1"});
            xdotool({"windowfocus", "--sync", window_, "key", "p"});
            return backendShows("fake backend: report posting", 2s);
        },
        30s))
        << backendLog();
    ASSERT_TRUE(backendShows("fake backend: report (posted|failed)", 60s)) << backendLog();
    EXPECT_NE(backendLog().find("fake backend: report posted"), std::string::npos) << backendLog();

    // Beyond the engine's own copies the Builder holds none.
    const long peak = statusKiB(pid, "VmHWM");
    const double copies = double(peak - before) / (kMebibytes * 1024.0);
    EXPECT_LT(copies, kEngineCopies + 0.5)
        << "peak " << peak / 1024 << " MiB, " << before / 1024 << " MiB before";

    // Each request had a thread of its own for a moment; none stays, nor a descriptor.
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto now = threadsAndDescriptors(pid);
            return now.first <= held.first + 4 && now.second <= held.second + 8;
        },
        10s))
        << threadsAndDescriptors(pid).first << " threads, " << threadsAndDescriptors(pid).second
        << " descriptors; before: " << held.first << ", " << held.second;
}

// The processes of a process group that have not ended (zombies have).
std::vector<pid_t> groupMembers(pid_t group) {
    std::vector<pid_t> members;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = readFile(entry.path() / "stat");
        const auto close = stat.rfind(')');
        char state = 0;
        int parent = 0, pgrp = 0;
        if (close == std::string::npos ||
            std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) != 3) {
            continue;
        }
        if (pgrp == group && state != 'Z') members.push_back(std::stoi(name));
    }
    return members;
}

TEST_F(BuilderWindowInterference, WindowDestroyedByAnotherProgramStopsTheBackendsWholeGroup) {
    const fs::path record = root_.path() / "record.json";
    startWorkshop("--fake-grandchild --fake-record " + record.string());
    std::smatch match;
    const std::string recorded = readFile(record);
    ASSERT_TRUE(std::regex_search(recorded, match, std::regex(R"("pgid": (\d+))"))) << recorded;
    const pid_t group = std::stoi(match[1]);
    ASSERT_GE(groupMembers(group).size(), 2u) << "the backend and the helper it started";

    xdotool({"windowclose", window_});
    // The normal shutdown runs: the Workshop is asked to close, what is left of its group is killed and
    // the workspace is released. The status is the one of a lost display.
    EXPECT_EQ(exitStatus(), 1) << builder_->err();
    EXPECT_NE(builder_->err().find("\nthe Builder window was destroyed by another program\n"),
              std::string::npos)
        << builder_->err();
    // GDK's own report of the X protocol errors that follow the destruction, right before it ends the
    // program.
    EXPECT_EQ(builder_->err().find("received an X Window System error."), std::string::npos)
        << builder_->err();
    const bool ended = waitUntil([&] { return groupMembers(group).empty(); }, 20s);
    EXPECT_TRUE(ended) << groupMembers(group).size() << " processes of the backend's group survived";
    EXPECT_FALSE(workspaceLockHeld(workspace_));
    // Survivors still hold the group's number, so the kill reaches them and nobody else.
    if (!ended) kill(-group, SIGKILL);
}

TEST_F(BuilderWindowInterference, DestroyedConfirmationCountsAsDismissed) {
    startWorkshop("");
    const auto askToClose = [&] {
        Completed sent = run({CLOSE_HELPER_PATH, window_}, x_.env());
        EXPECT_EQ(sent.status, 0) << sent.err;
    };
    std::string dialog;
    askToClose();
    ASSERT_TRUE(waitUntil([&] { return !(dialog = x_.findWindow(kConfirmTitle)).empty(); }, 20s))
        << builder_->err();
    xdotool({"windowclose", dialog});

    // Dismissed, the close is refused and the guard is ready again: the next close asks anew.
    ASSERT_TRUE(waitUntil(
        [&] {
            askToClose();
            return waitUntil([&] { return !(dialog = x_.findWindow(kConfirmTitle)).empty(); }, 3s);
        },
        30s))
        << builder_->err();
    EXPECT_TRUE(builder_->running());
    xdotool({"windowfocus", "--sync", dialog, "key", "alt+y"});
    EXPECT_EQ(exitStatus(), 0) << builder_->err();
}

}  // namespace
