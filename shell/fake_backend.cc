/*
 * Test doubles for the windowing seam: FakeBackend replays steps that tests queue (window events,
 * session ends, descriptor readiness, quits) together with timers through pump(), and
 * FakeWebviewFactory records web-view requests and can fail on demand. Every queuing method takes
 * mutex_ and notifies changed_. pump() waits on it until a step or a due timer is there, or until
 * starve_after has passed, when it marks starved_ and quits. Steps run outside the lock with the
 * host given to start(), so start must come before any step that uses the host. Calls that stand
 * for native actions are kept as text for calls().
 */
#include "shell/fake_backend.h"

#include <algorithm>
#include <utility>

namespace quilmar::shell {

// The lock is released before notifying, so a woken pump() can take it at once.
void FakeBackend::append(Step step) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(step));
  }
  changed_.notify_all();
}

void FakeBackend::push(std::function<void(LoopHost&)> step) { append({std::move(step), false}); }

void FakeBackend::window_event(NativeWindow window, NativeWindowEvent event) {
  push([window, event](LoopHost& host) { host.on_window_event(window, event); });
}

// A quit step has no function; pump() returns kQuit on reaching it, after any steps queued before
// it.
void FakeBackend::quit() { append({nullptr, true}); }

void FakeBackend::end_session() {
  push([](LoopHost& host) { host.on_end_session(); });
}

void FakeBackend::ready(base::Descriptor fd, base::Interest interest) {
  // The handler is looked up when the step runs, not when it is queued, so a descriptor unwatched
  // in between gets nothing. It is copied out and called after the lock is dropped, because the
  // handler may call watch or unwatch, which take the same lock.
  push([this, fd, interest](LoopHost&) {
    std::function<void(base::Interest)> on_ready;
    {
      std::lock_guard lock(mutex_);
      auto it = watched_.find(fd);
      if (it == watched_.end()) return;
      on_ready = it->second;
    }
    on_ready(interest);
  });
}

void FakeBackend::set_client_size(NativeWindow window, PhysicalSize size) {
  std::lock_guard lock(mutex_);
  sizes_[window] = size;
}

std::vector<std::string> FakeBackend::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool FakeBackend::is_shut_down() const {
  std::lock_guard lock(mutex_);
  return shut_down_;
}

bool FakeBackend::starved() const {
  std::lock_guard lock(mutex_);
  return starved_;
}

void FakeBackend::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

base::Status FakeBackend::start(LoopHost& host) {
  // A start failure set through fail_start leaves host_ unset and records nothing.
  if (!start_failure_.empty()) return base::Error(start_failure_);
  host_ = &host;
  record("start");
  return {};
}

PumpResult FakeBackend::pump() {
  using Clock = std::chrono::steady_clock;
  Step step;
  std::function<void()> due;
  {
    std::unique_lock lock(mutex_);
    // The starve deadline is fixed once per call: with a starve_after of one second and no steps
    // or timers, pump gives up one second after it is called.
    const auto starve_at = Clock::now() + starve_after;
    auto timer_due = [&] { return !timers_.empty() && timers_.begin()->first <= Clock::now(); };
    while (queue_.empty() && !timer_due()) {
      if (Clock::now() >= starve_at) {
        starved_ = true;
        return PumpResult::kQuit;
      }
      // Sleeps until the earlier of the starve deadline and the first timer; a notify from append
      // or wake ends the wait sooner.
      const auto until = timers_.empty() ? starve_at : std::min(starve_at, timers_.begin()->first);
      changed_.wait_until(lock, until);
    }
    // A due timer goes first, as a poll loop runs its timers first.
    if (timer_due()) {
      due = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
    } else {
      step = std::move(queue_.front());
      queue_.pop_front();
    }
  }
  // The timer or step runs after the lock is released, so it may queue more steps or schedule
  // timers.
  if (due) {
    due();
    return PumpResult::kContinue;
  }
  // A quit step leaves the rest of the queue in place.
  if (step.quit) return PumpResult::kQuit;
  step.run(*host_);
  return PumpResult::kContinue;
}

void FakeBackend::shutdown() {
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  // Pending timers are dropped, and schedule() ignores new ones from now on.
  timers_.clear();
}

base::Status FakeBackend::wake() {
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return base::Error("the message window is gone");
    // Without answer_wake_at_once, a wake step is queued for pump() to hand to the host. With it,
    // on_wake runs below on the caller's own thread, once the lock has been dropped.
    if (!answer_wake_at_once) queue_.push_back({[](LoopHost& host) { host.on_wake(); }, false});
  }
  // The main thread took the wake-up before the sender went on.
  if (answer_wake_at_once) host_->on_wake();
  changed_.notify_all();
  return {};
}

base::Status FakeBackend::watch(base::Descriptor fd, base::Interest,
                                std::function<void(base::Interest)> on_ready) {
  std::lock_guard lock(mutex_);
  watched_[fd] = std::move(on_ready);
  return {};
}

void FakeBackend::unwatch(base::Descriptor fd) {
  std::lock_guard lock(mutex_);
  watched_.erase(fd);
}

void FakeBackend::schedule(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return;
  timers_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
}

base::Result<NativeWindow> FakeBackend::create_window(const WindowConfig& config) {
  if (!create_failure_.empty()) return base::Error(create_failure_);
  const NativeWindow window = next_window_++;
  record("create " + config.label);
  // during_create runs once the window has its identity and is recorded, but before any show,
  // standing for events a window sends while it is being made.
  if (during_create) during_create(*host_, window);
  if (config.visible) record("show " + std::to_string(window));
  return window;
}

void FakeBackend::show(NativeWindow window) { record("show " + std::to_string(window)); }
void FakeBackend::hide(NativeWindow window) { record("hide " + std::to_string(window)); }

void FakeBackend::release(NativeWindow window) {
  record("release " + std::to_string(window));
  // As "Shell::DestroyMsg": the window is destroyed on a later turn.
  window_event(window, native_event::Destroyed{});
}

void FakeBackend::request_redraw(NativeWindow window) {
  record("redraw " + std::to_string(window));
}

PhysicalSize FakeBackend::client_size(NativeWindow window) {
  std::lock_guard lock(mutex_);
  auto it = sizes_.find(window);
  // A window with no size set reports 1440×960 physical pixels.
  return it == sizes_.end() ? PhysicalSize{1440, 960} : it->second;
}

double FakeBackend::scale_factor(NativeWindow) { return 1.0; }

Theme FakeBackend::theme(NativeWindow) {
  std::lock_guard lock(mutex_);
  return theme_;
}

void FakeBackend::set_theme(Theme theme) {
  std::lock_guard lock(mutex_);
  theme_ = theme;
}

std::vector<MonitorInfo> FakeBackend::monitors() { return {{1, {0, 0, 1920, 1080}, 1.0}}; }

std::optional<MonitorInfo> FakeBackend::primary_monitor() { return monitors().front(); }

base::Result<std::shared_ptr<Webview>> FakeWebviewFactory::create(const WebviewRequest& request) {
  // A failure set before the call refuses the request without recording it. One set from
  // during_create is checked again below, after the request has been recorded.
  if (!failure.empty()) return base::Error(failure);
  requests.push_back(request);
  // Keeps the event-loop proxy from the latest request that carried one.
  if (request.proxy) proxy = *request.proxy;
  if (during_create) during_create();
  // Set while it was being made: the browser's work failed.
  if (!failure.empty()) return base::Error(failure);
  auto webview = std::make_shared<FakeWebview>();
  created.push_back(webview);
  return std::shared_ptr<Webview>(webview);
}

}  // namespace quilmar::shell
