/*
 * Runs a headless window system over the poll loop in loop_. start opens the poll loop and keeps
 * the host. Each pump reports at most one thing: a quit, one window destroyed by an earlier
 * release, or a turn that handled a wake-up, timer or descriptor. Windows are map entries sized
 * from their config. release only queues the window, and the host hears of the Destroyed
 * notification on the next pump, before it polls.
 */
#include "shell/headless/headless_backend.h"

#include <cmath>
#include <string>
#include <utility>

namespace quilmar::shell {

base::Status HeadlessBackend::start(LoopHost& host) {
  // If opening fails, host_ stays null and pump has no host to report to.
  if (auto opened = loop_.open(); !opened.ok()) return opened;
  host_ = &host;
  return {};
}

void HeadlessBackend::quit() {
  // Set before the interrupt, so the pump that the interrupt unblocks sees it on its next check.
  quit_ = true;
  loop_.interrupt();
}

PumpResult HeadlessBackend::pump() {
  // A turn that handled nothing, such as a poll timeout or EINTR, goes round again, and the next
  // run_once then checks the deadline.
  while (true) {
    if (quit_) return PumpResult::kQuit;
    // Windows released on an earlier turn are gone now.
    if (!destroyed_.empty()) {
      NativeWindow window = destroyed_.front();
      destroyed_.pop_front();
      if (observe) observe("window-destroyed", window);
      // Only one window per call, so the quit flag and the rest of the queue are checked again on
      // the next pump.
      host_->on_window_event(window, native_event::Destroyed{});
      return PumpResult::kContinue;
    }
    const PollLoop::Turn turn = loop_.run_once(deadline_);
    if (turn.failed) return PumpResult::kQuit;
    if (turn.deadline_passed) {
      deadline_passed_ = true;
      return PumpResult::kQuit;
    }
    if (turn.woken) host_->on_wake();
    if (turn.handled) return PumpResult::kContinue;
  }
}

base::Result<NativeWindow> HeadlessBackend::create_window(const WindowConfig& config) {
  const NativeWindow window = next_window_++;
  // Rounded to the nearest pixel: a width of 1440.4 gives 1440.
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
  // An unknown or already released window queues nothing, so each window is reported destroyed at
  // most once.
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

}  // namespace quilmar::shell
