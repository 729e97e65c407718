// A cancellable context for start-up work: cancelled once, observed by every step that takes it.
#pragma once

#include <condition_variable>
#include <chrono>
#include <mutex>
#include <stop_token>

#include "internal/common/result.h"

namespace builder {

class Context {
  public:
    Context() = default;
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    void cancel();
    bool cancelled() const { return source_.stop_requested(); }
    std::stop_token token() const { return source_.get_token(); }

    // Ok while running; the error "context canceled" once cancelled.
    Status check() const;

    // Sleeps for the duration or until cancelled; false when cancelled.
    bool sleepFor(std::chrono::steady_clock::duration duration) const;

    static const Error &canceledError();

  private:
    std::stop_source source_;
    mutable std::mutex mutex_;
    mutable std::condition_variable_any wake_;
};

}  // namespace builder
