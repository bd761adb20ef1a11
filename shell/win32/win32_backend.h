// The run loop's native backend on Windows: the DPI awareness of the
// process, the hidden "Shell Thread Event Target" window that wakes the
// loop, the timer thread that wakes it at the earliest timer's deadline,
// sockets watched with the message pump (shell/win32/socket_watch.h), the
// message pump, and the windows of class "Shell Window" with their window
// procedure. The window rules themselves are the pure functions of
// shell/window_model.h; this file gathers their inputs from Windows and
// carries out their results.
//
// Threads: main thread only, except wake(), which any thread may call.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "shell/backend.h"
#include "src/manifest.h"

namespace quilmar::shell::win32 {

inline constexpr wchar_t kWindowClassName[] = L"Shell Window";
inline constexpr wchar_t kEventTargetClassName[] = L"Shell Thread Event Target";
inline constexpr std::string_view kTimerHandshakeText =
    "the timer thread did not announce itself with Shell::SendWaitThreadId";
inline constexpr std::string_view kOleInitializeFailedText = "OleInitialize failed! Result was: ";
inline constexpr std::string_view kRegisterDragDropFailedText =
    "failed to register the window as a drop target";
inline constexpr std::string_view kLoopEndedText = "the run loop has ended";
inline constexpr std::string_view kHiddenWindowFailedText =
    "failed to create the hidden message window";
inline constexpr std::string_view kTimerThreadFailedText = "failed to start the timer thread";
inline constexpr std::string_view kWakeFailedText = "failed to wake the run loop";
inline constexpr std::string_view kCreateWindowFailedText = "CreateWindowExW";
inline constexpr std::string_view kWindowStateLostText =
    "the window lost its state while it was created";

// The user's session ending, as the system tells it (WM_QUERYENDSESSION,
// then WM_ENDSESSION): it may end, it goes on after all, or it ends. kEnds
// is told before the run loop's own end of session, inside the message:
// the system may end the process as soon as it returns.
enum class SessionChange { kMayEnd, kGoesOn, kEnds };
using SessionListener = std::function<void(SessionChange)>;

// `icon` is the manifest's default window icon: every window's small icon.
// `session` hears the session's end (main thread).
[[nodiscard]] std::shared_ptr<NativeBackend> make_win32_backend(std::optional<Icon> icon,
                                                                SessionListener session = {});

}  // namespace quilmar::shell::win32
