// The run loop: it owns the main thread from start-up until the process
// ends. It hands out window and web-view ids, turns native window
// notifications into window events for the windows of its store
// (shell/window_store.h), lets other threads hand it work through one
// queue, and decides after every event whether to wait or to exit with a
// code.
//
// Threads: RunLoop is main-thread only. RunLoopContext and EventLoopProxy
// may be used from any thread; work for windows and web views reaches the
// main thread only through EventLoopProxy.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/error.h"
#include "shell/backend.h"
#include "shell/types.h"
#include "shell/webview.h"
#include "shell/window_event.h"
#include "shell/window_store.h"

namespace quilmar::shell {

class RunLoop;

inline constexpr std::string_view kSendFailedText = "failed to send message to the webview";
inline constexpr std::string_view kOffMainThreadText =
    "Initializing the event loop outside of the main thread is a significant cross-platform "
    "compatibility hazard. If you really need to build it on another thread, set the run "
    "loop's `any_thread` option.";
inline constexpr std::string_view kHandlerInstalledTwiceText =
    "the run loop's event handler was installed twice";

// Work for the main thread, carried by the user-event queue.
namespace work {
struct NewWindow {  // not CreateWindow: <windows.h> defines that name as a macro
  std::function<void(RunLoop&)> create;
};
struct ShowWindow {
  WindowId window = 0;
};
struct HideWindow {
  WindowId window = 0;
};
struct CloseWindow {  // with a close request that listeners may hold back
  WindowId window = 0;
};
struct DestroyWindow {  // at once, no close request
  WindowId window = 0;
};
struct WebviewFocus {  // the engine's focus notification for a window
  WindowId window = 0;
  bool focused = false;
};
struct WebviewDrag {  // files dragged over a web view, from its drop targets
  std::string label;
  DragEvent event;
};
struct RequestExit {
  std::int32_t code = 0;
};
struct Closure {  // anything else to run on the main thread
  std::function<void()> run;
};
struct AppUserEvent {  // the application's own events (menu notifications)
  std::string name;
};
}  // namespace work
using WorkItem =
    std::variant<work::NewWindow, work::ShowWindow, work::HideWindow, work::CloseWindow,
                 work::DestroyWindow, work::WebviewFocus, work::WebviewDrag, work::RequestExit,
                 work::Closure, work::AppUserEvent>;

// Application events, handed to the application's handler.
namespace run_event {
struct Ready {};
struct Exit {};
struct ExitRequested {
  std::optional<std::int32_t> code;  // absent when the last window went away
  OneShotSignal prevent_exit;
};
struct Window {
  std::string label;
  WindowEvent event;
};
struct Webview {
  std::string label;
  DragEvent event;
};
struct User {
  std::string name;
};
}  // namespace run_event
using RunEvent = std::variant<run_event::Ready, run_event::Exit, run_event::ExitRequested,
                              run_event::Window, run_event::Webview, run_event::User>;

// After every event: wait for the next one, or leave with a code.
struct ControlFlow {
  bool exit = false;
  std::int32_t code = 0;

  static ControlFlow wait() { return {}; }
  static ControlFlow exit_with(std::int32_t code) { return {true, code}; }
  friend bool operator==(const ControlFlow&, const ControlFlow&) = default;
};

// State every handle to the loop shares.
class RunLoopContext {
 public:
  explicit RunLoopContext(std::shared_ptr<NativeBackend> backend);

  [[nodiscard]] std::thread::id main_thread() const { return main_thread_.load(); }
  void set_main_thread(std::thread::id id) { main_thread_.store(id); }

  [[nodiscard]] WindowId next_window_id() { return next_window_id_.fetch_add(1); }
  [[nodiscard]] WebviewId next_webview_id() { return next_webview_id_.fetch_add(1); }

  [[nodiscard]] bool runtime_present() const { return runtime_present_.load(); }
  void set_runtime_present(bool present) { runtime_present_.store(present); }

  // Appends, then wakes the loop. If the wake-up cannot be posted (the loop
  // has ended) the item is taken back and dropped, and the caller gets
  // kSendFailedText.
  base::Status send(WorkItem item);
  // Everything queued so far, in order.
  [[nodiscard]] std::deque<WorkItem> drain();

  // Set while the loop runs; read and called on the main thread only.
  std::function<void(WorkItem)> run_now;

  [[nodiscard]] NativeBackend& backend() const { return *backend_; }

 private:
  std::shared_ptr<NativeBackend> backend_;
  std::atomic<std::thread::id> main_thread_;
  std::atomic<std::uint32_t> next_window_id_{0};
  std::atomic<std::uint32_t> next_webview_id_{0};
  std::atomic<bool> runtime_present_{false};
  std::mutex queue_mutex_;
  // Each item with the ticket its sender can take it back by.
  std::deque<std::pair<std::uint64_t, WorkItem>> queue_;
  std::uint64_t next_ticket_ = 0;
};

// A handle to the loop for any thread.
class EventLoopProxy {
 public:
  explicit EventLoopProxy(std::shared_ptr<RunLoopContext> context) : context_(std::move(context)) {}

  // On the main thread, while the loop runs, the item is carried out before
  // post returns; elsewhere it is queued as by send().
  base::Status post(WorkItem item) const;
  // Always through the queue: the item is carried out on a later turn.
  base::Status send(WorkItem item) const { return context_->send(std::move(item)); }
  base::Status run_on_main_thread(std::function<void()> closure) const {
    return post(work::Closure{std::move(closure)});
  }
  base::Status request_exit(std::int32_t code) const { return post(work::RequestExit{code}); }

 private:
  std::shared_ptr<RunLoopContext> context_;
};

// The thread id recorded by a start-up initialiser, before the entry point.
[[nodiscard]] std::thread::id process_main_thread();

struct RunLoopOptions {
  bool any_thread = false;
};

class RunLoop final : public LoopHost {
 public:
  using Handler = std::function<void(RunLoop&, RunEvent)>;

  // Stops the process with kOffMainThreadText when called off the process's
  // main thread, unless options allow any thread. Fails when the backend
  // cannot start.
  static base::Result<std::unique_ptr<RunLoop>> build(std::shared_ptr<NativeBackend> backend,
                                                      RunLoopOptions options = {});
  ~RunLoop() override;

  // Runs until the control flow says exit (and no event is being handled),
  // a quit message, or the session ends; delivers Exit once and returns the
  // exit code. A failure raised inside a handler leaves through here after
  // the loop has been reset.
  std::int32_t run(Handler handler);

  [[nodiscard]] EventLoopProxy proxy() const { return EventLoopProxy(context_); }
  [[nodiscard]] const std::shared_ptr<RunLoopContext>& context() const { return context_; }
  [[nodiscard]] NativeBackend& backend() const { return context_->backend(); }
  [[nodiscard]] ControlFlow control_flow() const { return control_flow_; }

  [[nodiscard]] WindowStore& windows() { return windows_; }
  [[nodiscard]] const WindowStore& windows() const { return windows_; }

  // Creates the native window and records it in the store under `id`.
  base::Status create_window(WindowId id, const WindowConfig& config);

  // Window operations, carried out at once.
  void show(WindowId id);
  void hide(WindowId id);

  // Drag events from a web view (the engine calls this on the main thread).
  void deliver_webview_event(std::string label, DragEvent event);

  // LoopHost
  void on_wake() override;
  void on_window_event(NativeWindow native, const NativeWindowEvent& event) override;
  void on_end_session() override;

 private:
  explicit RunLoop(std::shared_ptr<RunLoopContext> context);

  // A web view that fills its window follows the window's size, moves and
  // focus, before the window's own event is delivered.
  void follow_window(const WindowRecord& record, NativeWindow native,
                     const NativeWindowEvent& event);
  // Runs a host entry; a failure is kept until pump() returns.
  template <typename F>
  void guarded_entry(F&& f);
  void deliver(RunEvent event);
  void handle_item(WorkItem item);
  void deliver_window_event(WindowId id, const WindowEvent& event);
  void request_close(WindowId id);
  void release_native(WindowId id);
  void window_destroyed(WindowId id);
  void exit_requested(std::optional<std::int32_t> code);
  void finish();

  std::shared_ptr<RunLoopContext> context_;
  Handler handler_;
  WindowStore windows_;
  ControlFlow control_flow_;
  bool finished_ = false;
  bool session_ended_ = false;
  std::exception_ptr pending_failure_;
};

}  // namespace quilmar::shell
