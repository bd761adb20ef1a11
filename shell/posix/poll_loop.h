// The main thread's wait on Linux: one poll over a wake-up eventfd and every
// watched descriptor (the engine's pipe and sockets, the window system's own
// connections), with the earliest timer as its timeout. The headless and the
// X11 backends both run their turns on it; the queue other threads hand work
// to is the main thread's facility's (shell/main_thread.h), which wakes the
// poll through wake(). PollLoopBackend is what such a backend shares.
//
// Threads: wake() and interrupt() from any thread; everything else on the
// main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/main_thread.h"
#include "shell/backend.h"

namespace quilmar::shell {

class PollLoop final {
 public:
  using Clock = std::chrono::steady_clock;

  // `ended_text` is the error post() and wake() give once the loop has
  // ended.
  explicit PollLoop(std::string_view ended_text) : ended_text_(ended_text) {}
  ~PollLoop();
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;

  base::Status open();

  // Any thread: the next turn reports `woken`. Fails once the loop has ended.
  base::Status wake();
  // Any thread, and signal handlers: the current or next wait returns, with
  // nothing to report. Only writes to the wake-up descriptor.
  void interrupt() { signal(); }
  // The loop has ended: wake-ups fail, and timers are dropped.
  void shut_down();

  // What one turn did.
  struct Turn {
    bool handled = false;  // timers or a watched descriptor ran
    bool woken = false;    // wake() was called since the last turn
    bool deadline_passed = false;
    bool failed = false;  // the poll itself failed
  };
  // Runs the timers that are due, or else waits (until `deadline`, the
  // earliest timer or something ready) and runs the ready descriptors'
  // callbacks.
  Turn run_once(std::optional<Clock::time_point> deadline = {});

  // As base::MainThread describes them.
  base::Status watch(base::Descriptor fd, base::Interest interest,
                     std::function<void(base::Interest)> on_ready);
  void unwatch(base::Descriptor fd);
  void schedule(std::chrono::milliseconds delay, std::function<void()> task);

 private:
  struct Watch {
    base::Interest interest;
    std::function<void(base::Interest)> on_ready;
  };
  void signal();
  bool run_due_timers();

  std::string_view ended_text_;
  int event_fd_ = -1;
  std::atomic<bool> woken_{false};
  std::atomic<bool> shut_down_{false};

  std::map<base::Descriptor, Watch> watched_;
  std::multimap<Clock::time_point, std::function<void()>> timers_;
};

// A window system whose turns run on a PollLoop: its wake-up, watches and
// timers are the loop's, and they end with it.
//
// Threads: wake() from any thread; everything else on the main thread.
class PollLoopBackend : public NativeBackend {
 public:
  base::Status wake() final { return loop_.wake(); }
  void shutdown() final { loop_.shut_down(); }
  base::Status watch(base::Descriptor fd, base::Interest interest,
                     std::function<void(base::Interest)> on_ready) final {
    return loop_.watch(fd, interest, std::move(on_ready));
  }
  void unwatch(base::Descriptor fd) final { loop_.unwatch(fd); }
  void schedule(std::chrono::milliseconds delay, std::function<void()> task) final {
    loop_.schedule(delay, std::move(task));
  }

 protected:
  explicit PollLoopBackend(std::string_view ended_text) : loop_(ended_text) {}

  PollLoop loop_;
};

}  // namespace quilmar::shell
