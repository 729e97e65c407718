// The backend as a real child process: the fake backend stands in for the Workshop program.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "builder-shell/internal/host/backend.h"
#include "builder-shell/internal/host/session.h"
#include "host_test_support.h"
#include "support/payload_fixture.h"

namespace builder::host {
namespace {

using namespace std::chrono_literals;
using testing::FakePayload;
using testing::TempDir;

// Shortens the close and kill waits so the stop tests finish quickly.
BackendLimits quickLimits() {
    BackendLimits limits;
    limits.startTimeout = 20s;  // generous: only a failing start waits this long
    limits.closeWait = 500ms;
    limits.killWait = 2s;
    limits.closeTimeout = 500ms;
    return limits;
}

// Signal 0 only checks whether the process exists. ESRCH means it no longer exists, so a zombie
// that has not been reaped still counts as present.
bool processGone(int pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

bool exists(const std::string &path) {
    struct stat info;
    // lstat does not follow links, so a dangling link still counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

// After a failed start: the child, if it got as far as recording itself, is gone, and so is its session.
void expectChildGone(const FakePayload &payload) {
    if (!exists(payload.observedPath())) {
        // Killed before it could record anything; it must not come back to do so.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(exists(payload.observedPath()));
        return;
    }
    const auto observed = payload.observed();
    EXPECT_TRUE(processGone(observed["pid"].get<int>()));
    // Index 10 is the value after "--ready-file". Its parent folder is the session directory,
    // which a failed start must remove.
    const std::string ready = observed["args"][10];
    EXPECT_FALSE(exists(ready.substr(0, ready.rfind('/'))));
}

TEST(BackendStart, ChildGetsTheCommandLineWorkingFolderAndLogAsStandardStreams) {
    FakePayload payload;
    Context context;
    auto backend = StartBundledBackend(
        context, payload.start("0123abcd", {"/imports/one", "/imports/two"}, 3), quickLimits());
    ASSERT_TRUE(backend) << backend.error().message;
    const auto observed = payload.observed();
    const auto &start = *backend;
    const std::string utils = payload.payload() + "/utils";
    // Of the two import folders given to start, only the first reaches the command line. The job
    // count of 3 becomes "--jobs 3".
    const std::vector<std::string> expected = {"gui",
                                               "--root",
                                               utils,
                                               "--output-dir",
                                               payload.root / "game",
                                               "--standalone-output",
                                               "--glostrine",
                                               utils + "/tools/glostrine",
                                               "--no-open",
                                               "--ready-file",
                                               start->sessionDir() + "/ready.json",
                                               "--allow-stubs",
                                               "--build-workspace",
                                               payload.workspace(),
                                               "--input-id",
                                               "0123abcd",
                                               "--import-search-dir",
                                               "/imports/one",
                                               "--jobs",
                                               "3"};
    EXPECT_EQ(observed["args"].get<std::vector<std::string>>(), expected);
    EXPECT_EQ(observed["cwd"], payload.workspace());

    // Standard input is the null device, output and errors go to the log file itself, nothing else leaks.
    const auto &fds = observed["fds"];
    EXPECT_EQ(fds["0"], "/dev/null");
    EXPECT_EQ(fds["1"], start->logPath());
    EXPECT_EQ(fds["2"], start->logPath());
    // Descriptors above 2 may only be ones whose target contains "/fd", so no file or socket of
    // the parent reaches the child.
    for (const auto &[fd, target] : fds.items()) {
        if (std::stoi(fd) > 2) {
            EXPECT_NE(target.get<std::string>().find("/fd"), std::string::npos) << target;
        }
    }

    struct stat info;
    ASSERT_EQ(stat(start->logPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // rfind(prefix, 0) == 0 is a starts-with test: the log lives in the workspace's logs folder
    // and is named builder-….log.
    EXPECT_EQ(start->logPath().rfind(payload.workspace() + "/logs/builder-", 0), 0u);
    EXPECT_TRUE(start->logPath().ends_with(".log"));
    ASSERT_EQ(stat((payload.workspace() + "/logs").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(start->sessionDir().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_NE(start->sessionDir().find("/kelvarond-builder-session-"), std::string::npos);
    // 38 is "/" plus the 36-character token plus "/", the path form ValidateAddress accepts.
    EXPECT_EQ(start->URL().path.size(), 38u);

    // Stop ends the process and removes the session folder, but the log stays for the user to
    // read.
    start->Stop();
    EXPECT_TRUE(start->exited());
    EXPECT_FALSE(exists(start->sessionDir()));
    EXPECT_TRUE(exists(start->logPath()));
}

TEST(BackendStart, EmptyInputIdNoImportFolderAndZeroJobsLeaveTheirOptionsOut) {
    FakePayload payload;
    Context context;
    auto backend = StartBundledBackend(context, payload.start("", {}, 0), quickLimits());
    ASSERT_TRUE(backend) << backend.error().message;
    const auto args = payload.observed()["args"].get<std::vector<std::string>>();
    // The command line ends right after "--allow-stubs" at 12 arguments, so none of the options
    // that follow it in the full list is present.
    ASSERT_EQ(args.size(), 12u);
    EXPECT_EQ(args.back(), "--allow-stubs");
    (*backend)->Stop();
}

TEST(BackendStart, DescendantsInheritNoDescriptorOfTheBuilder) {
    // A descriptor opened without close-on-exec, as a library might, still stays behind.
    const int leaky = open("/dev/zero", O_RDONLY);
    ASSERT_GE(leaky, 0);
    FakePayload payload;
    Context context;
    auto backend = StartBundledBackend(context, payload.start(), quickLimits());
    ASSERT_TRUE(backend) << backend.error().message;
    const auto observed = payload.observed();
    for (const auto &[fd, target] : observed["fds"].items()) {
        EXPECT_NE(target.get<std::string>(), "/dev/zero") << fd;
    }
    (*backend)->Stop();
    // The descriptor stays open until after Stop, so it was open for the whole start.
    close(leaky);
}

// Bundle variables are dropped: APPDIR, APPIMAGE, OWD, LD_*, and the GTK, GIO, GSETTINGS, GST,
// GDK_PIXBUF and WEBKIT ones. LD_ matching is case-sensitive, since "ld_preload" survives.
// "WEBVIEW2_" is matched in any case, so "webview2_user_data" goes while "WebView2Extra" and a
// bare "WEBVIEW2" stay. Entries without "=" pass through.
TEST(BackendEnvironment, FiltersBundleVariablesAndChoosesDataDirs) {
    const std::vector<std::string> base = {"PATH=/usr/bin",
                                           "APPDIR=/app",
                                           "APPIMAGE=/a.AppImage",
                                           "OWD=/home",
                                           "LD_LIBRARY_PATH=/lib",
                                           "LD_PRELOAD=x.so",
                                           "ld_preload=kept.so",
                                           "GTK_PATH=g",
                                           "GTK_IM_MODULE_FILE=i",
                                           "GIO_MODULE_DIR=m",
                                           "GIO_EXTRA_MODULES=e",
                                           "GSETTINGS_BACKEND=b",
                                           "GSETTINGS_SCHEMA_DIR=s",
                                           "GST_PLUGIN_PATH_1_0=p",
                                           "GST_PLUGIN_SYSTEM_PATH_1_0=q",
                                           "GST_PLUGIN_SCANNER=r",
                                           "GST_REGISTRY_1_0=t",
                                           "GDK_PIXBUF_MODULEDIR=u",
                                           "GDK_PIXBUF_MODULE_FILE=v",
                                           "WEBKIT_EXEC_PATH=w",
                                           "WEBKIT_INJECTED_BUNDLE_PATH=y",
                                           "WEBVIEW2_BROWSER=1",
                                           "webview2_user_data=2",
                                           "WebView2Extra=3",
                                           "WEBVIEW2",
                                           "NOEQUALS",
                                           "XDG_DATA_DIRS=/usr/share",
                                           "HOME=/root"};
    struct Case {
        const char *name;
        std::vector<std::string> extra;
        std::vector<std::string> expectedTail;
    };
    // Survivors keep their original order; only the XDG_DATA_DIRS tail differs between cases.
    const std::vector<std::string> kept = {"PATH=/usr/bin", "ld_preload=kept.so", "WebView2Extra=3",
                                           "WEBVIEW2", "NOEQUALS"};
    const Case cases[] = {
        {"mode empty keeps the own list", {}, {"XDG_DATA_DIRS=/usr/share", "HOME=/root"}},
        {"mode set replaces it, last",
         {"KV_BUILDER_HOST_XDG_DATA_DIRS=/one:/two", "KV_BUILDER_HOST_XDG_DATA_DIRS_MODE=set"},
         {"HOME=/root", "XDG_DATA_DIRS=/one:/two"}},
        {"the last of repeated entries counts",
         {"KV_BUILDER_HOST_XDG_DATA_DIRS_MODE=set", "KV_BUILDER_HOST_XDG_DATA_DIRS=/x",
          "KV_BUILDER_HOST_XDG_DATA_DIRS=/y", "KV_BUILDER_HOST_XDG_DATA_DIRS_MODE=unset"},
         {"HOME=/root"}},
        {"mode set without a value gives an empty list",
         {"KV_BUILDER_HOST_XDG_DATA_DIRS_MODE=set"},
         {"HOME=/root", "XDG_DATA_DIRS="}},
    };
    for (const auto &c : cases) {
        auto entries = base;
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        auto expected = kept;
        expected.insert(expected.end(), c.expectedTail.begin(), c.expectedTail.end());
        EXPECT_EQ(backendEnvironment(entries), expected) << c.name;
    }
}

TEST(BackendEnvironment, ChildSeesTheFilteredEnvironment) {
    setenv("KV_BUILDER_HOST_XDG_DATA_DIRS", "/data/one:/data/two", 1);
    setenv("KV_BUILDER_HOST_XDG_DATA_DIRS_MODE", "set", 1);
    setenv("XDG_DATA_DIRS", "/usr/share", 1);
    setenv("webview2_additional", "1", 1);
    setenv("APPDIR", "/app", 1);
    setenv("KEPT_FOR_THE_CHILD", "yes", 1);
    FakePayload payload;
    Context context;
    auto backend = StartBundledBackend(context, payload.start(), quickLimits());
    ASSERT_TRUE(backend) << backend.error().message;
    // The same filtering as above, now observed in the real child: exactly one XDG_DATA_DIRS,
    // placed last and holding the host value, with ordinary variables kept.
    const auto environ = payload.observed()["environ"].get<std::vector<std::string>>();
    int dataDirs = 0;
    for (const auto &entry : environ) {
        EXPECT_NE(entry.rfind("APPDIR=", 0), 0u);
        EXPECT_NE(entry.rfind("KV_BUILDER_HOST", 0), 0u);
        EXPECT_NE(entry.rfind("webview2_", 0), 0u);
        if (entry.rfind("XDG_DATA_DIRS=", 0) == 0) ++dataDirs;
    }
    EXPECT_EQ(dataDirs, 1);
    EXPECT_EQ(environ.back(), "XDG_DATA_DIRS=/data/one:/data/two");
    EXPECT_NE(std::find(environ.begin(), environ.end(), "KEPT_FOR_THE_CHILD=yes"), environ.end());
    (*backend)->Stop();
}

// The first four modes must start successfully. The rest must fail either with the descriptor
// error, with the JSON nesting limit, with a read error for a file that is not regular, or with
// the 16384-byte size limit.
TEST(BackendStart, ReadyFileVariants) {
    struct Case {
        const char *mode;
        const char *error;  // empty: the start succeeds; "{ready}" stands for the ready file's path
    };
    const Case cases[] = {
        {"valid", ""},
        {"upper-members", ""},
        {"half", ""},
        {"empty-first", ""},
        {"schema2", "invalid local Builder session descriptor"},
        {"localhost", "invalid local Builder session descriptor"},
        {"query", "invalid local Builder session descriptor"},
        {"fragment", "invalid local Builder session descriptor"},
        {"short-token", "invalid local Builder session descriptor"},
        {"long-token", "invalid local Builder session descriptor"},
        {"upper-token", "invalid local Builder session descriptor"},
        {"deep", "json: nesting deeper than 1000 levels in {ready}"},
        {"zero", "read {ready}: not a regular file"},
        {"junk", "read {ready}: file larger than 16384 bytes"},
    };
    std::vector<std::thread> runs;
    for (const auto &c : cases) {
        // Each case runs in its own thread with its own payload and context, so the starts also
        // run concurrently; the case is copied into the thread.
        runs.emplace_back([c] {
            FakePayload payload(std::string("--fake-ready ") + c.mode);
            Context context;
            auto backend = StartBundledBackend(context, payload.start(), quickLimits());
            if (*c.error == 0) {
                ASSERT_TRUE(backend) << c.mode << ": " << backend.error().message;
                (*backend)->Stop();
                return;
            }
            ASSERT_FALSE(backend) << c.mode;
            std::string expected = c.error;
            if (const auto at = expected.find("{ready}"); at != std::string::npos)
                expected.replace(at, 7, payload.observed()["args"][10].get<std::string>());
            EXPECT_EQ(backend.error().message, expected) << c.mode;
            // The failed start killed the child.
            expectChildGone(payload);
        });
    }
    // All threads are joined before the cases go out of scope.
    for (auto &run : runs) run.join();
}

TEST(BackendStart, UnreadableReadyFileFailsWithTheReadError) {
    // The ready path is a directory, and the start reports the read error for it.
    FakePayload payload("--fake-ready folder");
    Context context;
    auto backend = StartBundledBackend(context, payload.start(), quickLimits());
    ASSERT_FALSE(backend);
    EXPECT_NE(backend.error().message.find("ready.json: is a directory"), std::string::npos)
        << backend.error().message;
}

TEST(BackendStart, LogsLinkedOutOfTheWorkspaceAreNeverFollowed) {
    TempDir outside;
    // A logs link to an existing folder and one to a missing path are both refused as not a
    // directory. No backend starts, and nothing is created at either target.
    for (const std::string &target : {outside.path(), outside / "missing"}) {
        FakePayload payload;
        ASSERT_EQ(symlink(target.c_str(), (payload.workspace() + "/logs").c_str()), 0);
        Context context;
        auto backend = StartBundledBackend(context, payload.start(), quickLimits());
        ASSERT_FALSE(backend) << target;
        EXPECT_EQ(backend.error().message, "open " + payload.workspace() + "/logs: not a directory")
            << target;
        EXPECT_FALSE(exists(payload.observedPath())) << "no backend starts without its log";
    }
    EXPECT_FALSE(exists(outside / "missing"));
    DIR *folder = opendir(outside.path().c_str());
    ASSERT_NE(folder, nullptr);
    int entries = 0;
    while (dirent *entry = readdir(folder)) entries += entry->d_name[0] != '.';
    closedir(folder);
    EXPECT_EQ(entries, 0) << "nothing was written outside the workspace";
}

TEST(BackendStart, BackendThatExitsAtOnceFailsWithItsLogPath) {
    // The child exits at once with status 3, so the start fails and the error points the user to
    // the log file.
    FakePayload payload("--fake-exit-after 0 --fake-exit-status 3");
    Context context;
    auto backend = StartBundledBackend(context, payload.start(), quickLimits());
    ASSERT_FALSE(backend);
    const std::string prefix =
        "Builder stopped during startup; see " + payload.workspace() + "/logs/builder-";
    EXPECT_EQ(backend.error().message.rfind(prefix, 0), 0u) << backend.error().message;
}

TEST(BackendStart, NoReadyFileInTimeFailsWithItsLogPathAndRemovesTheSession) {
    FakePayload payload("--fake-ready none");
    Context context;
    auto limits = quickLimits();
    // The limit is cut to 600ms because this fake never writes its ready file, so only the timeout
    // can end the start.
    limits.startTimeout = 600ms;
    auto backend = StartBundledBackend(context, payload.start(), limits);
    ASSERT_FALSE(backend);
    const std::string prefix = "Builder startup timed out; see " + payload.workspace() + "/logs/builder-";
    EXPECT_EQ(backend.error().message.rfind(prefix, 0), 0u) << backend.error().message;
    expectChildGone(payload);
}

TEST(BackendStart, ProgramThatCannotRunFailsWithTheProcessError) {
    // Verified as they are: the start itself fails, with the process facility's own words.
    const struct {
        const char *program;
        mode_t mode;
        const char *error;
    } cases[] = {
        {"#!/nonexistent/interpreter\n", 0755, "No such file or directory"},
        {"#!/bin/sh\n", 0644, "Permission denied"},
    };
    for (const auto &c : cases) {
        FakePayload payload;
        testing::writeFile(payload.payload() + "/utils/tools/kelvarond-builder", c.program, c.mode);
        Context context;
        auto backend = StartBundledBackend(context, payload.start(), quickLimits());
        ASSERT_FALSE(backend) << c.error;
        EXPECT_NE(backend.error().message.find(c.error), std::string::npos) << backend.error().message;
    }
}

// The fake payload as a real verification accepts it: its program and the other files every payload
// holds, listed in a manifest. The verification creates the workspace.
void listInAManifest(const FakePayload &payload) {
    // rmdir succeeds only on an empty folder, so the workspace must still be empty when it is
    // removed here.
    ASSERT_EQ(rmdir(payload.workspace().c_str()), 0);
    const std::string program = payload.payload() + "/" + std::string(kBackendProgram);
    const std::string launcher = testing::readFile(program);
    builder::testing::PayloadFixture listed(payload.payload());
    listed.add(std::string(kBackendProgram), launcher);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    listed.writeManifest();
}

// Two verification paths crossed with four replacements give eight rows. Each row verifies,
// replaces the program, and then starts with the file record from verification; the start must
// refuse, and neither the replacement's marker nor the fake's observation file may appear.
TEST(BackendStart, ProgramReplacedAfterVerificationNeverRuns) {
    // Whatever takes the program's place after the verification, while the game-folder page waits, is
    // refused before anything runs; the replacement would leave its mark.
    const auto replacement = [](const std::string &marker) { return "#!/bin/sh\ntouch " + marker + "\n"; };
    const struct {
        const char *what;
        std::function<void(const std::string &program, const std::string &marker)> replace;
    } replacements[] = {
        {"renamed over it",
         [&](const std::string &program, const std::string &marker) {
             // Renaming puts a different file, with a new inode, at the program's path.
             testing::writeFile(program + ".new", replacement(marker), 0755);
             ASSERT_EQ(rename((program + ".new").c_str(), program.c_str()), 0);
         }},
        {"rewritten in place",
         [&](const std::string &program, const std::string &marker) {
             // Truncating and writing keeps the same file and inode but changes its contents.
             const int fd = open(program.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             const std::string text = replacement(marker);
             ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
             close(fd);
         }},
        {"a link in its place",
         [&](const std::string &program, const std::string &marker) {
             testing::writeFile(program + ".other", replacement(marker), 0755);
             ASSERT_EQ(symlink((program + ".other").c_str(), (program + ".link").c_str()), 0);
             // The rename swaps the link in atomically, so the path never goes missing in between.
             ASSERT_EQ(rename((program + ".link").c_str(), program.c_str()), 0);
         }},
        {"removed", [](const std::string &program, const std::string &) { unlink(program.c_str()); }},
    };
    // The session either hashes the program or, with a receipt from an earlier launch, recognises it by its
    // stamp without reading it: both accept the file that was there.
    const struct {
        const char *what;
        bool receipt;
    } verifications[] = {{"hashed", false}, {"recognised by the receipt", true}};

    for (const auto &verification : verifications) {
        for (const auto &r : replacements) {
            const std::string row = std::string(verification.what) + ", " + r.what;
            FakePayload payload;
            listInAManifest(payload);
            Context context;
            bool hashed = false;
            // hashed becomes true only if verification reports hashing the contents. With a
            // receipt it must stay false.
            const ProgressFunc progress = [&](const std::string &message) {
                hashed = hashed || message == "Verifying bundled file contents\u2026";
            };
            // An earlier launch leaves the receipt.
            if (verification.receipt) {
                // The first cached preparation, given no progress callback, writes the receipt
                // that the second one then uses.
                ASSERT_TRUE(PrepareCachedSession(context, payload.payload(), payload.workspace(), false, {}));
            }
            auto verified =
                verification.receipt
                    ? PrepareCachedSession(context, payload.payload(), payload.workspace(), false, progress)
                    : PrepareSession(context, payload.payload(), payload.workspace(), progress);
            ASSERT_TRUE(verified) << row << ": " << verified.error().message;
            EXPECT_EQ(hashed, !verification.receipt) << row;

            const std::string program = payload.payload() + "/" + std::string(kBackendProgram);
            const std::string marker = payload.root / "replacement-ran";
            r.replace(program, marker);
            auto start = payload.start();
            // The start is given the verified record for the program instead of a bare path, so it
            // can detect any change since verification.
            start.program = verified->files.at(std::string(kBackendProgram));
            auto backend = StartBundledBackend(context, start, quickLimits());
            ASSERT_FALSE(backend) << row;
            EXPECT_EQ(backend.error().message,
                      "bundled file changed during verification: utils/tools/kelvarond-builder")
                << row;
            EXPECT_FALSE(exists(marker)) << row;
            EXPECT_FALSE(exists(payload.observedPath())) << row;
        }
    }
}

TEST(BackendStart, VerifiedProgramStarts) {
    FakePayload payload;
    listInAManifest(payload);
    Context context;
    auto verified = PrepareCachedSession(context, payload.payload(), payload.workspace(), false, {});
    ASSERT_TRUE(verified) << verified.error().message;
    auto start = payload.start();
    start.program = verified->files.at(std::string(kBackendProgram));
    auto backend = StartBundledBackend(context, start, quickLimits());
    ASSERT_TRUE(backend) << backend.error().message;
    // Without a replacement the same verified path starts, and the observation file proves the
    // child ran.
    EXPECT_TRUE(exists(payload.observedPath()));
    (*backend)->Stop();
}

TEST(BackendStart, CancellationBeforeAndDuringTheStart) {
    {
        FakePayload payload;
        Context context;
        // Cancelled before the call, the start fails before it even creates the logs folder.
        context.cancel();
        auto backend = StartBundledBackend(context, payload.start(), quickLimits());
        ASSERT_FALSE(backend);
        EXPECT_EQ(backend.error().message, "context canceled");
        EXPECT_FALSE(exists(payload.workspace() + "/logs"));
    }
    {
        // This fake never writes its ready file, so the start is still waiting when cancellation
        // arrives after 400ms; the child must then be killed and its session removed.
        FakePayload payload("--fake-ready none");
        Context context;
        std::thread canceller([&] {
            std::this_thread::sleep_for(400ms);
            context.cancel();
        });
        auto backend = StartBundledBackend(context, payload.start(), quickLimits());
        canceller.join();
        ASSERT_FALSE(backend);
        EXPECT_EQ(backend.error().message, "context canceled");
        expectChildGone(payload);
    }
}

TEST(BackendStop, AgreedCloseEndsTheProcessAndRemovesTheSessionFolder) {
    FakePayload payload("--fake-close ok");
    Context context;
    auto limits = quickLimits();
    // Stop still returns well under 4 seconds, because it ends when the backend exits, not when
    // the wait runs out. An empty exitError marks a clean exit.
    limits.closeWait = 5s;  // the backend exits by itself well before this
    auto backend = StartBundledBackend(context, payload.start(), limits);
    ASSERT_TRUE(backend) << backend.error().message;
    const auto started = std::chrono::steady_clock::now();
    (*backend)->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_TRUE((*backend)->exited());
    EXPECT_EQ((*backend)->exitError(), "");
    EXPECT_FALSE(exists((*backend)->sessionDir()));
}

TEST(BackendStop, RefusedCloseIsReportedAndStopKillsAfterTheWait) {
    FakePayload payload("--fake-close refuse");
    Context context;
    auto backend = StartBundledBackend(context, payload.start(), quickLimits());
    ASSERT_TRUE(backend) << backend.error().message;
    // The refusal comes back as an error with the backend's reason. Stop then waits closeWait and
    // kills, which shows as "signal: killed".
    auto refused = (*backend)->RequestClose();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Builder cannot close yet: a build is still running");
    (*backend)->Stop();
    EXPECT_TRUE((*backend)->exited());
    EXPECT_EQ((*backend)->exitError(), "signal: killed");
    EXPECT_FALSE(exists((*backend)->sessionDir()));
}

TEST(BackendStop, TheBackendLeadsItsOwnGroupAndNothingOfItOutlivesAnAgreedClose) {
    FakePayload payload("--fake-close ok --fake-grandchild");
    Context context;
    auto limits = quickLimits();
    limits.closeWait = 5s;
    // Started from a thread that ends at once, as the start-up worker does: the backend stays.
    Result<std::shared_ptr<Backend>> backend = Error{"not started"};
    std::thread([&] { backend = StartBundledBackend(context, payload.start(), limits); }).join();
    ASSERT_TRUE(backend) << backend.error().message;
    const auto observed = payload.observed();
    const int pid = observed["pid"].get<int>();
    const int grandchild = observed["grandchild"].get<int>();
    // The child leads its own process group, which is not the test's group, so the group can be
    // killed without hitting the test process.
    EXPECT_EQ(observed["pgid"].get<int>(), pid);
    EXPECT_NE(getpgid(0), pid);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE((*backend)->exited());

    (*backend)->Stop();
    EXPECT_EQ((*backend)->exitError(), "");
    // The helper is killed with the group; the test reaps nothing of it, so it is gone once it is a zombie
    // of the init process or has been reaped there.
    const auto running = [](int process) {
        const std::string stat = testing::readFile("/proc/" + std::to_string(process) + "/stat");
        const auto close = stat.rfind(')');
        return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
    };
    EXPECT_TRUE(testing::waitFor([&] { return !running(grandchild); }, 5s));
}

TEST(BackendStop, AgreedCloseWithoutExitIsKilledAfterTheWait) {
    // The fake agrees to close but never exits. Done is still unset after 200ms, so Stop has to
    // kill it after the wait.
    FakePayload payload("--fake-close stay");
    Context context;
    auto backend = StartBundledBackend(context, payload.start(), quickLimits());
    ASSERT_TRUE(backend) << backend.error().message;
    EXPECT_TRUE((*backend)->RequestClose());
    EXPECT_FALSE((*backend)->Done().waitFor(std::chrono::milliseconds(200)));
    (*backend)->Stop();
    EXPECT_TRUE((*backend)->exited());
    EXPECT_EQ((*backend)->exitError(), "signal: killed");
}

TEST(BackendStop, UnansweredCloseRequestGivesUpAfterThreeSeconds) {
    FakePayload payload("--fake-close hang");
    Context context;
    auto limits = quickLimits();
    // The default close timeout is restored here; the bounds of 2.9 to 6 seconds check that it is
    // about three seconds.
    limits.closeTimeout = BackendLimits{}.closeTimeout;
    auto backend = StartBundledBackend(context, payload.start(), limits);
    ASSERT_TRUE(backend) << backend.error().message;
    const auto started = std::chrono::steady_clock::now();
    auto answer = (*backend)->RequestClose();
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().message.find("timed out"), std::string::npos) << answer.error().message;
    EXPECT_GE(waited, 2900ms);
    EXPECT_LT(waited, 6s);
    (*backend)->Stop();
    EXPECT_TRUE((*backend)->exited());
}

TEST(BackendStop, CloseRequestWithoutAnAddressIsRefused) {
    TempDir session;
    // A Backend built directly over a folder has no process and no published address. RequestClose
    // refuses, yet Stop still removes the folder.
    auto backend = std::make_shared<Backend>(session.path(), quickLimits());
    auto answer = backend->RequestClose();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "Builder has not published its session address yet");
    backend->Stop();
    EXPECT_FALSE(exists(session.path()));
}

TEST(BackendStop, StoppingAnExitedBackendReturnsAtOnceAndStillRemovesTheSession) {
    // The fake exits on its own with status 4 after 0.3 seconds, reported as "exit status 4".
    FakePayload payload("--fake-exit-after 0.3 --fake-exit-status 4");
    Context context;
    auto backend = StartBundledBackend(context, payload.start(), quickLimits());
    ASSERT_TRUE(backend) << backend.error().message;
    ASSERT_TRUE((*backend)->Done().waitFor(10s));
    EXPECT_EQ((*backend)->exitError(), "exit status 4");
    // Once the process has exited, RequestClose succeeds without asking anything, and Stop returns
    // in under 300ms.
    EXPECT_TRUE((*backend)->RequestClose());  // nothing to ask of an exited backend
    const auto started = std::chrono::steady_clock::now();
    (*backend)->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_FALSE(exists((*backend)->sessionDir()));
}

// Three threads call Stop at once. Each returns only after the session is gone, and the removal
// deletes the links themselves, never what they point to.
TEST(BackendStop, RunsOnceWhoeverCallsAndNeverFollowsLinksInTheSession) {
    FakePayload payload("--fake-close refuse");
    Context context;
    auto backend = StartBundledBackend(context, payload.start(), quickLimits());
    ASSERT_TRUE(backend) << backend.error().message;
    // The backend may leave links to anything in its session folder: only the links go.
    TempDir outside;
    testing::writeFile(outside / "keep.txt", "precious");
    const std::string session = (*backend)->sessionDir();
    ASSERT_EQ(symlink(outside.path().c_str(), (session + "/link-to-folder").c_str()), 0);
    ASSERT_EQ(mkdir((session + "/nested").c_str(), 0700), 0);
    ASSERT_EQ(symlink((outside / "keep.txt").c_str(), (session + "/nested/link-to-file").c_str()), 0);

    std::atomic<int> finished{0};
    std::vector<std::thread> stoppers;
    for (int i = 0; i < 3; ++i) {
        stoppers.emplace_back([&] {
            (*backend)->Stop();
            // Every caller returns only once the stop is complete.
            EXPECT_FALSE(exists(session));
            ++finished;
        });
    }
    for (auto &stopper : stoppers) stopper.join();
    EXPECT_EQ(finished, 3);
    EXPECT_EQ(testing::readFile(outside / "keep.txt"), "precious");
}

TEST(ValidateAddress, AcceptsOnlyTheLoopbackSessionForm) {
    const std::string token = "0123456789abcdef0123456789abcdef0123";
    struct Case {
        std::int64_t schema;
        std::string url;
        bool accepted;
    };
    const Case cases[] = {
        {1, "http://127.0.0.1:8080/" + token + "/", true},
        {1, "HTTP://127.0.0.1:8080/" + token + "/", true},
        {2, "http://127.0.0.1:8080/" + token + "/", false},
        {0, "http://127.0.0.1:8080/" + token + "/", false},
        {1, "https://127.0.0.1:8080/" + token + "/", false},
        {1, "http://localhost:8080/" + token + "/", false},
        {1, "http://127.0.0.1/" + token + "/", false},
        {1, "http://127.0.0.1:/" + token + "/", false},
        {1, "http://127.0.0.1:80a/" + token + "/", false},
        {1, "http://user@127.0.0.1:8080/" + token + "/", false},
        {1, "http://127.0.0.1:8080/" + token + "/?", false},
        {1, "http://127.0.0.1:8080/" + token + "/?a=b", false},
        {1, "http://127.0.0.1:8080/" + token + "/#top", false},
        {1, "http://127.0.0.1:8080/" + token, false},
        {1, "http://127.0.0.1:8080/" + token.substr(1) + "/", false},
        {1, "http://127.0.0.1:8080/" + token + "0/", false},
        {1, "http://127.0.0.1:8080/" + std::string(36, 'A') + "/", false},
        {1, "http://127.0.0.1:8080/%30" + token.substr(1) + "/", false},
        {1, "http://127.0.0.1:8080/x/" + token + "/", false},
        {1, "", false},
    };
    for (const auto &c : cases) {
        auto address = ValidateAddress(c.schema, c.url);
        EXPECT_EQ(address.ok(), c.accepted) << c.url;
        if (!address) {
            EXPECT_EQ(address.error().message, "invalid local Builder session descriptor");
        }
    }
    auto address = ValidateAddress(1, "http://127.0.0.1:8080/" + token + "/");
    ASSERT_TRUE(address);
    // The port is parsed to the number 8080, and the path keeps both of its slashes.
    EXPECT_EQ(address->port, 8080);
    EXPECT_EQ(address->path, "/" + token + "/");
}

}  // namespace
}  // namespace builder::host
