// Errors are values: an operation answers a value or an Error whose text is the player-facing message.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace builder {

struct Error {
    Error() = default;
    // `code` keeps the system's error number (errno) when the error came from the operating system, so a
    // caller can tell "does not exist" from other failures without parsing the text.
    explicit Error(std::string text, int systemCode = 0) : message(std::move(text)), code(systemCode) {}

    std::string message;
    int code = 0;
};

inline Error makeError(std::string message) {
    return Error{std::move(message)};
}

// A message that wraps a cause ends in ": " followed by the cause's own text.
inline Error wrapError(std::string_view prefix, const Error &cause) {
    std::string text(prefix);
    text += ": ";
    text += cause.message;
    return Error{std::move(text), cause.code};
}

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T &value() & { return std::get<0>(state_); }
    const T &value() const & { return std::get<0>(state_); }
    T &&value() && { return std::get<0>(std::move(state_)); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }

    const Error &error() const { return std::get<1>(state_); }

  private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error &error() const { return error_; }

  private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace builder
