// The run loop: it owns the main thread from start-up until the process
// ends. It hands out window and web-view ids, turns native window
// notifications into window events for the windows of its store
// (shell/window_store.h), drains the main thread's one queue
// (shell/main_thread.h), carries out the waits of those who must wait
// while the loop goes on, and decides after every event whether to wait or
// to exit with a code.
//
// Threads: RunLoop is main-thread only. RunLoopContext and EventLoopProxy
// may be used from any thread; work for windows and web views reaches the
// main thread only through the one queue (EventLoopProxy, MainThreadLoop).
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
#include "base/main_thread.h"
#include "shell/backend.h"
#include "shell/main_thread.h"
#include "shell/types.h"
#include "shell/webview.h"
#include "shell/window_event.h"
#include "shell/window_store.h"
#include "shell/work.h"

namespace quilmar::shell {

inline constexpr std::string_view kOffMainThreadText =
    "Initializing the event loop outside of the main thread is a significant cross-platform "
    "compatibility hazard. If you really need to build it on another thread, set the run "
    "loop's `any_thread` option.";
inline constexpr std::string_view kHandlerInstalledTwiceText =
    "the run loop's event handler was installed twice";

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
  explicit RunLoopContext(std::shared_ptr<MainThreadLoop> main_thread);

  [[nodiscard]] std::thread::id main_thread_id() const { return main_thread_id_.load(); }
  void set_main_thread_id(std::thread::id id) { main_thread_id_.store(id); }

  [[nodiscard]] WindowId next_window_id() { return next_window_id_.fetch_add(1); }
  [[nodiscard]] WebviewId next_webview_id() { return next_webview_id_.fetch_add(1); }

  [[nodiscard]] bool runtime_present() const { return runtime_present_.load(); }
  void set_runtime_present(bool present) { runtime_present_.store(present); }

  // Through the one queue (MainThreadLoop::send).
  base::Status send(WorkItem item) { return main_thread_->send(std::move(item)); }

  // Set while the loop runs; read and called on the main thread only.
  std::function<void(WorkItem)> run_now;

  [[nodiscard]] MainThreadLoop& main_thread() const { return *main_thread_; }
  [[nodiscard]] NativeBackend& backend() const { return main_thread_->backend(); }

 private:
  std::shared_ptr<MainThreadLoop> main_thread_;
  std::atomic<std::thread::id> main_thread_id_;
  std::atomic<std::uint32_t> next_window_id_{0};
  std::atomic<std::uint32_t> next_webview_id_{0};
  std::atomic<bool> runtime_present_{false};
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

class RunLoop final : public LoopHost, public MainThreadLoop::Runner {
 public:
  using Handler = std::function<void(RunLoop&, RunEvent)>;

  // Stops the process with kOffMainThreadText when called off the process's
  // main thread, unless options allow any thread. Fails when the backend
  // cannot start.
  static base::Result<std::unique_ptr<RunLoop>> build(std::shared_ptr<MainThreadLoop> main_thread,
                                                      RunLoopOptions options = {});
  ~RunLoop() override;

  // Runs until the control flow says exit (and no event is being handled),
  // a quit message, or the session ends; delivers Exit once and returns the
  // exit code. A failure raised inside a handler leaves through here after
  // the loop has been reset.
  std::int32_t run(Handler handler);

  // The run is over or about to be: an exit was decided, a quit message or
  // the session's end arrived, or a handler failed. Waits end at once from
  // then on, and what was being built for the run (a web view that was
  // still starting) is given up without a failure of its own.
  [[nodiscard]] bool ending() const;

  // MainThreadLoop::Runner: turns of this loop, nested in whatever called
  // it, until `done()` holds, `deadline` passes or the run is ending. What
  // runs meanwhile: window events (those of a window whose web view is not
  // attached yet included), the queue (bridge answers, engine tasks, work
  // items), watches and timers. A work item that makes a window waits until
  // the outermost wait has ended: the web view being made holds the profile
  // table.
  base::WaitEnd run_until(const std::function<bool()>& done,
                          MainThreadLoop::Clock::time_point deadline) override;

  // The web view of window `id` has been attached. The loop went on while
  // it was made (its creation waits for the browser), so a theme change of
  // the window meanwhile reached no web view: it takes the window's theme
  // now if that is not `made_with`. (Its size the creation's last step
  // takes from the window; the focus the window had meanwhile the embedder
  // hands on when it takes the browser's window in.)
  void catch_up(WindowId id, Theme made_with);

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
  void follow_window(const std::vector<WebviewSlot>& webviews, NativeWindow native,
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
  // A quit message was taken by a nested wait: the run ends when the
  // outermost turn sees it.
  bool quit_seen_ = false;
  // How many waits are running, one inside the other.
  int wait_depth_ = 0;
  // Work items that make windows, met inside a wait.
  std::vector<WorkItem> held_back_;
  std::exception_ptr pending_failure_;
};

}  // namespace quilmar::shell
