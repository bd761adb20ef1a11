// The seam between the portable run loop and a windowing system. The Win32
// shell (a message loop with a hidden message window, registered messages
// and a timer thread) and the X11 shell (a poll over the X connection, a
// wake-up descriptor and every watched descriptor) each implement
// NativeBackend; the run loop implements LoopHost and is called back from
// inside pump(). The main thread's one facility (shell/main_thread.h) is
// built over a backend: its queue wakes the loop with wake(), its watches
// and timers are the backend's own.
//
// Threads: NativeBackend is main-thread only, except wake(), which any
// thread may call. LoopHost is called on the main thread only, from inside
// pump() or create_window().
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/main_thread.h"
#include "shell/types.h"
#include "shell/window_event.h"
#include "src/manifest.h"

namespace quilmar::shell {

// What a native window reports, before translation into window events.
namespace native_event {
struct Resized {  // the size is read again when translated
  bool minimized = false;
};
struct Moved {
  PhysicalPosition position;
};
struct CloseRequested {};  // close button, Alt+F4, system menu, taskbar
struct Destroyed {};
struct Focused {  // the native window's own keyboard focus
  bool focused = false;
};
struct ScaleFactorChanged {
  double scale_factor = 1;
  PhysicalSize new_client_size;
};
struct ThemeChanged {
  Theme theme = Theme::kLight;
};
struct RedrawRequested {};
// Files dragged over a window that is itself the drop target (X11's XDND);
// positions relative to the web view that fills it.
struct Dragged {
  DragEvent event;
};
struct Other {};  // input, the window's own file-drop notifications, …
}  // namespace native_event
using NativeWindowEvent =
    std::variant<native_event::Resized, native_event::Moved, native_event::CloseRequested,
                 native_event::Destroyed, native_event::Focused, native_event::ScaleFactorChanged,
                 native_event::ThemeChanged, native_event::RedrawRequested, native_event::Dragged,
                 native_event::Other>;

class LoopHost {
 public:
  virtual ~LoopHost() = default;
  // The wake-up arrived: drain the main thread's queue.
  virtual void on_wake() = 0;
  // A window reported something; windows the loop does not know yet (events
  // sent while the window is being created) are dropped by the loop.
  virtual void on_window_event(NativeWindow window, const NativeWindowEvent& event) = 0;
  // The user logs off or the system shuts down: exit now, with status 0.
  virtual void on_end_session() = 0;
};

struct MonitorInfo {
  MonitorHandle handle = 0;
  Rect rect;
  double scale_factor = 1;
};

enum class PumpResult {
  kContinue,  // one message (or batch) was handled
  kQuit,      // WM_QUIT, or the display went away: leave with status 0
};

class NativeBackend {
 public:
  virtual ~NativeBackend() = default;

  // Builds the native loop: DPI awareness, the hidden message window or
  // wake-up descriptor, the timer thread. Called once, before any other call.
  virtual base::Status start(LoopHost& host) = 0;
  // Blocks until the next native message (a watched descriptor, a due
  // timer) and dispatches it, calling the host for what it means. It may be
  // called again from inside what it dispatches (a nested wait).
  virtual PumpResult pump() = 0;
  // The loop has ended: from now on wake() fails and timers are dropped.
  virtual void shutdown() = 0;

  // Any thread. Makes pump() call LoopHost::on_wake soon. Fails once the
  // loop has ended.
  virtual base::Status wake() = 0;

  // The window system's watches and timers, as base::MainThread describes
  // them: descriptors (sockets on Windows) watched with the window system's
  // own events, and timers that set how long pump() may block.
  virtual base::Status watch(base::Descriptor fd, base::Interest interest,
                             std::function<void(base::Interest)> on_ready) = 0;
  virtual void unwatch(base::Descriptor fd) = 0;
  virtual void schedule(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  // Creates the window, hidden unless the definition is visible, and returns
  // its identity once creation has finished.
  virtual base::Result<NativeWindow> create_window(const WindowConfig& config) = 0;
  virtual void show(NativeWindow window) = 0;
  virtual void hide(NativeWindow window) = 0;
  // The last owner let go: destroy the window soon (the Destroyed event
  // follows from pump()). A failure leaves the window in place.
  virtual void release(NativeWindow window) = 0;
  virtual void request_redraw(NativeWindow window) = 0;
  [[nodiscard]] virtual PhysicalSize client_size(NativeWindow window) = 0;
  [[nodiscard]] virtual double scale_factor(NativeWindow window) = 0;
  // The window's current colour theme (its own preference, else the
  // desktop's).
  [[nodiscard]] virtual Theme theme(NativeWindow window) = 0;

  [[nodiscard]] virtual std::vector<MonitorInfo> monitors() = 0;
  [[nodiscard]] virtual std::optional<MonitorInfo> primary_monitor() = 0;
};

}  // namespace quilmar::shell
