// A window system with no windows, for running the real run loop, engine
// and bridge without a display: one poll over an eventfd wake-up and the
// descriptors the engine watches (the browser's protocol pipe, the loopback
// route's sockets), with the engine's timers as the poll's timeout. Windows
// are records with a size; releasing one reports it destroyed on the next
// turn.
//
// Threads: wake() and quit() from any thread; everything else on the main
// thread, as the run loop calls it.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "shell/backend.h"
#include "shell/posix/poll_loop.h"

namespace quilmar::shell {

inline constexpr std::string_view kHeadlessLoopEndedText = "the headless loop has ended";

class HeadlessBackend final : public PollLoopBackend {
 public:
  HeadlessBackend() : PollLoopBackend(kHeadlessLoopEndedText) {}

  // pump() reports a quit once this passes.
  void set_deadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }
  [[nodiscard]] bool deadline_passed() const { return deadline_passed_; }
  // Any thread, and signal handlers: the next pump() reports a quit.
  void quit();
  // Window notifications as a real window system would report them.
  std::function<void(std::string_view what, NativeWindow window)> observe;

  // NativeBackend
  base::Status start(LoopHost& host) override;
  PumpResult pump() override;
  base::Result<NativeWindow> create_window(const WindowConfig& config) override;
  void show(NativeWindow window) override;
  void hide(NativeWindow window) override;
  void release(NativeWindow window) override;
  void request_redraw(NativeWindow) override {}
  PhysicalSize client_size(NativeWindow window) override;
  double scale_factor(NativeWindow) override { return 1.0; }
  Theme theme(NativeWindow) override { return Theme::kLight; }
  std::vector<MonitorInfo> monitors() override;
  std::optional<MonitorInfo> primary_monitor() override;

 private:
  LoopHost* host_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool deadline_passed_ = false;
  std::atomic<bool> quit_{false};

  std::map<NativeWindow, PhysicalSize> windows_;
  std::deque<NativeWindow> destroyed_;
  NativeWindow next_window_ = 1;
};

}  // namespace quilmar::shell
