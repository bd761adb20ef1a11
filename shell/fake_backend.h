// A native backend for tests: no windows, no display. A test scripts what
// the windowing system would report (window notifications, a quit message,
// the end of the session, a watched descriptor turning ready) and reads
// back which native calls the run loop made. Wake-ups from other threads
// unblock pump() as a real message queue would; timers run from pump() when
// they are due.
//
// Threads: the scripting calls and wake() may come from any thread;
// everything else is called by the run loop on its thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/backend.h"
#include "shell/webview.h"

namespace quilmar::shell {

class FakeBackend final : public NativeBackend {
 public:
  // The first window created gets this identity, the next one more.
  static constexpr NativeWindow kFirstWindow = 0x1000;

  // Script: appended to the native message queue, handled in order by pump().
  void push(std::function<void(LoopHost&)> step);
  void window_event(NativeWindow window, NativeWindowEvent event);
  void quit();         // WM_QUIT
  void end_session();  // WM_ENDSESSION with wParam TRUE
  // A watched descriptor is ready: its callback runs, if it is still
  // watched when the step is handled.
  void ready(base::Descriptor fd, base::Interest interest);

  // Failure injection.
  void fail_start(std::string message) { start_failure_ = std::move(message); }
  void fail_create_window(std::string message) { create_failure_ = std::move(message); }
  // wake() has the loop drain at once, inside the call, as a main thread
  // that handles the wake-up before the sender's next step would.
  bool answer_wake_at_once = false;
  // Runs inside create_window, before it returns: for events a window sends
  // while it is being created.
  std::function<void(LoopHost&, NativeWindow)> during_create;

  void set_client_size(NativeWindow window, PhysicalSize size);
  // The loop, for notifications a window sends while the loop is inside a
  // call of its own (as Windows sends them during SetFocus).
  [[nodiscard]] LoopHost& host() { return *host_; }
  // The desktop's theme, as every window reports it.
  void set_theme(Theme theme);

  // Native calls made so far, e.g. "create main", "show 4096", "release 4096".
  [[nodiscard]] std::vector<std::string> calls() const;
  [[nodiscard]] bool is_shut_down() const;
  // pump() found nothing to do for this long and reported a quit, so that a
  // broken test ends instead of hanging.
  [[nodiscard]] bool starved() const;
  std::chrono::milliseconds starve_after{5000};

  // NativeBackend
  base::Status start(LoopHost& host) override;
  PumpResult pump() override;
  void shutdown() override;
  base::Status wake() override;
  base::Status watch(base::Descriptor fd, base::Interest interest,
                     std::function<void(base::Interest)> on_ready) override;
  void unwatch(base::Descriptor fd) override;
  void schedule(std::chrono::milliseconds delay, std::function<void()> task) override;
  base::Result<NativeWindow> create_window(const WindowConfig& config) override;
  void show(NativeWindow window) override;
  void hide(NativeWindow window) override;
  void release(NativeWindow window) override;
  void request_redraw(NativeWindow window) override;
  PhysicalSize client_size(NativeWindow window) override;
  double scale_factor(NativeWindow window) override;
  Theme theme(NativeWindow window) override;
  std::vector<MonitorInfo> monitors() override;
  std::optional<MonitorInfo> primary_monitor() override;

 private:
  struct Step {
    std::function<void(LoopHost&)> run;
    bool quit = false;
  };
  void record(std::string call);
  void append(Step step);

  LoopHost* host_ = nullptr;
  std::string start_failure_;
  std::string create_failure_;
  NativeWindow next_window_ = kFirstWindow;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Step> queue_;
  std::vector<std::string> calls_;
  std::map<NativeWindow, PhysicalSize> sizes_;
  std::map<base::Descriptor, std::function<void(base::Interest)>> watched_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers_;
  Theme theme_ = Theme::kLight;
  bool shut_down_ = false;
  bool starved_ = false;
};

// Web views that only remember what they were told, in order: "theme dark",
// "resize 800x600", "moved", "focus".
class FakeWebview final : public Webview {
 public:
  base::Status set_theme(Theme theme) override {
    themes.push_back(theme);
    calls.push_back("theme " + std::string(theme == Theme::kDark ? "dark" : "light"));
    return {};
  }
  base::Status resize(PhysicalSize size) override {
    calls.push_back("resize " + std::to_string(size.width) + "x" + std::to_string(size.height));
    return {};
  }
  base::Status parent_moved() override {
    calls.push_back("moved");
    return {};
  }
  base::Status focus() override {
    calls.push_back("focus");
    return {};
  }
  std::vector<Theme> themes;
  std::vector<std::string> calls;
};

class FakeWebviewFactory final : public WebviewFactory {
 public:
  bool runtime_present() override { return true; }
  base::Result<std::shared_ptr<Webview>> create(const WebviewRequest& request) override;

  std::string failure;  // when set, create fails with it
  // Runs inside create, as the browser's work would (and may set failure).
  std::function<void()> during_create;
  std::vector<std::shared_ptr<FakeWebview>> created;
  std::vector<WebviewRequest> requests;
  // The proxy handed to the engine, for focus notifications.
  std::optional<EventLoopProxy> proxy;
};

// Page events as a page would see them: name, target and JSON payload.
class RecordingPageEvents final : public PageEventSink {
 public:
  struct Emitted {
    EventTarget target;
    std::string name;
    nlohmann::ordered_json payload;
  };
  bool has_listener(std::string_view event, const EventTarget& target) override {
    return listening && event == listening->first && target == listening->second;
  }
  void emit(const EventTarget& target, const PageEvent& event) override {
    emitted.push_back({target, event.name, event.payload});
  }
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> list;
    for (const auto& e : emitted) list.push_back(e.name);
    return list;
  }

  std::optional<std::pair<std::string, EventTarget>> listening;  // one page listener
  std::vector<Emitted> emitted;
};

}  // namespace quilmar::shell
