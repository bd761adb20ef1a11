// What the Chromium engine needs of the run loop: its protocol pipe polled
// with the loop's other sources, and a way to get work onto the main thread
// from any thread.
//
// Threads: watch_readable() and unwatch() on the main thread; post() from
// any thread.
#pragma once

#include <functional>

#include "base/error.h"

namespace quilmar::browser::chromium {

class MainThreadPort {
 public:
  virtual ~MainThreadPort() = default;
  // Calls `on_readable` on the main thread, from the loop, whenever `fd` is
  // readable (or at its end), until unwatch(fd).
  virtual base::Status watch_readable(int fd, std::function<void()> on_readable) = 0;
  virtual void unwatch(int fd) = 0;
  // Runs `task` on the main thread on a later loop turn; fails once the loop
  // has ended, and the task is then dropped.
  virtual base::Status post(std::function<void()> task) = 0;
};

}  // namespace quilmar::browser::chromium
