// The work items of the main thread's one queue (shell/main_thread.h):
// what the run loop carries out for other threads and for itself, and any
// closure (every task posted through the main-thread facility is one).
//
// Threads: plain values; any thread may make and send them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "shell/types.h"
#include "shell/window_event.h"

namespace quilmar::shell {

class RunLoop;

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

}  // namespace quilmar::shell
