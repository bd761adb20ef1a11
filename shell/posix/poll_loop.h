// The main thread's wait on Linux: one poll over a wake-up eventfd and every
// watched descriptor (the engine's pipe and sockets, the window system's own
// connections), with the earliest timer as its timeout; and the queue of
// closures other threads hand to the main thread. The headless and the X11
// backends both run their turns on it, and it is the engine's
// MainThreadPort for them.
//
// Threads: post() and wake() from any thread; everything else on the main
// thread.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "browser/chromium/main_thread_port.h"

namespace quilmar::shell {

class PollLoop final : public browser::chromium::MainThreadPort {
 public:
  using Clock = std::chrono::steady_clock;

  // `ended_text` is the error post() and wake() give once the loop has
  // ended.
  explicit PollLoop(std::string_view ended_text) : ended_text_(ended_text) {}
  ~PollLoop() override;
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;

  base::Status open();

  // Any thread: the next turn reports `woken`. Fails once the loop has ended.
  base::Status wake();
  // Any thread, and signal handlers: the current or next wait returns, with
  // nothing to report. Only writes to the wake-up descriptor.
  void interrupt() { signal(); }
  // The loop has ended: posts and wake-ups fail, and what waits is dropped.
  void shut_down();

  // What one turn did.
  struct Turn {
    bool handled = false;  // timers, closures or a watched descriptor ran
    bool woken = false;    // wake() was called since the last turn
    bool deadline_passed = false;
    bool failed = false;  // the poll itself failed
  };
  // Runs the timers that are due, or else waits (until `deadline`, the
  // earliest timer or something ready) and runs the posted closures and the
  // ready descriptors' callbacks.
  Turn run_once(std::optional<Clock::time_point> deadline = {});

  // MainThreadPort
  base::Status watch(int fd, browser::chromium::Interest interest,
                     std::function<void(browser::chromium::Interest)> on_ready) override;
  void unwatch(int fd) override;
  base::Status post(std::function<void()> task) override;
  void schedule(std::chrono::milliseconds delay, std::function<void()> task) override;

 private:
  struct Watch {
    browser::chromium::Interest interest;
    std::function<void(browser::chromium::Interest)> on_ready;
  };
  void signal();
  bool run_due_timers();

  std::string_view ended_text_;
  int event_fd_ = -1;
  std::atomic<bool> woken_{false};

  std::mutex mutex_;  // guards the two fields below
  bool shut_down_ = false;
  std::deque<std::function<void()>> closures_;

  std::map<int, Watch> watched_;
  std::multimap<Clock::time_point, std::function<void()>> timers_;
};

}  // namespace quilmar::shell
