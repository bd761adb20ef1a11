// A value behind a mutex that remembers when a holder failed. A failure
// (an exception) while the lock is held may have left the value half
// changed, so every later access ends the process with the fixed message
// naming the state instead of working on it.
//
// Threads: any thread; `with` serialises access.
#pragma once

#include <mutex>
#include <string_view>
#include <utility>

#include "base/fatal.h"

namespace quilmar::shell {

// The messages that name each guarded state.
inline constexpr std::string_view kPoisonedPluginStore = "poisoned plugin store";
inline constexpr std::string_view kPoisonedWindow = "poisoned window";
inline constexpr std::string_view kPoisonedMenu = "poisoned menu mutex";

template <typename T>
class Guarded {
 public:
  template <typename... Args>
  explicit Guarded(std::string_view poisoned_message, Args&&... args)
      : poisoned_message_(poisoned_message), value_(std::forward<Args>(args)...) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs `f` on the value under the lock and returns what it returns.
  template <typename F>
  decltype(auto) with(F&& f) {
    std::unique_lock lock(mutex_);
    if (poisoned_) base::fail_process(poisoned_message_);
    try {
      return std::forward<F>(f)(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::string_view poisoned_message_;
  T value_;
};

}  // namespace quilmar::shell
