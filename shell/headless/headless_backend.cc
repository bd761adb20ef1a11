#include "shell/headless/headless_backend.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace quilmar::shell {

using browser::chromium::Interest;

namespace {
constexpr std::string_view kLoopEndedText = "the headless loop has ended";
}

HeadlessBackend::~HeadlessBackend() {
  if (event_fd_ >= 0) ::close(event_fd_);
}

base::Status HeadlessBackend::start(LoopHost& host) {
  event_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event_fd_ < 0) return base::Error(std::string("eventfd: ") + std::strerror(errno));
  host_ = &host;
  return {};
}

void HeadlessBackend::signal() {
  const std::uint64_t one = 1;
  // A full counter still wakes the poll; nothing is lost.
  (void)!::write(event_fd_, &one, sizeof one);
}

void HeadlessBackend::quit() {
  quit_ = true;
  signal();
}

base::Status HeadlessBackend::wake() {
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return base::Error(std::string(kLoopEndedText));
  }
  woken_ = true;
  signal();
  return {};
}

base::Status HeadlessBackend::run_on_main_thread(std::function<void()> closure) {
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return base::Error(std::string(kLoopEndedText));
    closures_.push_back(std::move(closure));
  }
  signal();
  return {};
}

PumpResult HeadlessBackend::pump() {
  while (true) {
    if (quit_) return PumpResult::kQuit;
    // Windows released on an earlier turn are gone now.
    if (!destroyed_.empty()) {
      NativeWindow window = destroyed_.front();
      destroyed_.pop_front();
      if (observe) observe("window-destroyed", window);
      host_->on_window_event(window, native_event::Destroyed{});
      return PumpResult::kContinue;
    }
    if (run_due_timers()) return PumpResult::kContinue;
    std::vector<pollfd> fds{{event_fd_, POLLIN, 0}};
    for (const auto& [fd, watch] : watched_) {
      const short events =
          static_cast<short>((has(watch.interest, Interest::kReadable) ? POLLIN : 0) |
                             (has(watch.interest, Interest::kWritable) ? POLLOUT : 0));
      // Not polled at all: a hang-up would otherwise be reported on every turn.
      if (events != 0) fds.push_back({fd, events, 0});
    }
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> wake_at;
    if (deadline_) {
      if (*deadline_ <= now) {
        deadline_passed_ = true;
        return PumpResult::kQuit;
      }
      wake_at = deadline_;
    }
    if (!timers_.empty() && (!wake_at || timers_.begin()->first < *wake_at)) {
      wake_at = timers_.begin()->first;
    }
    int timeout = -1;
    if (wake_at) {
      // Rounded up, so that the poll does not return just before the time.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake_at - now);
      timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60000));
    }
    int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) return PumpResult::kQuit;
    if (ready <= 0) continue;

    bool handled = false;
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!::read(event_fd_, &count, sizeof count);
      std::deque<std::function<void()>> closures;
      {
        std::lock_guard lock(mutex_);
        closures.swap(closures_);
      }
      for (auto& closure : closures) closure();
      if (woken_.exchange(false)) host_->on_wake();
      handled = true;
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      // A callback may unwatch or re-watch descriptors, its own included:
      // what is watched now decides.
      auto it = watched_.find(fds[i].fd);
      if (it == watched_.end()) continue;
      const short revents = fds[i].revents;
      const bool failed = (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
      Interest ready_for = Interest::kNone;
      if (has(it->second.interest, Interest::kReadable) && (failed || (revents & POLLIN)))
        ready_for = ready_for | Interest::kReadable;
      if (has(it->second.interest, Interest::kWritable) && (failed || (revents & POLLOUT)))
        ready_for = ready_for | Interest::kWritable;
      if (ready_for == Interest::kNone) continue;
      auto callback = it->second.on_ready;
      callback(ready_for);
      handled = true;
    }
    if (handled) return PumpResult::kContinue;
  }
}

bool HeadlessBackend::run_due_timers() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::function<void()>> due;
  while (!timers_.empty() && timers_.begin()->first <= now) {
    due.push_back(std::move(timers_.begin()->second));
    timers_.erase(timers_.begin());
  }
  // Taken out first: a task may schedule more.
  for (auto& task : due) task();
  return !due.empty();
}

void HeadlessBackend::shutdown() {
  timers_.clear();
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  closures_.clear();
}

base::Result<NativeWindow> HeadlessBackend::create_window(const WindowConfig& config) {
  const NativeWindow window = next_window_++;
  windows_[window] = {static_cast<std::uint32_t>(std::lround(config.width)),
                      static_cast<std::uint32_t>(std::lround(config.height))};
  if (observe) observe("window-created", window);
  return window;
}

void HeadlessBackend::show(NativeWindow window) {
  if (observe) observe("window-shown", window);
}

void HeadlessBackend::hide(NativeWindow window) {
  if (observe) observe("window-hidden", window);
}

void HeadlessBackend::release(NativeWindow window) {
  if (windows_.erase(window) == 0) return;
  // Called on the main thread, from inside a turn: the next pump() reports
  // it before it polls.
  destroyed_.push_back(window);
}

PhysicalSize HeadlessBackend::client_size(NativeWindow window) {
  auto it = windows_.find(window);
  return it == windows_.end() ? PhysicalSize{} : it->second;
}

std::vector<MonitorInfo> HeadlessBackend::monitors() { return {*primary_monitor()}; }

std::optional<MonitorInfo> HeadlessBackend::primary_monitor() {
  return MonitorInfo{1, Rect{0, 0, 1920, 1080}, 1.0};
}

base::Status HeadlessBackend::watch(int fd, Interest interest,
                                    std::function<void(Interest)> on_ready) {
  watched_[fd] = {interest, std::move(on_ready)};
  return {};
}

void HeadlessBackend::unwatch(int fd) { watched_.erase(fd); }

void HeadlessBackend::schedule(std::chrono::milliseconds delay, std::function<void()> task) {
  timers_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
}

}  // namespace quilmar::shell
