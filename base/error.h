// Error values with a chain of context ("outer: inner"), and a Result that
// holds either a value or such an error. Exceptions never cross a layer
// boundary; operations that can fail return one of these instead.
//
// Threads: plain values; any thread may use them.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quilmar::base {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // The chained form: `outer` + ": " + this error's text.
  [[nodiscard]] Error wrap(std::string_view outer) const {
    std::string text;
    text.reserve(outer.size() + 2 + message_.size());
    text.append(outer).append(": ").append(message_);
    return Error(std::move(text));
  }

  [[nodiscard]] const std::string& message() const { return message_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  const Error& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Chains `outer` onto a failure; a success passes through unchanged.
  Result wrap_error(std::string_view outer) && {
    if (ok()) return std::move(*this);
    return error().wrap(outer);
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT: implicit by design

  [[nodiscard]] bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    assert(failed_);
    return error_;
  }
  Result wrap_error(std::string_view outer) && {
    if (ok()) return {};
    return error_.wrap(outer);
  }

 private:
  Error error_{std::string()};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace quilmar::base
