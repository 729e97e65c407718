// The exit watcher: the window closes when the backend has exited, unless the Builder is shutting
// down; the shutdown's cancellation ends the watcher even when the backend's exit is never seen.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "builder-shell/internal/host/backend.h"
#include "builder-shell/startup_worker.h"
#include "internal/common/context.h"

namespace {

using namespace std::chrono_literals;

struct Watch {
    builder::host::DoneSignal done;
    builder::Context context;
    std::atomic<int> quits{0};
    std::future<void> ended;

    // A watcher that failed its test must still end before its signal and context go.
    ~Watch() { done.raise(); }

    void start() {
        ended = std::async(std::launch::async,
                           [this] { buildershell::watchBackendExit(done, context, [this] { ++quits; }); });
    }
    bool endsWithin(std::chrono::milliseconds limit) {
        return ended.wait_for(limit) == std::future_status::ready;
    }
};

TEST(ExitWatcher, BackendThatExitsByItselfClosesTheWindowOnce) {
    Watch watch;
    watch.start();
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(watch.endsWithin(0ms));
    watch.done.raise();
    ASSERT_TRUE(watch.endsWithin(5s));
    EXPECT_EQ(watch.quits, 1);
}

TEST(ExitWatcher, CancellationEndsTheWatchOfABackendWhoseExitIsNeverSeen) {
    Watch watch;
    watch.start();
    std::this_thread::sleep_for(100ms);
    watch.context.cancel();
    ASSERT_TRUE(watch.endsWithin(5s)) << "the shutdown hook would wait for this watcher forever";
    EXPECT_EQ(watch.quits, 0);
}

TEST(ExitWatcher, BackendStoppedDuringShutdownDoesNotAskToCloseAgain) {
    Watch watch;
    watch.context.cancel();
    watch.done.raise();
    watch.start();
    ASSERT_TRUE(watch.endsWithin(5s));
    EXPECT_EQ(watch.quits, 0);
}

}  // namespace
