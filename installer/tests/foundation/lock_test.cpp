/*
 * Tests the workspace lock. Lock returns a release function, and a second holder is refused with
 * kBusy. LockingChild takes the lock in a forked process so cross-process refusal can be shown.
 * The tests also check the lock file's 0600 mode, close-on-exec, reuse of a leftover file and
 * refusal of a link at the lock path.
 */
#include "builder-shell/internal/host/lock.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include "support/temp_dir.h"

namespace builder::host {
namespace {

using builder::testing::TempDir;

// The text after the colon is the EAGAIN text that errnoText produces.
const std::string kBusy = "another Builder is using this workspace: resource temporarily unavailable";

// A second process that takes the lock, reports, and holds it until its parent closes the pipe.
class LockingChild {
  public:
    // The "ready" pipe carries one byte, 'y' or 'n', from child to parent. On "hold" the child
    // reads until end-of-file, which comes only once every write end is closed; that is why each
    // side closes the ends it does not use.
    explicit LockingChild(const std::string &workspace) {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(hold[1]);
            auto lock = Lock(workspace);
            char answer = lock ? 'y' : 'n';
            // The child leaves with _exit so it does not run the test framework's exit handlers,
            // which it shares with the parent.
            if (write(ready[1], &answer, 1) != 1) _exit(2);
            char ignored;
            while (read(hold[0], &ignored, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        hold_ = hold[1];
        char answer = 0;
        // A child that died before answering leaves answer at 0, which counts as not locked.
        if (read(ready[0], &answer, 1) != 1) answer = 0;
        close(ready[0]);
        locked_ = answer == 'y';
    }
    ~LockingChild() { end(); }
    bool locked() const { return locked_; }
    // Closing hold gives the child end-of-file so it exits and drops the lock; waitpid reaps it,
    // and pid_ = -1 makes later calls, the destructor's included, do nothing.
    void end() {
        if (pid_ <= 0) return;
        close(hold_);
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int hold_ = -1;
    bool locked_ = false;
};

// The child holds the lock, so the parent is refused; once the child is gone the parent can take
// it, so the lock lasts only as long as its process.
TEST(WorkspaceLock, SecondProcessIsRefusedUntilTheFirstEnds) {
    TempDir dir;
    LockingChild first(dir.path());
    ASSERT_TRUE(first.locked());
    auto refused = Lock(dir.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kBusy);
    first.end();  // the lock ends with its process
    auto taken = Lock(dir.path());
    ASSERT_TRUE(taken) << taken.error().message;
    (*taken)();
    EXPECT_TRUE(testing::exists(dir / ".builder-session.lock"));  // never deleted
}

// A lock held in the parent refuses both the child and a second Lock in the same process.
TEST(WorkspaceLock, HeldLockRefusesASecondOpeningInTheSameProcessAndReleaseIsIdempotent) {
    TempDir dir;
    auto held = Lock(dir.path());
    ASSERT_TRUE(held);
    LockingChild other(dir.path());
    EXPECT_FALSE(other.locked());
    other.end();
    auto again = Lock(dir.path());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, kBusy);
    // A copy of the release function shares its once state, so only the first of the three calls
    // releases.
    ReleaseFunc release = *held;
    release();
    release();  // does nothing
    (*held)();  // a copy shares the same once
    auto retaken = Lock(dir.path());
    ASSERT_TRUE(retaken);
    (*retaken)();
}

// A umask of 0 still yields 0600, so the mode is set rather than taken from the umask.
TEST(WorkspaceLock, CreatedPrivateCloseOnExecAndLeftOverFileIsReused) {
    TempDir dir;
    mode_t previous = umask(0);
    auto held = Lock(dir.path());
    umask(previous);
    ASSERT_TRUE(held);
    const std::string path = dir / ".builder-session.lock";
    EXPECT_EQ(testing::modeOf(path), 0600u);
    // Find the descriptor on the lock file and check a child program would not inherit it.
    bool found = false;
    // Scans descriptors 3 to 1023 through /proc/self/fd. readlink does not add a terminator, so
    // one is written at target[n].
    for (int fd = 3; fd < 1024; ++fd) {
        char link[64], target[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (path == target) {
            found = true;
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        }
    }
    EXPECT_TRUE(found);
    (*held)();
    // A leftover 0644 file is reused rather than causing a refusal.
    testing::writeFile(path, "", 0644);  // left by an earlier run
    auto reused = Lock(dir.path());
    ASSERT_TRUE(reused) << reused.error().message;
    (*reused)();
}

// The "too many levels of symbolic links" text is the ELOOP that open(2) reports for a
// final-component link when links are not followed. The target keeps "keep".
TEST(WorkspaceLock, LinkAtTheLockPathIsNotFollowed) {
    TempDir dir;
    testing::writeFile(dir / "target", "keep");
    testing::makeSymlink(dir / "target", dir / "ws/.builder-session.lock");
    auto refused = Lock(dir / "ws");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "open " + (dir / "ws/.builder-session.lock") + ": too many levels of symbolic links");
    EXPECT_EQ(testing::readFile(dir / "target"), "keep");
    testing::makeSymlink(dir / "nowhere", dir / "dangling/.builder-session.lock");
    EXPECT_FALSE(Lock(dir / "dangling"));
    // A dangling link also fails, and its target is not created through it.
    EXPECT_FALSE(testing::exists(dir / "nowhere"));
}

}  // namespace
}  // namespace builder::host
