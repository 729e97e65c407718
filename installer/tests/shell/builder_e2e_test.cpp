// The Builder from payload to connected Workshop: the real program in a private X server, a generated
// development payload whose backend is the demo backend, and the player's actions (closing the window,
// answering the confirmation) sent the way a window manager and a keyboard send them.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <thread>

#include "builder_process_support.h"

namespace {

using namespace buildertest;

const char *const kTitle = "Kelvarond Recomp Builder";
const char *const kMarker = "KelvarondRecompBuilder workspace v2\n";

class BuilderEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char *tool : {"Xvfb", "dbus-daemon", "xdotool", "import", "identify"}) {
            ASSERT_FALSE(findProgram(tool).empty()) << tool << " is missing; scripts/setup installs it";
        }
        ASSERT_TRUE(x_.ok()) << "Xvfb or the session bus did not start";
        payload_ = root_.path() / "payload";
        workspace_ = root_.path() / "workspace";
        game_ = root_.path() / "game";
        home_ = root_.path() / "home";
        fs::create_directories(home_);
        Completed made = run({CMAKE_COMMAND, "-DBACKEND=" DEMO_BACKEND_PATH, "-DOUTPUT=" + payload_.string(),
                              "-P", MAKE_PAYLOAD_SCRIPT});
        ASSERT_EQ(made.status, 0) << made.err;
    }

    // A workspace that an earlier run created, so files can be put in it before the Builder starts.
    void prepareWorkspace() { writeFile(workspace_ / ".builder-workspace", kMarker, fs::perms(0600)); }

    // `launcher` comes before the program (a tool that sets its limits, for example).
    void start(std::vector<std::string> extra = {}, std::vector<std::string> launcher = {}) {
        std::vector<std::string> argv = launcher;
        argv.insert(argv.end(),
                    {BUILDER_SHELL_PATH, "--payload", payload_.string(), "--workspace", workspace_.string()});
        argv.insert(argv.end(), extra.begin(), extra.end());
        builder_.emplace(argv, builderEnvironment(x_, home_), root_.path(), "builder");
        ASSERT_TRUE(waitUntil([&] { return !(window_ = x_.findWindow(kTitle)).empty(); }, 30s))
            << builder_->err();
    }

    bool stderrShows(const std::string &text, std::chrono::milliseconds timeout = 30s) {
        return waitUntil([&] { return builder_->err().find(text) != std::string::npos; }, timeout);
    }

    // What the backend printed: its arguments and every request it answered.
    std::string backendLog() const { return backendLogs(workspace_); }

    bool backendShows(const std::string &pattern, std::chrono::milliseconds timeout = 30s) {
        std::regex re(pattern);
        return waitUntil([&] { return std::regex_search(backendLog(), re); }, timeout);
    }

    std::string sessionFolder() const {
        std::smatch match;
        std::string log = backendLog();
        if (!std::regex_search(log, match, std::regex("--ready-file (\\S+)/ready\\.json"))) return {};
        return match[1];
    }

    // True while some process holds the workspace lock.
    bool workspaceLocked() const { return workspaceLockHeld(workspace_); }

    void closeWithButton() {
        Completed sent = run({CLOSE_HELPER_PATH, window_}, x_.env());
        ASSERT_EQ(sent.status, 0) << sent.err;
    }

    // Finds the confirmation dialog and presses one of its buttons with its key.
    void answerConfirmation(const char *key) {
        std::string dialog;
        ASSERT_TRUE(waitUntil([&] { return !(dialog = x_.findWindow("Close Workshop?")).empty(); }, 20s))
            << builder_->err();
        Completed pressed = run({"xdotool", "windowfocus", "--sync", dialog, "key", key}, x_.env());
        ASSERT_EQ(pressed.status, 0) << pressed.err;
    }

    // Waits until the screen is not blank and, when given, shows a colour that only the expected page
    // paints (a page background or card); keeps the picture when BUILDER_TEST_SCREENSHOTS names a folder.
    void expectScreenshotNotBlank(const std::string &name, const std::string &colour = "") {
        fs::path shot = root_.path() / (name + ".png");
        EXPECT_TRUE(waitUntil(
            [&] {
                return x_.screenshot(shot) && colourCount(shot) > 8 &&
                       (colour.empty() || imageHasColour(shot, colour));
            },
            20s))
            << name << ": " << colourCount(shot) << " colours, looking for " << colour;
        if (const char *keep = std::getenv("BUILDER_TEST_SCREENSHOTS")) {
            std::error_code ignored;
            fs::copy_file(shot, fs::path(keep) / (name + ".png"), fs::copy_options::overwrite_existing,
                          ignored);
        }
    }

    int exitStatus(std::chrono::milliseconds timeout = 30s) {
        auto status = builder_->wait(timeout);
        return status ? *status : -1;
    }

    TempDir root_;
    XServer x_;
    fs::path payload_, workspace_, game_, home_;
    std::optional<Process> builder_;
    std::string window_;
};

TEST_F(BuilderEndToEnd, ReachesTheWorkshopFromTheBootstrapPageAndClosesAfterConfirmation) {
    // A saved choice of a folder that does not exist yet is used at once, without the game-folder page.
    prepareWorkspace();
    writeFile(workspace_ / "game-output.json",
              "{\n  \"schema\": 1,\n  \"path\": \"" + game_.string() +
                  "\",\n  \"relativeToBuilder\": false,\n  \"createOnNextLaunch\": true\n}",
              fs::perms(0600));
    start();

    // The web view's first page came from the shell's own origin and moved itself to the page server,
    // whose proxy reached the Workshop.
    ASSERT_TRUE(backendShows("demo backend: GET /[0-9a-f]{36}/")) << builder_->err() << backendLog();
    std::string err = builder_->err();
    EXPECT_EQ(err.find("Builder startup: Locating the Builder payload…\n"), err.find("Builder startup: "))
        << err;
    EXPECT_NE(err.find("Builder startup: Starting the local Workshop… Game output: " + game_.string() + "\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("Builder startup failed"), std::string::npos) << err;
    EXPECT_NE(backendLog().find("--output-dir " + game_.string()), std::string::npos) << backendLog();
    EXPECT_EQ(backendLog().find("--jobs"), std::string::npos) << "no jobs option adds no --jobs";
    EXPECT_TRUE(workspaceLocked());
    EXPECT_EQ(readFile(workspace_ / "game-output.json").find("createOnNextLaunch"), std::string::npos)
        << "the started folder is saved again, without the create mark";
    expectScreenshotNotBlank("workshop", "#E8C88F");  // the demo Workshop's heading

    const std::string session = sessionFolder();
    ASSERT_FALSE(session.empty()) << backendLog();
    ASSERT_TRUE(fs::exists(session));

    closeWithButton();
    answerConfirmation("alt+y");
    EXPECT_EQ(exitStatus(), 0) << builder_->err();
    EXPECT_NE(backendLog().find("demo backend: closing on request"), std::string::npos) << backendLog();
    EXPECT_FALSE(fs::exists(session)) << "the session folder is removed";
    EXPECT_FALSE(workspaceLocked());
}

TEST_F(BuilderEndToEnd, RefusedConfirmationKeepsTheWorkshopRunning) {
    start({"--jobs=2", "-verify-bundle", "--webview-runtime", "/nowhere", "-output-dir", game_.string()});
    ASSERT_TRUE(backendShows("demo backend: GET /[0-9a-f]{36}/")) << builder_->err() << backendLog();
    EXPECT_NE(backendLog().find(" --jobs 2\n"), std::string::npos) << backendLog();

    closeWithButton();
    answerConfirmation("alt+n");
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(builder_->running());
    EXPECT_EQ(backendLog().find("POST"), std::string::npos) << backendLog();

    // The first termination signal is a close request like the button.
    builder_->signal(SIGTERM);
    answerConfirmation("alt+y");
    EXPECT_EQ(exitStatus(), 0) << builder_->err();
}

TEST_F(BuilderEndToEnd, WaitsOnTheGameFolderPageAndEndsCleanlyWhenClosedMeanwhile) {
    start();
    // The lock is taken right before the game folder is asked for.
    ASSERT_TRUE(waitUntil([&] { return workspaceLocked(); }, 30s)) << builder_->err();
    expectScreenshotNotBlank("game-folder", "#101D2B");  // the game-folder page's background
    EXPECT_FALSE(fs::exists(workspace_ / "logs")) << "no backend starts before a folder is chosen";

    // No backend runs, so the close is allowed at once; the cancelled wait fails start-up.
    closeWithButton();
    EXPECT_EQ(exitStatus(), 0) << builder_->err();
    EXPECT_NE(builder_->err().find("Builder startup failed: context canceled\n"), std::string::npos)
        << builder_->err();
    EXPECT_FALSE(workspaceLocked());
}

TEST_F(BuilderEndToEnd, FolderChosenOnTheGameFolderPageStartsTheWorkshop) {
    fs::create_directories(game_);
    start();
    expectScreenshotNotBlank("game-folder-choice", "#101D2B");
    auto keys = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"xdotool", "windowfocus", "--sync", window_, "key", "--delay", "100"});
        Completed pressed = run(args, x_.env());
        EXPECT_EQ(pressed.status, 0) << pressed.err;
    };

    // "Choose folder…" (left of the page's first row of buttons, found by their colour) opens the native
    // folder chooser from the page server's thread; cancelling it leaves the page waiting.
    fs::path shot = root_.path() / "page.png";
    auto click = [&](int x, int y) {
        run({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click", "1"},
            x_.env());
    };
    std::optional<Box> buttons;
    ASSERT_TRUE(
        waitUntil([&] { return x_.screenshot(shot) && (buttons = colourBox(shot, "#E8C88F")); }, 20s));
    const char *chooserTitle = "Choose the exact KelvarondRecomp game output folder";
    std::string chooser;
    ASSERT_TRUE(waitUntil(
        [&] {
            click(buttons->x + 20, buttons->y + buttons->height / 2);
            return waitUntil([&] { return !(chooser = x_.findWindow(chooserTitle)).empty(); }, 5s);
        },
        30s))
        << builder_->err();
    ASSERT_TRUE(waitUntil(
        [&] {
            run({"xdotool", "windowfocus", "--sync", chooser, "key", "Escape"}, x_.env());
            std::this_thread::sleep_for(300ms);
            return x_.findWindow(chooserTitle).empty();
        },
        20s));

    // Typed into the folder field (found by its colour), reviewed (the apply button appears below the
    // review in the page's button colour), then applied.
    std::optional<Box> field;
    ASSERT_TRUE(waitUntil([&] { return x_.screenshot(shot) && (field = colourBox(shot, "#0B1621")); }, 20s));
    click(field->x + field->width / 2, field->y + field->height / 2);
    keys({"ctrl+a"});
    run({"xdotool", "type", "--delay", "20", game_.string()}, x_.env());
    keys({"Return"});
    ASSERT_TRUE(waitUntil(
        [&] {
            return x_.screenshot(shot) && (buttons = colourBox(shot, "#E8C88F")) && buttons->height > 150;
        },
        30s))
        << "the review with its apply button did not appear";
    // The field keeps the focus; the apply button is the next control after the two buttons (a
    // click could miss it while the page scrolls it into view).
    keys({"Tab", "Tab", "Tab", "Return"});

    ASSERT_TRUE(backendShows("demo backend: GET /[0-9a-f]{36}/")) << builder_->err() << backendLog();
    EXPECT_NE(builder_->err().find(
                  "Builder startup: Starting the local Workshop… Game output: " + game_.string() + "\n"),
              std::string::npos)
        << builder_->err();
    EXPECT_NE(readFile(workspace_ / "game-output.json").find(game_.string()), std::string::npos)
        << "the chosen folder is saved for the next launch";

    builder_->signal(SIGINT);
    answerConfirmation("alt+y");
    EXPECT_EQ(exitStatus(), 0) << builder_->err();
}

TEST_F(BuilderEndToEnd, LockedWorkspaceEndsStartupWithTheLockMessage) {
    prepareWorkspace();
    int fd = open((workspace_ / ".builder-session.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);

    start({"--output-dir", game_.string()});
    EXPECT_TRUE(
        stderrShows("Builder startup failed: another Builder is using this workspace: resource temporarily "
                    "unavailable\n"))
        << builder_->err();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(builder_->running()) << "the window stays open with the failure";
    EXPECT_FALSE(fs::exists(workspace_ / "logs")) << "nothing after the lock runs";
    EXPECT_FALSE(fs::exists(workspace_ / "game-output.json"));

    builder_->signal(SIGTERM);
    EXPECT_EQ(exitStatus(), 0) << builder_->err();
    close(fd);
}

TEST_F(BuilderEndToEnd, MissingPayloadShowsTheFailureAndClosingEndsWithStatusZero) {
    fs::remove_all(payload_);
    start();
    EXPECT_TRUE(stderrShows("Builder startup failed: ")) << builder_->err();
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(builder_->running()) << builder_->err();
    expectScreenshotNotBlank("bootstrap-failure", "#271E29");  // the failure card on the bootstrap page

    closeWithButton();
    EXPECT_EQ(exitStatus(), 0) << builder_->err();
}

// A close signal other than the interrupt and the termination asks to close as well: with no backend
// running, the close is allowed at once and the Builder ends with status 0 instead of the signal's.
class BuilderCloseSignal : public BuilderEndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(BuilderCloseSignal, AsksToCloseLikeTheCloseButton) {
    fs::remove_all(payload_);
    start();
    ASSERT_TRUE(stderrShows("Builder startup failed: ")) << builder_->err();
    builder_->signal(GetParam());
    EXPECT_EQ(exitStatus(), 0) << builder_->err();
}

INSTANTIATE_TEST_SUITE_P(HangUpAndQuit, BuilderCloseSignal, ::testing::Values(SIGHUP, SIGQUIT),
                         [](const auto &info) { return info.param == SIGHUP ? "SIGHUP" : "SIGQUIT"; });

// The backend's process id, found among the Builder's children by its command line.
pid_t backendPid(pid_t builder) {
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return -1;
    pid_t found = -1;
    while (dirent *entry = readdir(proc)) {
        fs::path folder = fs::path("/proc") / entry->d_name;
        std::string stat = readFile(folder / "stat");
        auto close = stat.rfind(')');
        int ppid = 0;
        char state = 0;
        if (close == std::string::npos ||
            std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != builder) {
            continue;
        }
        std::string cmdline = readFile(folder / "cmdline");
        if (cmdline.find("kelvarond-builder") != std::string::npos ||
            cmdline.find("fake_backend.py") != std::string::npos) {
            found = std::atoi(entry->d_name);
        }
    }
    closedir(proc);
    return found;
}

// True once the process has ended: gone, or a zombie that nobody has reaped yet.
bool processEnded(pid_t pid) {
    const std::string stat = readFile(fs::path("/proc") / std::to_string(pid) / "stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.size() < close + 3 || stat[close + 2] == 'Z';
}

TEST_F(BuilderEndToEnd, KilledBuilderTakesItsBackendAlong) {
    start({"--output-dir", game_.string()});
    pid_t backend = -1;
    ASSERT_TRUE(waitUntil([&] { return (backend = backendPid(builder_->pid())) > 0; }, 30s))
        << builder_->err();
    builder_->signal(SIGKILL);
    EXPECT_EQ(exitStatus(), 128 + SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return processEnded(backend); }, 5s)) << "the backend outlived the Builder";
    if (!processEnded(backend)) kill(backend, SIGKILL);  // once reaped, its number may be another's
}

TEST_F(BuilderEndToEnd, LosingTheDisplayClosesTheWorkshopAndReleasesTheWorkspace) {
    start({"--output-dir", game_.string()});
    ASSERT_TRUE(backendShows("demo backend: GET /[0-9a-f]{36}/")) << builder_->err() << backendLog();
    const std::string session = sessionFolder();
    ASSERT_FALSE(session.empty()) << backendLog();

    x_.kill();
    EXPECT_EQ(exitStatus(), 1) << builder_->err();
    EXPECT_NE(builder_->err().find("lost the connection to the display of the Builder window\n"),
              std::string::npos)
        << builder_->err();
    EXPECT_NE(backendLog().find("demo backend: closing on request"), std::string::npos) << backendLog();
    EXPECT_FALSE(fs::exists(session)) << "the session folder is removed";
    EXPECT_FALSE(workspaceLocked());
}

// A payload whose backend is the bridge's fake backend with the given behaviour.
std::string fakeBackendWrapper(const fs::path &folder, const std::string &behaviour) {
    fs::path wrapper = folder / "fake-backend";
    writeFile(wrapper, "#!/bin/sh\nexec /usr/bin/python3 " FAKE_BACKEND_PATH " " + behaviour + " \"$@\"\n",
              fs::perms(0755));
    return wrapper.string();
}

class BuilderWithFakeBackend : public BuilderEndToEnd {
  protected:
    void useFakeBackend(const std::string &behaviour) {
        ASSERT_FALSE(findProgram("python3").empty());
        std::string wrapper = fakeBackendWrapper(root_.path(), behaviour);
        Completed made = run({CMAKE_COMMAND, "-DBACKEND=" + wrapper, "-DOUTPUT=" + payload_.string(), "-P",
                              MAKE_PAYLOAD_SCRIPT});
        ASSERT_EQ(made.status, 0) << made.err;
    }
};

TEST_F(BuilderWithFakeBackend, BackendThatEndsByItselfClosesTheWindowWithoutAsking) {
    useFakeBackend("--fake-exit-after 4");
    start({"--output-dir", game_.string()});
    ASSERT_TRUE(stderrShows("Builder startup: Starting the local Workshop"));
    ASSERT_TRUE(waitUntil([&] { return backendPid(builder_->pid()) > 0; }, 20s));
    // Nobody answers any dialog here: the exit watcher's quit request is allowed at once.
    EXPECT_EQ(exitStatus(), 0) << builder_->err();
    EXPECT_EQ(builder_->err().find("Builder startup failed"), std::string::npos) << builder_->err();
    EXPECT_FALSE(workspaceLocked());
}

TEST_F(BuilderWithFakeBackend, RefusedCloseShowsTheWarningAndKeepsTheWindowOpen) {
    useFakeBackend("--fake-close refuse");
    start({"--output-dir", game_.string()});
    ASSERT_TRUE(stderrShows("Builder startup: Starting the local Workshop"));
    pid_t backend = -1;
    ASSERT_TRUE(waitUntil([&] { return (backend = backendPid(builder_->pid())) > 0; }, 20s));
    std::this_thread::sleep_for(1s);

    closeWithButton();
    answerConfirmation("alt+y");
    std::string warning;
    ASSERT_TRUE(
        waitUntil([&] { return !(warning = x_.findWindow("Workshop could not close")).empty(); }, 20s));
    expectScreenshotNotBlank("close-refused");
    Completed ok = run({"xdotool", "windowfocus", "--sync", warning, "key", "alt+o"}, x_.env());
    EXPECT_EQ(ok.status, 0) << ok.err;
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(builder_->running());

    // The backend going away ends the Builder without further questions.
    kill(backend, SIGKILL);
    EXPECT_EQ(exitStatus(), 0) << builder_->err();
}

// One connection to a loopback port, sending raw bytes.
class RawConnection {
  public:
    explicit RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    ~RawConnection() { close(fd_); }
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;
    bool send(const std::string &text) {
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // What arrives until the other end closes or the time is up.
    std::string receive(std::chrono::milliseconds limit) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return text;
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) return text;
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }
    // What arrives until `text` is among it, the other end closes or the time is up.
    std::string receiveUntil(const std::string &text, std::chrono::milliseconds limit) {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[4096];
        while (received.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            received.append(buffer, static_cast<std::size_t>(got));
        }
        return received;
    }
    // Goes away: a send blocked on another thread returns, and the close resets the connection when an
    // answer is left unread.
    void leave() { shutdown(fd_, SHUT_RDWR); }

  private:
    int fd_;
};

// The soft and hard limits on open descriptors of a process, as "soft hard".
std::string descriptorLimits(pid_t pid) {
    std::smatch match;
    const std::string limits = readFile(fs::path("/proc") / std::to_string(pid) / "limits");
    if (!std::regex_search(limits, match, std::regex(R"(Max open files\s+(\d+)\s+(\d+))"))) return {};
    return match[1].str() + " " + match[2].str();
}

TEST_F(BuilderWithFakeBackend, AbandonedAndIdleConnectionsNeverStarveTheWorkshop) {
    useFakeBackend("");
    // Started with the usual soft limit of 1,024 descriptors, which 400 idle connections alone would use
    // up: the Builder takes the hard limit for itself and gives its backend the limit it was started with.
    start({"--output-dir", game_.string()}, {"prlimit", "--nofile=1024:4096", "--"});
    ASSERT_TRUE(backendShows("fake backend: page at ")) << builder_->err() << backendLog();
    std::smatch page;
    const std::string log = backendLog();
    ASSERT_TRUE(
        std::regex_search(log, page, std::regex(R"(page at http://127\.0\.0\.1:(\d+)(/[0-9a-f]{36}/))")))
        << log;
    const int port = std::stoi(page[1]);
    const std::string prefix = page[2];
    EXPECT_EQ(descriptorLimits(builder_->pid()), "4096 4096");
    EXPECT_EQ(descriptorLimits(backendPid(builder_->pid())), "1024 4096");
    const auto ask = [&](const std::string &path) {
        RawConnection connection(port);
        connection.send("GET " + prefix + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        return connection.receive(5s);
    };
    const auto before = threadsAndDescriptors(builder_->pid());

    {
        std::vector<std::unique_ptr<RawConnection>> abandoned;
        for (int i = 0; i < 200; ++i) {
            abandoned.push_back(std::make_unique<RawConnection>(port));
            abandoned.back()->send("GET " + prefix + "hang HTTP/1.1\r\nHost: x\r\n\r\n");
        }
        ASSERT_TRUE(
            waitUntil([&] { return ask("hangs").find("\"waiting\": 200") != std::string::npos; }, 20s))
            << ask("hangs");
    }
    EXPECT_TRUE(waitUntil([&] { return ask("hangs").find("\"abandoned\": 200") != std::string::npos; }, 10s))
        << ask("hangs");
    {
        std::vector<std::unique_ptr<RawConnection>> idle;
        for (int i = 0; i < 400; ++i) idle.push_back(std::make_unique<RawConnection>(port));
        RawConnection real(port);
        real.send("GET " + prefix + "__shell/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(real.receive(1s).rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "a real request was kept out";
    }
    // Nothing of it stays behind (the web view may hold a connection or two more or less).
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto now = threadsAndDescriptors(builder_->pid());
            return now.first <= before.first + 4 && now.second <= before.second + 8;
        },
        10s))
        << threadsAndDescriptors(builder_->pid()).first << " threads, "
        << threadsAndDescriptors(builder_->pid()).second << " descriptors; before: " << before.first << ", "
        << before.second;
}

TEST_F(BuilderWithFakeBackend, FailedBackendStartWithTheFolderOptionEndsInTheFailureCard) {
    useFakeBackend("--fake-exit-after 0");
    start({"--output-dir", game_.string()});
    ASSERT_TRUE(stderrShows("Builder startup failed: Builder stopped during startup; see " +
                            workspace_.string() + "/logs/builder-"))
        << builder_->err();
    expectScreenshotNotBlank("start-failed", "#271E29");
    std::string err = builder_->err();
    EXPECT_EQ(err.find("Builder startup failed:"), err.rfind("Builder startup failed:"))
        << "one failure line";
    EXPECT_TRUE(builder_->running());

    closeWithButton();
    EXPECT_EQ(exitStatus(), 0) << builder_->err();
}

TEST_F(BuilderWithFakeBackend, FailedBackendStartReturnsToTheGameFolderPage) {
    // The saved folder is used at once; the backend then fails and the player is asked again.
    useFakeBackend("--fake-exit-after 0");
    prepareWorkspace();
    writeFile(workspace_ / "game-output.json",
              "{\n  \"schema\": 1,\n  \"path\": \"" + game_.string() +
                  "\",\n  \"relativeToBuilder\": false,\n  \"createOnNextLaunch\": true\n}",
              fs::perms(0600));
    start();
    ASSERT_TRUE(stderrShows("Builder startup: Starting the local Workshop… Game output: " + game_.string()))
        << builder_->err();
    expectScreenshotNotBlank("game-folder-after-failure", "#101D2B");
    EXPECT_EQ(builder_->err().find("Builder startup failed"), std::string::npos) << builder_->err();

    // Closing during the wait after the failure ends quietly: no failure line, no backend left.
    closeWithButton();
    EXPECT_EQ(exitStatus(), 0) << builder_->err();
    EXPECT_EQ(builder_->err().find("Builder startup failed"), std::string::npos) << builder_->err();
    EXPECT_FALSE(workspaceLocked());
}

// The page server's address, as the fake backend's Workshop page reported it: its port and its prefix
// with the final slash.
struct PageAddress {
    int port = 0;
    std::string prefix;
};

PageAddress pageAddressIn(const std::string &log) {
    std::smatch page;
    if (!std::regex_search(log, page, std::regex(R"(page at http://127\.0\.0\.1:(\d+)(/[0-9a-f]{36}/))")))
        return {};
    return {std::stoi(page[1]), page[2]};
}

// Waits until the Builder holds no more threads and descriptors than before (give or take what the web
// view may hold), as long as a loaded machine may need.
::testing::AssertionResult builderSettlesBackTo(pid_t builder, std::pair<int, int> before,
                                                std::chrono::milliseconds limit = 30s) {
    std::pair<int, int> now;
    if (waitUntil(
            [&] {
                now = threadsAndDescriptors(builder);
                return now.first <= before.first + 4 && now.second <= before.second + 8;
            },
            limit)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << now.first << " threads, " << now.second
                                         << " descriptors; before: " << before.first << ", " << before.second;
}

TEST_F(BuilderWithFakeBackend, MisbehavingBackendNeitherLeaksAnswersNorKeepsWhatItsClientsLeft) {
    useFakeBackend("");
    start({"--output-dir", game_.string()});
    ASSERT_TRUE(backendShows("fake backend: page at ")) << builder_->err() << backendLog();
    const PageAddress page = pageAddressIn(backendLog());
    ASSERT_NE(page.port, 0) << backendLog();
    const auto request = [&](const std::string &method, const std::string &route, const std::string &rest) {
        return method + " " + page.prefix + route + " HTTP/1.1\r\nHost: x\r\n" + rest;
    };
    const auto active = [&](const char *route) {
        RawConnection connection(page.port);
        connection.send(request("GET", "active", "Connection: close\r\n\r\n"));
        std::smatch count;
        const std::string answer = connection.receive(10s);
        if (!std::regex_search(answer, count, std::regex('"' + std::string(route) + "\": (\\d+)"))) return -1;
        return std::stoi(count[1]);
    };
    const std::string upload(16 << 20, 'u');

    struct Case {
        const char *what;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"early refusal",
         [&] {
             RawConnection client(page.port);
             client.send(
                 request("POST", "refuse", "Content-Length: " + std::to_string(8 << 20) + "\r\n\r\n"));
             std::thread sending([&] { client.send(upload.substr(0, 8 << 20)); });
             const std::string answer = client.receive(30s);
             sending.join();
             EXPECT_EQ(answer.rfind("HTTP/1.1 413 ", 0), 0u) << answer;
             EXPECT_NE(answer.find("upload refused by the workshop\n"), std::string::npos) << answer;
         }},
        {"silent WebSocket",
         [&] {
             std::vector<std::unique_ptr<RawConnection>> clients;
             for (int i = 0; i < 20; ++i) {
                 clients.push_back(std::make_unique<RawConnection>(page.port));
                 clients.back()->send(
                     request("GET", "silent-ws",
                             "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: "
                             "13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
             }
             for (auto &client : clients) {
                 const std::string answer = client->receiveUntil("\r\n\r\n", 10s);
                 EXPECT_EQ(answer.rfind("HTTP/1.1 101 ", 0), 0u) << answer;
             }
         }},
        {"extra bytes after an answer",
         [&] {
             // Pipelined: the second answer is whatever the proxy takes from the backend next.
             RawConnection client(page.port);
             client.send(request("GET", "extra?kind=length", "\r\n") +
                         request("GET", "echo?second", "Connection: close\r\n\r\n"));
             const std::string answers = client.receive(10s);
             EXPECT_EQ(answers.find("X-Smuggled"), std::string::npos) << answers;
             EXPECT_NE(answers.find("echo?second\""), std::string::npos) << answers;
         }},
        {"echo while reading",
         [&] {
             {
                 // Sent until every queue on the way is full, then the client leaves. The body is larger
                 // than the queues can hold together (loopback's receive buffers grow to tens of MiB), so
                 // the backend's handler is still reading then: one that got the whole body would echo it
                 // into the queues and end by itself.
                 constexpr std::size_t kUnswallowed = std::size_t{1} << 30;
                 RawConnection client(page.port);
                 client.send(request("PUT", "duplex",
                                     "Content-Length: " + std::to_string(kUnswallowed) + "\r\n\r\n"));
                 std::atomic<std::size_t> sent{0};
                 std::thread sending([&] {
                     const std::string piece = upload.substr(0, 65536);
                     for (std::size_t at = 0; at < kUnswallowed; at += piece.size()) {
                         if (!client.send(piece)) return;
                         sent = at + piece.size();
                     }
                 });
                 for (std::size_t last = SIZE_MAX, i = 0; i < 60 && sent != last; ++i) {
                     last = sent;
                     std::this_thread::sleep_for(500ms);
                 }
                 EXPECT_TRUE(waitUntil([&] { return active("duplex") == 1; }, 10s));
                 client.leave();
                 sending.join();
             }
             EXPECT_TRUE(waitUntil([&] { return active("duplex") == 0; }, 20s))
                 << "the backend connection outlived its client";
         }},
        {"stalled accept",
         [&] {
             RawConnection control(page.port);
             control.send(request("GET", "stall-accept?seconds=120", "\r\n"));
             ASSERT_NE(control.receiveUntil("stalled\n", 10s).find("stalled\n"), std::string::npos);
             const auto waiting = threadsAndDescriptors(builder_->pid());
             {
                 std::vector<std::unique_ptr<RawConnection>> clients;
                 for (int i = 0; i < 20; ++i) {
                     clients.push_back(std::make_unique<RawConnection>(page.port));
                     clients.back()->send(request("GET", "echo", "\r\n"));
                 }
                 EXPECT_TRUE(waitUntil(
                     [&] { return threadsAndDescriptors(builder_->pid()).first >= waiting.first + 20; },
                     10s));
             }
             // Given up while the backend still stalls.
             EXPECT_TRUE(builderSettlesBackTo(builder_->pid(), waiting));
             control.send(request("GET", "resume", "Connection: close\r\n\r\n"));
             EXPECT_NE(control.receive(10s).find("resumed\n"), std::string::npos);
         }},
        {"idle close",
         [&] {
             RawConnection client(page.port);
             // The backend drops the kept connection as the second request comes, which goes again on a
             // fresh one: it may, since sending it twice does no harm.
             client.send(request("GET", "idle-close?when=next", "\r\n") +
                         request("PUT", "echo", "Content-Length: 5\r\nConnection: close\r\n\r\nhello"));
             const std::string answers = client.receive(10s);
             EXPECT_NE(answers.find("kept\n"), std::string::npos) << answers;
             EXPECT_NE(answers.find("\"body\": \"hello\""), std::string::npos) << answers;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = threadsAndDescriptors(builder_->pid());
        c.run();
        EXPECT_TRUE(builderSettlesBackTo(builder_->pid(), before));
    }
}

TEST_F(BuilderWithFakeBackend, UploadRefusedByTheBackendShowsTheRefusalInTheWebView) {
    useFakeBackend("--fake-page upload-refused");
    start({"--output-dir", game_.string()});
    ASSERT_TRUE(backendShows("fake backend: report ")) << builder_->err() << backendLog();
    EXPECT_TRUE(backendShows("fake backend: report 413 upload refused by the workshop\n", 5s))
        << backendLog();
}

TEST_F(BuilderWithFakeBackend, WebSocketsOfReloadedPagesAreFreed) {
    useFakeBackend("--fake-page socket-reloads");
    start({"--output-dir", game_.string()});
    ASSERT_TRUE(backendShows("fake backend: page at ")) << builder_->err() << backendLog();
    const PageAddress page = pageAddressIn(backendLog());
    ASSERT_NE(page.port, 0) << backendLog();
    // The page waits at the gate meanwhile.
    const auto before = threadsAndDescriptors(builder_->pid());
    RawConnection gate(page.port);
    gate.send("GET " + page.prefix + "open-gate HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_NE(gate.receive(10s).find("open"), std::string::npos);
    ASSERT_TRUE(backendShows("fake backend: report sockets done", 60s)) << backendLog();
    EXPECT_FALSE(backendShows("fake backend: report socket failed", 0s)) << backendLog();
    // Each reload closed its page's socket: the tunnels end although the backend never closes them. The
    // web view's idle connections close at the server's idle limit.
    EXPECT_TRUE(builderSettlesBackTo(builder_->pid(), before, 60s));
}

}  // namespace
