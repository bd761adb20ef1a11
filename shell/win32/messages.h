// The registered window messages of the run loop and its windows. Other
// programs see these names; each is registered (RegisterWindowMessageA)
// once, on first use.
//
// Threads: any thread.
#pragma once

#include <windows.h>

#include <string_view>

namespace quilmar::shell::win32 {

enum class Message {
  kWakeup,              // hidden window: drain the main thread's queue
  kExec,                // hidden window: registered, ignored (wParam is not ours to call)
  kDestroy,             // a window: its last owner let go; destroy it
  kWaitUntil,           // timer thread: wake the loop at the deadline in lParam
  kCancelWaitUntil,     // timer thread: drop the pending deadline
  kSendWaitThreadId,    // main thread: the timer thread's id, in wParam
  kProcessNewEvents,    // hidden window: the timer thread's deadline passed; run due timers
  kSetRetainMaximized,  // a window: wParam non-zero keeps the maximized flag on size
  kChangeTheme,         // a window: work its theme out again
  kTaskbarCreated,      // a window: the taskbar restarted
};

[[nodiscard]] std::string_view message_name(Message message);
[[nodiscard]] UINT message_id(Message message);

}  // namespace quilmar::shell::win32
