/*
 * Tests that Context::cancel, called from another thread, cuts short a sleepFor on the main thread
 * and then shows in check(), in check()'s message and in the stop token.
 */
#include "internal/common/context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace builder {
namespace {

TEST(Context, CancellationIsSeenByCheckAndWakesASleeper) {
    Context context;
    EXPECT_TRUE(context.check());
    auto start = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        context.cancel();
    });
    // The cancel comes after 20 ms against a 30 s sleep, so a false return here means the sleep
    // was interrupted rather than run to its end.
    EXPECT_FALSE(context.sleepFor(std::chrono::seconds(30)));
    canceller.join();
    // The 10 s bound allows for a slow machine while still proving the 30 s sleep did not finish.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    Status status = context.check();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "context canceled");
    EXPECT_TRUE(context.token().stop_requested());
}

}  // namespace
}  // namespace builder
