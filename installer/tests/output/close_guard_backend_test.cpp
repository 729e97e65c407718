// The close guard with a real backend process (the fake backend standing in for the Workshop program).
#include <gtest/gtest.h>

#include "builder-shell/internal/host/close_guard.h"
#include "host_test_support.h"

namespace builder::host {
namespace {

// Records what the close guard shows. bind returns a CloseDialogs whose confirm callback counts
// its calls and always answers "Yes", and whose report callback keeps each error message in order.
// Both lambdas capture this, so the Dialogs must outlive every BeforeClose call made with the
// bound dialogs.
struct Dialogs {
    std::vector<std::string> reports;
    int confirms = 0;

    CloseDialogs bind() {
        return CloseDialogs{[this]() -> Result<std::string> {
                                ++confirms;
                                return std::string("Yes");
                            },
                            [this](const Error &error) { reports.push_back(error.message); }};
    }
};

// The backend started with "--fake-close refuse" turns the close request down. BeforeClose
// returning true means the window stays open, and the refusal text reaches the report callback.
TEST(CloseGuardBackendTest, BackendRefusalIsShownAndTheWindowStaysOpen) {
    testing::FakePayload payload("--fake-close refuse");
    Context context;
    BackendLimits limits;
    limits.closeWait = std::chrono::milliseconds(100);  // the refusing backend is killed after it
    Result<std::shared_ptr<Backend>> backend = StartBundledBackend(context, payload.start(), limits);
    ASSERT_TRUE(backend) << backend.error().message;
    CloseGuard guard;
    Dialogs dialogs;
    EXPECT_TRUE(guard.BeforeClose(backend.value(), dialogs.bind()));
    EXPECT_EQ(dialogs.reports,
              std::vector<std::string>{"Builder cannot close yet: a build is still running"});
    (*backend)->Stop();
    // Stopped: the next request closes at once, without asking.
    EXPECT_FALSE(guard.BeforeClose(backend.value(), dialogs.bind()));
    // Only one confirm is counted, because the BeforeClose after Stop closed without opening the
    // dialog.
    EXPECT_EQ(dialogs.confirms, 1);
}

// With "--fake-close hang" the close request gets no answer within closeTimeout of 300 ms. The
// guard reports a timeout whose URL shows a placeholder in place of the session part of the path.
TEST(CloseGuardBackendTest, WarningAboutAnUnansweredCloseHidesTheSessionToken) {
    testing::FakePayload payload("--fake-close hang");
    Context context;
    BackendLimits limits;
    limits.closeTimeout = std::chrono::milliseconds(300);
    limits.closeWait = std::chrono::milliseconds(100);
    Result<std::shared_ptr<Backend>> backend = StartBundledBackend(context, payload.start(), limits);
    ASSERT_TRUE(backend) << backend.error().message;
    CloseGuard guard;
    Dialogs dialogs;
    EXPECT_TRUE(guard.BeforeClose(backend.value(), dialogs.bind()));
    // URL is read after BeforeClose only to build the expected message. The port is the one part
    // of the address the report keeps as it is.
    const BackendAddress address = (*backend)->URL();
    ASSERT_EQ(dialogs.reports.size(), 1u);
    EXPECT_EQ(dialogs.reports[0], "Post \"http://127.0.0.1:" + std::to_string(address.port) +
                                      "/[session token]/close\": request timed out");
    (*backend)->Stop();
}

// The "Yes" answer and a backend that agrees let the window close, and nothing is reported.
TEST(CloseGuardBackendTest, BackendAgreementClosesTheWindow) {
    testing::FakePayload payload("--fake-close ok");
    Context context;
    Result<std::shared_ptr<Backend>> backend = StartBundledBackend(context, payload.start());
    ASSERT_TRUE(backend) << backend.error().message;
    CloseGuard guard;
    Dialogs dialogs;
    EXPECT_FALSE(guard.BeforeClose(backend.value(), dialogs.bind()));
    EXPECT_TRUE(dialogs.reports.empty());
    // Done waits for the backend process to end after it agreed. The five-second bound turns a
    // backend that never exits into a failure instead of a hang.
    EXPECT_TRUE((*backend)->Done().waitFor(std::chrono::seconds(5)));
    (*backend)->Stop();
}

}  // namespace
}  // namespace builder::host
