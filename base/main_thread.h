// What the main thread's loop offers the code beneath the shell (the
// browser engine, answers produced on other threads): one queue that any
// thread may post to, descriptors and sockets watched together with the
// window system's own events, timers, and a wait that keeps the whole loop
// running while it waits. The shell implements it over each window system
// (shell/main_thread.h); tests bring small loops of their own.
//
// Threads: post() from any thread; everything else on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "base/error.h"

namespace quilmar::base {

// What the loop can watch: a file descriptor, or on Windows a socket (a
// SOCKET is pointer-sized); one type wide enough for both. -1 is none.
using Descriptor = std::intptr_t;

// What a descriptor is watched for, and what it is ready for.
enum class Interest : unsigned { kNone = 0, kReadable = 1, kWritable = 2, kBoth = 3 };

constexpr Interest operator|(Interest a, Interest b) {
  return static_cast<Interest>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has(Interest set, Interest one) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(one)) != 0;
}

// How a wait ended.
enum class WaitEnd {
  kDone,      // the condition holds
  kTimedOut,  // the deadline passed first
  kRunEnded,  // the run ended meanwhile (a close, a quit, the session), or none runs
};

class MainThread {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~MainThread() = default;

  // Any thread. Runs `task` on the main thread on a later turn, after
  // everything posted before it by anyone. Fails once the run has ended;
  // the task is then dropped.
  virtual Status post(std::function<void()> task) = 0;

  // Calls `on_ready` on the main thread, from the loop, with what `fd` is
  // ready for among `interest`, until unwatch(fd). An error or hang-up
  // counts as ready for everything watched, so that the next read or write
  // reports it. Watching a descriptor again replaces both; kNone keeps it
  // registered but not polled.
  virtual Status watch(Descriptor fd, Interest interest,
                       std::function<void(Interest)> on_ready) = 0;
  virtual void unwatch(Descriptor fd) = 0;

  // Runs `task` on the main thread, from the loop, once `delay` has passed.
  // Timers cannot be cancelled: a task whose owner may be gone checks a weak
  // handle first. Dropped when the run ends.
  virtual void schedule(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  // Runs the loop, serving everything it serves (window events, the queue,
  // watches, timers), until `done()` holds, `deadline` passes or the run
  // ends. `done` is asked before every turn. Waits may nest: anything run
  // meanwhile may wait in turn.
  virtual WaitEnd wait_until(const std::function<bool()>& done, Clock::time_point deadline) = 0;

  // Calls `on_readable` whenever `fd` is readable (or at its end).
  Status watch_readable(Descriptor fd, std::function<void()> on_readable) {
    return watch(fd, Interest::kReadable,
                 [on_readable = std::move(on_readable)](Interest) { on_readable(); });
  }
};

}  // namespace quilmar::base
