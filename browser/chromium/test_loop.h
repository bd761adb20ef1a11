// The main thread's loop for the engine's tests, without a window system:
// tasks posted from any thread, descriptors polled (POSIX poll or WSAPoll),
// timers, and waits that turn it. Each turn runs what was posted and the
// timers that are due, then polls the watched descriptors for a moment and
// runs the callbacks of those that are ready.
//
// Threads: post() from any thread; everything else on the test's thread.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/main_thread.h"
#include "browser/chromium/test_client_socket.h"

namespace quilmar::browser::chromium::test {

class TestLoop final : public base::MainThread {
 public:
  base::Status post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
    return {};
  }
  base::Status watch(base::Descriptor fd, base::Interest interest,
                     std::function<void(base::Interest)> on_ready) override {
    watched_[fd] = {interest, std::move(on_ready)};
    return {};
  }
  void unwatch(base::Descriptor fd) override { watched_.erase(fd); }
  void schedule(std::chrono::milliseconds delay, std::function<void()> task) override {
    timers_.emplace(Clock::now() + delay, std::move(task));
  }
  base::WaitEnd wait_until(const std::function<bool()>& done, Clock::time_point deadline) override {
    while (!done()) {
      if (Clock::now() >= deadline) return base::WaitEnd::kTimedOut;
      turn();
    }
    return base::WaitEnd::kDone;
  }

  // One turn; returns how many descriptors were ready.
  int turn(std::chrono::milliseconds wait = std::chrono::milliseconds(5)) {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(posted_);
    }
    for (auto& task : tasks) task();
    while (!timers_.empty() && timers_.begin()->first <= Clock::now()) {
      auto task = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
      task();
    }
    std::vector<PollEntry> fds;
    for (const auto& [fd, w] : watched_) {
      const auto events =
          static_cast<short>((base::has(w.first, base::Interest::kReadable) ? POLLIN : 0) |
                             (base::has(w.first, base::Interest::kWritable) ? POLLOUT : 0));
      if (events == 0) continue;
      PollEntry entry{};
      entry.fd = fd;
      entry.events = events;
      fds.push_back(entry);
    }
    {
      std::lock_guard lock(mutex_);
      if (!posted_.empty()) wait = std::chrono::milliseconds(0);
    }
    if (fds.empty()) {
      std::this_thread::sleep_for(wait);
    } else {
      poll_entries(fds.data(), fds.size(), static_cast<int>(wait.count()));
    }
    int ready = 0;
    for (const auto& p : fds) {
      auto it = watched_.find(static_cast<base::Descriptor>(p.fd));
      if (p.revents == 0 || it == watched_.end()) continue;
      ++ready;
      auto callback = it->second.second;
      callback(it->second.first);
    }
    return ready;
  }
  // Turns until `done` holds or `limit` passes (a safety net, not a check).
  void turn_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) turn();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::map<base::Descriptor, std::pair<base::Interest, std::function<void(base::Interest)>>>
      watched_;
  std::multimap<Clock::time_point, std::function<void()>> timers_;
};

}  // namespace quilmar::browser::chromium::test
