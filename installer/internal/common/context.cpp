/*
 * Cancellation is a stop_source. cancel requests the stop under the mutex and wakes sleepers.
 * sleepFor waits with the stop token and an always-false predicate, so only the timeout or a stop
 * ends it.
 */
#include "internal/common/context.h"

namespace builder {

const Error &Context::canceledError() {
    static const Error error{"context canceled"};
    return error;
}

void Context::cancel() {
    {
        std::lock_guard lock(mutex_);
        source_.request_stop();
    }
    wake_.notify_all();
}

Status Context::check() const {
    if (cancelled()) return canceledError();
    return {};
}

bool Context::sleepFor(std::chrono::steady_clock::duration duration) const {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, source_.get_token(), duration, [] { return false; });
    return !source_.stop_requested();
}

}  // namespace builder
