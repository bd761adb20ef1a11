#include "shell/headless/headless_backend.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace quilmar::shell {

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
    std::vector<pollfd> fds{{event_fd_, POLLIN, 0}};
    for (const auto& [fd, callback] : watched_) fds.push_back({fd, POLLIN, 0});
    int timeout = -1;
    if (deadline_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        deadline_passed_ = true;
        return PumpResult::kQuit;
      }
      timeout = static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60000));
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
      // A callback may unwatch descriptors, its own included.
      auto it = watched_.find(fds[i].fd);
      if (it == watched_.end()) continue;
      auto callback = it->second;
      callback();
      handled = true;
    }
    if (handled) return PumpResult::kContinue;
  }
}

void HeadlessBackend::shutdown() {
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

base::Status HeadlessBackend::watch_readable(int fd, std::function<void()> on_readable) {
  watched_[fd] = std::move(on_readable);
  return {};
}

void HeadlessBackend::unwatch(int fd) { watched_.erase(fd); }

}  // namespace quilmar::shell
