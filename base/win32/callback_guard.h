// A C++ failure must never unwind through the system code that called a
// window procedure, a COM method or a dialog callback. Such callbacks run
// their body through guard_callback: a failure is kept for the thread and
// raised again by the run loop's message pump once DispatchMessageW has
// returned, which ends the process as any other failure in a handler.
//
// Threads: the kept failure belongs to the calling thread.
#pragma once

#include <exception>
#include <utility>

namespace quilmar::base::win32 {

// Keeps `failure` unless an earlier one is still waiting (the first one is
// the cause; later ones are its consequences).
void keep_callback_failure(std::exception_ptr failure);
// The kept failure, if any, which is then no longer kept.
[[nodiscard]] std::exception_ptr take_callback_failure();

// Runs `body`; on a failure keeps it and returns `on_failure` instead.
template <typename R, typename F>
R guard_callback(R on_failure, F&& body) {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    keep_callback_failure(std::current_exception());
    return on_failure;
  }
}

}  // namespace quilmar::base::win32
