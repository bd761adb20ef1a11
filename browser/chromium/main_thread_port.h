// What the Chromium engine needs of the run loop: descriptors polled with
// the loop's other sources (the protocol pipe, the loopback route's
// sockets), timers, and a way to get work onto the main thread from any
// thread.
//
// Threads: watch(), watch_readable(), unwatch() and schedule() on the main
// thread; post() from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "base/error.h"

namespace quilmar::browser::chromium {

// What the loop can watch: a file descriptor, or on Windows a socket (a
// SOCKET, which is pointer-sized there and need not fit an int).
#ifdef _WIN32
using Descriptor = std::uintptr_t;
#else
using Descriptor = int;
#endif

// What a descriptor is watched for, and what it is ready for.
enum class Interest : unsigned { kNone = 0, kReadable = 1, kWritable = 2, kBoth = 3 };

constexpr Interest operator|(Interest a, Interest b) {
  return static_cast<Interest>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has(Interest set, Interest one) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(one)) != 0;
}

class MainThreadPort {
 public:
  virtual ~MainThreadPort() = default;
  // Calls `on_ready` on the main thread, from the loop, with what `fd` is
  // ready for among `interest`, until unwatch(fd). An error or hang-up
  // counts as ready for everything watched, so that the next read or write
  // reports it. Watching a descriptor again replaces both; kNone keeps it
  // registered but not polled.
  virtual base::Status watch(Descriptor fd, Interest interest,
                             std::function<void(Interest)> on_ready) = 0;
  virtual void unwatch(Descriptor fd) = 0;
  // Runs `task` on the main thread on a later loop turn; fails once the loop
  // has ended, and the task is then dropped.
  virtual base::Status post(std::function<void()> task) = 0;
  // Runs `task` on the main thread, from the loop, once `delay` has passed.
  // Timers cannot be cancelled: a task whose owner may be gone checks a weak
  // handle first. Dropped when the loop ends.
  virtual void schedule(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  // Calls `on_readable` whenever `fd` is readable (or at its end).
  base::Status watch_readable(Descriptor fd, std::function<void()> on_readable) {
    return watch(fd, Interest::kReadable,
                 [on_readable = std::move(on_readable)](Interest) { on_readable(); });
  }
};

}  // namespace quilmar::browser::chromium
