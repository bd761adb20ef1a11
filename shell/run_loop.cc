#include "shell/run_loop.h"

#include <utility>

#include "base/overloaded.h"

namespace quilmar::shell {

namespace {

// Static initialisation runs on the process's first thread, before main().
const std::thread::id g_process_main_thread = std::this_thread::get_id();

}  // namespace

std::thread::id process_main_thread() { return g_process_main_thread; }

RunLoopContext::RunLoopContext(std::shared_ptr<MainThreadLoop> main_thread)
    : main_thread_(std::move(main_thread)) {}

base::Status EventLoopProxy::post(WorkItem item) const {
  if (std::this_thread::get_id() == context_->main_thread_id() && context_->run_now) {
    context_->run_now(std::move(item));
    return {};
  }
  return context_->send(std::move(item));
}

base::Result<std::unique_ptr<RunLoop>> RunLoop::build(std::shared_ptr<MainThreadLoop> main_thread,
                                                      RunLoopOptions options) {
  if (!options.any_thread && std::this_thread::get_id() != process_main_thread()) {
    base::fail_process(kOffMainThreadText);
  }
  auto context = std::make_shared<RunLoopContext>(std::move(main_thread));
  context->set_main_thread_id(std::this_thread::get_id());
  std::unique_ptr<RunLoop> loop(new RunLoop(context));
  if (auto started = context->backend().start(*loop); !started.ok()) return started.error();
  return loop;
}

RunLoop::RunLoop(std::shared_ptr<RunLoopContext> context) : context_(std::move(context)) {}

RunLoop::~RunLoop() {
  context_->run_now = nullptr;
  context_->main_thread().set_runner(nullptr);
  windows_.clear();  // releases the native windows while the backend is alive
}

std::int32_t RunLoop::run(Handler handler) {
  if (handler_) base::fail_process(kHandlerInstalledTwiceText);
  handler_ = std::move(handler);
  context_->set_main_thread_id(std::this_thread::get_id());
  context_->run_now = [this](WorkItem item) { handle_item(std::move(item)); };
  context_->main_thread().set_runner(this);
  auto reset = [this] {
    context_->run_now = nullptr;
    context_->main_thread().set_runner(nullptr);
    backend().shutdown();
  };
  auto rethrow_pending = [this] {
    if (pending_failure_) std::rethrow_exception(std::exchange(pending_failure_, nullptr));
  };
  try {
    deliver(run_event::Ready{});
    rethrow_pending();
    // The run may have ended already, inside a wait of the handler's.
    std::int32_t code = 0;
    while (true) {
      if (session_ended_) {
        reset();
        return 0;
      }
      if (control_flow_.exit) {
        code = control_flow_.code;
        break;
      }
      if (quit_seen_) {
        code = 0;
        break;
      }
      if (backend().pump() == PumpResult::kQuit) quit_seen_ = true;
      rethrow_pending();
    }
    finish();
    rethrow_pending();
    reset();
    return code;
  } catch (...) {
    reset();
    throw;
  }
}

bool RunLoop::ending() const {
  return control_flow_.exit || session_ended_ || quit_seen_ || finished_ ||
         pending_failure_ != nullptr;
}

base::WaitEnd RunLoop::run_until(const std::function<bool()>& done,
                                 MainThreadLoop::Clock::time_point deadline) {
  ++wait_depth_;
  struct Leave {
    RunLoop& loop;
    ~Leave() {
      if (--loop.wait_depth_ > 0) return;
      // Back on the loop's own turns: the windows asked for meanwhile are
      // made from the queue, after what is already in it.
      for (WorkItem& item : std::exchange(loop.held_back_, {})) {
        (void)loop.context_->send(std::move(item));
      }
    }
  } leave{*this};
  // The loop would otherwise sleep through the deadline when nothing else
  // wakes it; a timer that finds nobody waiting any more does nothing.
  bool wake_set = false;
  while (true) {
    if (done()) return base::WaitEnd::kDone;
    if (ending()) return base::WaitEnd::kRunEnded;
    const auto now = MainThreadLoop::Clock::now();
    if (now >= deadline) return base::WaitEnd::kTimedOut;
    if (!wake_set) {
      backend().schedule(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), [] {});
      wake_set = true;
    }
    try {
      if (backend().pump() == PumpResult::kQuit) quit_seen_ = true;
    } catch (...) {
      // Raised again by the outermost turn, once nobody waits any more.
      if (!pending_failure_) pending_failure_ = std::current_exception();
    }
  }
}

template <typename F>
void RunLoop::guarded_entry(F&& f) {
  // Native code sits between here and the loop: a failure must not unwind
  // through it. It is kept and raised again once pump() has returned.
  if (pending_failure_) return;
  try {
    std::forward<F>(f)();
  } catch (...) {
    pending_failure_ = std::current_exception();
  }
}

void RunLoop::deliver(RunEvent event) {
  if (handler_) handler_(*this, std::move(event));
}

base::Status RunLoop::create_window(WindowId id, const WindowConfig& config) {
  auto native = backend().create_window(config);
  if (!native.ok()) return native.error();
  WindowRecord record;
  record.label = config.label;
  record.native_id = *native;
  record.native = std::make_shared<NativeWindowOwner>(backend(), *native);
  windows_.add(id, std::move(record));
  backend().request_redraw(*native);
  return {};
}

void RunLoop::show(WindowId id) {
  if (auto native = windows_.native_window(id)) backend().show(*native);
}

void RunLoop::hide(WindowId id) {
  if (auto native = windows_.native_window(id)) backend().hide(*native);
}

void RunLoop::deliver_webview_event(std::string label, DragEvent event) {
  deliver(run_event::Webview{std::move(label), std::move(event)});
}

void RunLoop::on_wake() {
  guarded_entry([&] {
    // What is queued now, one item at a time: an item that waits drains
    // the queue again from inside, and what it leaves keeps its place.
    MainThreadLoop& queue = context_->main_thread();
    for (std::size_t left = queue.queued(); left > 0; --left) {
      std::optional<WorkItem> item = queue.take();
      if (!item) break;
      handle_item(std::move(*item));
    }
  });
}

void RunLoop::on_window_event(NativeWindow native, const NativeWindowEvent& event) {
  guarded_entry([&] {
    const std::optional<WindowId> id = windows_.find_native(native);
    if (!id) return;
    const WindowRecord* record = windows_.find(*id);
    if (!record) return;
    using namespace native_event;
    if (std::holds_alternative<CloseRequested>(event)) {
      request_close(*id);
      return;
    }
    // Copies: the store is not borrowed while web views and handlers run
    // (they may wait, and the loop may change the store meanwhile).
    const std::vector<WebviewSlot> webviews = record->webviews;
    // A window with exactly one web view takes its focus from the web view;
    // the native window's own focus would report the wrong thing.
    const bool own_focus = (webviews.empty() && !record->webview_expected) ||
                           (webviews.size() > 1 && record->focused_webview.empty());
    record = nullptr;
    if (const auto* drag = std::get_if<Dragged>(&event)) {
      // The window itself is the drop target: the drag belongs to the web
      // view that fills it.
      if (!webviews.empty()) deliver_webview_event(webviews.front().label, drag->event);
      return;
    }
    follow_window(webviews, native, event);
    const std::optional<WindowEvent> translated = std::visit(
        base::Overloaded{
            [&](const Resized&) -> std::optional<WindowEvent> {
              return window_event::Resized{backend().client_size(native)};
            },
            [](const Moved& e) -> std::optional<WindowEvent> {
              return window_event::Moved{e.position};
            },
            [](const CloseRequested&) -> std::optional<WindowEvent> { return std::nullopt; },
            [](const Destroyed&) -> std::optional<WindowEvent> {
              return window_event::Destroyed{};
            },
            [&](const Focused& e) -> std::optional<WindowEvent> {
              if (!own_focus) return std::nullopt;
              return window_event::Focused{e.focused};
            },
            [](const ScaleFactorChanged& e) -> std::optional<WindowEvent> {
              return window_event::ScaleFactorChanged{e.scale_factor, e.new_client_size};
            },
            [](const ThemeChanged& e) -> std::optional<WindowEvent> {
              return window_event::ThemeChanged{e.theme};
            },
            [](const RedrawRequested&) -> std::optional<WindowEvent> { return std::nullopt; },
            [](const Dragged&) -> std::optional<WindowEvent> { return std::nullopt; },
            [](const Other&) -> std::optional<WindowEvent> { return std::nullopt; },
        },
        event);
    if (translated) deliver_window_event(*id, *translated);
  });
}

void RunLoop::follow_window(const std::vector<WebviewSlot>& webviews, NativeWindow native,
                            const NativeWindowEvent& event) {
  if (webviews.empty()) return;
  // Failures are not worth an event: the page keeps its old size or focus.
  if (const auto* resized = std::get_if<native_event::Resized>(&event)) {
    if (resized->minimized) return;  // restoring brings the old size back
    const PhysicalSize size = backend().client_size(native);
    for (const WebviewSlot& slot : webviews) (void)slot.webview->resize(size);
  } else if (std::holds_alternative<native_event::Moved>(event)) {
    for (const WebviewSlot& slot : webviews) (void)slot.webview->parent_moved();
  } else if (const auto* focused = std::get_if<native_event::Focused>(&event)) {
    if (focused->focused) (void)webviews.front().webview->focus();
  }
}

void RunLoop::catch_up(WindowId id, Theme made_with) {
  const WindowRecord* record = windows_.find(id);
  if (!record || record->webviews.empty()) return;
  // Copies, as in follow_window.
  const std::vector<WebviewSlot> webviews = record->webviews;
  const Theme theme = backend().theme(record->native_id);
  record = nullptr;
  // A page that cannot take the colour scheme keeps its old one.
  if (theme == made_with) return;
  for (const WebviewSlot& slot : webviews) (void)slot.webview->set_theme(theme);
}

void RunLoop::on_end_session() {
  // The system may end the process as soon as this message returns: exit
  // and its clean-up run now, without a close or exit request.
  guarded_entry([&] {
    session_ended_ = true;
    control_flow_ = ControlFlow::exit_with(0);
    finish();
  });
}

void RunLoop::handle_item(WorkItem item) {
  if (wait_depth_ > 0 && std::holds_alternative<work::NewWindow>(item)) {
    held_back_.push_back(std::move(item));
    return;
  }
  std::visit(base::Overloaded{
                 [&](work::NewWindow& w) { w.create(*this); },
                 [&](work::ShowWindow& w) { show(w.window); },
                 [&](work::HideWindow& w) { hide(w.window); },
                 [&](work::CloseWindow& w) { request_close(w.window); },
                 [&](work::DestroyWindow& w) { release_native(w.window); },
                 [&](work::WebviewFocus& w) {
                   if (windows_.find(w.window)) {
                     deliver_window_event(w.window, window_event::Focused{w.focused});
                   }
                 },
                 [&](work::WebviewDrag& w) {
                   deliver_webview_event(std::move(w.label), std::move(w.event));
                 },
                 [&](work::RequestExit& w) { exit_requested(w.code); },
                 [&](work::Closure& w) { w.run(); },
                 [&](work::AppUserEvent& w) { deliver(run_event::User{std::move(w.name)}); },
             },
             item);
}

namespace {
std::vector<WindowListener> snapshot(WindowListeners& listeners) {
  // Called outside the lock, so a listener may add or remove listeners.
  return listeners.with([](auto& map) {
    std::vector<WindowListener> list;
    list.reserve(map.size());
    for (const auto& [id, listener] : map) list.push_back(listener);
    return list;
  });
}
}  // namespace

void RunLoop::deliver_window_event(WindowId id, const WindowEvent& event) {
  const WindowRecord* record = windows_.find(id);
  if (!record) return;
  // Copies: the store is not borrowed while others run, so they may post
  // work that changes it.
  const std::string label = record->label;
  const std::shared_ptr<WindowListeners> listeners = record->listeners;
  deliver(run_event::Window{label, event});
  for (const WindowListener& listener : snapshot(*listeners)) listener(event);

  if (std::holds_alternative<window_event::Destroyed>(event)) {
    window_destroyed(id);
  } else if (const auto* theme = std::get_if<window_event::ThemeChanged>(&event)) {
    if (const WindowRecord* now = windows_.find(id)) {
      const std::vector<WebviewSlot> webviews = now->webviews;
      // A page that cannot take the colour scheme keeps its old one.
      for (const WebviewSlot& slot : webviews) (void)slot.webview->set_theme(theme->theme);
    }
  }
}

void RunLoop::request_close(WindowId id) {
  const WindowRecord* record = windows_.find(id);
  if (!record) return;
  const std::string label = record->label;
  const std::shared_ptr<WindowListeners> listeners = record->listeners;
  const window_event::CloseRequested request;
  const WindowEvent event = request;
  for (const WindowListener& listener : snapshot(*listeners)) listener(event);
  deliver(run_event::Window{label, event});
  if (request.hold_back.take()) return;
  release_native(id);
}

void RunLoop::release_native(WindowId id) {
  // The record stays until the window reports its destruction.
  if (WindowRecord* record = windows_.find(id)) record->native.reset();
}

void RunLoop::window_destroyed(WindowId id) {
  if (!windows_.find(id)) return;
  windows_.remove(id);
  if (windows_.empty()) exit_requested(std::nullopt);
}

void RunLoop::exit_requested(std::optional<std::int32_t> code) {
  const run_event::ExitRequested request{code, {}};
  deliver(request);
  // Once decided, an exit stays decided: events handled before the loop
  // looks again must not turn it back into waiting, or lose its code.
  if (!request.prevent_exit.take()) control_flow_ = ControlFlow::exit_with(code.value_or(0));
}

void RunLoop::finish() {
  if (finished_) return;
  finished_ = true;
  deliver(run_event::Exit{});
}

}  // namespace quilmar::shell
