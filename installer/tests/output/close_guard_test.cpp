/*
 * Tests CloseGuard::BeforeClose, which decides whether a window close may go ahead: it returns
 * false to close and true to keep the window open. FakeBackend stands in for the close target,
 * with an exit flag and a hook that sets the status of the close request. Recorder builds
 * CloseDialogs that count confirms and collect reported errors. The cases cover a missing or
 * exited backend, approval, each kind of refusal, a backend exiting mid-decision and concurrent
 * requests, plus the cleanup closeWarningText applies to warning text.
 */
#include "builder-shell/internal/host/close_guard.h"

#include "builder-shell/internal/host/backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

namespace builder::host {
namespace {

// The fields are public so a test can flip exited_ and swap onRequest between calls. requests
// counts every requestClose call, and an empty onRequest makes the close succeed with an empty
// Status.
class FakeBackend : public CloseTarget {
  public:
    bool exited() const override { return exited_.load(); }
    Status requestClose() override {
        ++requests;
        if (onRequest) return onRequest();
        return {};
    }

    std::atomic<bool> exited_{false};
    std::atomic<int> requests{0};
    std::function<Status()> onRequest;
};

// confirms is atomic and reports is guarded by mu because the concurrency test calls the dialogs
// from async threads. answer is captured by value, while the callback it wraps may still refer to
// test locals.
struct Recorder {
    std::atomic<int> confirms{0};
    std::vector<std::string> reports;
    std::mutex mu;

    CloseDialogs dialogs(std::function<Result<std::string>()> answer) {
        return CloseDialogs{
            [this, answer] {
                ++confirms;
                return answer();
            },
            [this](const Error &error) {
                std::lock_guard lock(mu);
                reports.push_back(error.message);
            },
        };
    }
};

Result<std::string> yes() {
    return std::string("Yes");
}

// Neither a null backend nor one already marked exited leads to a dialog or a close request.
TEST(CloseGuardTest, WithoutARunningBackendClosesAtOnceWithoutDialogs) {
    for (bool haveExitedBackend : {false, true}) {
        CloseGuard guard;
        FakeBackend backend;
        backend.exited_ = true;
        Recorder recorder;
        EXPECT_FALSE(guard.BeforeClose(haveExitedBackend ? &backend : nullptr, recorder.dialogs(yes)));
        EXPECT_EQ(recorder.confirms, 0);
        EXPECT_EQ(backend.requests, 0);
    }
}

// A "Yes" answer followed by a successful close request closes the window, and the guard then
// counts as approved.
TEST(CloseGuardTest, YesAndBackendAgreementClosesAndStaysApproved) {
    CloseGuard guard;
    FakeBackend backend;
    Recorder recorder;
    EXPECT_FALSE(guard.BeforeClose(&backend, recorder.dialogs(yes)));
    EXPECT_EQ(recorder.confirms, 1);
    EXPECT_EQ(backend.requests, 1);
    // A later quit request (the exit watcher, a signal) is allowed without asking again.
    EXPECT_FALSE(guard.BeforeClose(&backend, recorder.dialogs(yes)));
    // Once approved, even a null shared_ptr backend closes without a dialog.
    EXPECT_FALSE(guard.BeforeClose(std::shared_ptr<Backend>(), recorder.dialogs(yes)));
    EXPECT_EQ(recorder.confirms, 1);
    EXPECT_EQ(backend.requests, 1);
    EXPECT_TRUE(recorder.reports.empty());
}

// In each case, answer is what the confirm dialog returns and closeResult is what the close
// request returns. reports holds the expected error texts and requests the expected number of
// close requests. Only an exact "Yes" goes on to a close request: "No", an empty answer and "yes"
// refuse silently, while a dialog error is reported.
TEST(CloseGuardTest, RefusalsKeepTheWindowOpenAndTheGuardReady) {
    struct Case {
        const char *name;
        Result<std::string> answer;
        Status closeResult;
        std::vector<std::string> reports;
        int requests;
    };
    const Case cases[] = {
        {"answered No", std::string("No"), Status{}, {}, 0},
        {"dismissed", std::string(), Status{}, {}, 0},
        {"answer differs in letter case", std::string("yes"), Status{}, {}, 0},
        {"dialog failed", Error{"cannot show dialog"}, Status{}, {"cannot show dialog"}, 0},
        {"backend refused",
         std::string("Yes"),
         Error{"Builder cannot close yet: a build is running"},
         {"Builder cannot close yet: a build is running"},
         1},
        {"backend without address",
         std::string("Yes"),
         Error{"Builder has not published its session address yet"},
         {"Builder has not published its session address yet"},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CloseGuard guard;
        FakeBackend backend;
        // The hook captures c by reference. It is cleared before the second call so that call sees
        // a successful close.
        backend.onRequest = [&] { return c.closeResult; };
        Recorder recorder;
        EXPECT_TRUE(guard.BeforeClose(&backend, recorder.dialogs([&] { return c.answer; })));
        EXPECT_EQ(recorder.reports, c.reports);
        EXPECT_EQ(backend.requests, c.requests);
        // Not approved and not pending: the next request asks again and can close.
        Recorder second;
        backend.onRequest = nullptr;
        EXPECT_FALSE(guard.BeforeClose(&backend, second.dialogs(yes)));
        EXPECT_EQ(second.confirms, 1);
    }
}

// The answer callback marks the backend exited before returning "No". The exit is checked again
// after the dialog, so the window closes and no close request is sent.
TEST(CloseGuardTest, BackendExitingWhileTheDialogIsOpenClosesWhateverTheAnswer) {
    CloseGuard guard;
    FakeBackend backend;
    Recorder recorder;
    EXPECT_FALSE(guard.BeforeClose(&backend, recorder.dialogs([&]() -> Result<std::string> {
        backend.exited_ = true;
        return std::string("No");
    })));
    EXPECT_EQ(backend.requests, 0);
    EXPECT_TRUE(recorder.reports.empty());
}

// The close request fails, but the backend has exited by then, so the failure is not reported and
// the window closes.
TEST(CloseGuardTest, FailedCloseRequestOfABackendThatExitedMeanwhileCloses) {
    CloseGuard guard;
    FakeBackend backend;
    backend.onRequest = [&]() -> Status {
        backend.exited_ = true;
        return Error{"connection refused"};
    };
    Recorder recorder;
    EXPECT_FALSE(guard.BeforeClose(&backend, recorder.dialogs(yes)));
    EXPECT_TRUE(recorder.reports.empty());
}

// The lock is not held across the dialog or the close request: a second request made meanwhile is
// answered at once (refused), and only one dialog and one close request ever exist.
TEST(CloseGuardTest, SecondRequestWhileOneIsDecidedIsRefusedAtOnce) {
    // Each pass holds the first BeforeClose either inside the dialog or inside the close request.
    // The latch signals that the first call has reached that point, and the shared future keeps it
    // there until the second call has returned.
    for (bool blockInRequest : {false, true}) {
        SCOPED_TRACE(blockInRequest ? "during the close request" : "during the dialog");
        CloseGuard guard;
        FakeBackend backend;
        std::latch entered(1);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        const auto block = [&] {
            entered.count_down();
            released.wait();
        };
        if (blockInRequest) {
            backend.onRequest = [&]() -> Status {
                block();
                return {};
            };
        }
        Recorder recorder;
        CloseDialogs dialogs = recorder.dialogs([&]() -> Result<std::string> {
            if (!blockInRequest) block();
            return std::string("Yes");
        });

        auto first = std::async(std::launch::async, [&] { return guard.BeforeClose(&backend, dialogs); });
        entered.wait();
        auto second = std::async(std::launch::async, [&] { return guard.BeforeClose(&backend, dialogs); });
        // The second call returns before release, so it does not wait on the first call's
        // decision.
        EXPECT_TRUE(second.get());
        release.set_value();
        // Once released, the first call still completes the close, so the refused second request
        // left it untouched.
        EXPECT_FALSE(first.get());
        EXPECT_EQ(recorder.confirms, 1);
        EXPECT_EQ(backend.requests, 1);
    }
}

// The backend's error text goes through the guard's warning cleanup before it reaches the report
// callback, so the repaired text is what gets reported.
TEST(CloseGuardTest, WarningTextIsCutAtACharacterBoundaryAndRepaired) {
    CloseGuard guard;
    FakeBackend backend;
    // A reason cut to a byte limit inside "é", after an invalid byte.
    backend.onRequest = [] { return Status{Error{"Builder cannot close yet: caf\xff \xc3"}}; };
    Recorder recorder;
    EXPECT_TRUE(guard.BeforeClose(&backend, recorder.dialogs(yes)));
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0], "Builder cannot close yet: caf\uFFFD ");
}

// Each pair is an input and what closeWarningText must return. For the session address, a 36-digit
// hexadecimal run between '/' characters, or between non-ASCII characters, is replaced in either
// letter case. A 37-digit run, or one that follows the letter x, is kept.
TEST(CloseGuardTest, WarningTextRepairTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain %s <b>text</b>", "plain %s <b>text</b>"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"end \xe2\x82", "end "},                          // cut inside a three-byte character
        {"end \xf0\x9f\x98", "end "},                      // cut inside a four-byte character
        {"\x80x", "\uFFFDx"},                              // stray continuation byte
        {"\xc0\xafx", "\uFFFD\uFFFDx"},                    // overlong form
        {"\xed\xa0\x80x", "\uFFFD\uFFFD\uFFFDx"},          // surrogate
        {"\xe2\x82x", "\uFFFDx"},                          // broken inside, not at the end
        {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xf0\x9f\x98\x80 ok", "\xf0\x9f\x98\x80 ok"},
        // A session address keeps its token to itself, in either case; other hexadecimal runs stay.
        {"Post \"http://127.0.0.1:4567/0123456789abcdef0123456789ABCDEF0123/close\": connection refused",
         "Post \"http://127.0.0.1:4567/[session token]/close\": connection refused"},
        {"id 0123456789abcdef0123456789abcdef01234 x0123456789abcdef0123456789abcdef0123",
         "id 0123456789abcdef0123456789abcdef01234 x0123456789abcdef0123456789abcdef0123"},
        {"\u00e90123456789abcdef0123456789abcdef0123\u00e9", "\u00e9[session token]\u00e9"},
    };
    for (const auto &[input, expected] : cases) {
        EXPECT_EQ(closeWarningText(input), expected) << input;
    }
}

}  // namespace
}  // namespace builder::host
