// The run loop's native backend on Windows: the DPI awareness of the
// process, the hidden "Shell Thread Event Target" window that wakes the
// loop and runs closures, the timer thread, the message pump, and the
// windows of class "Shell Window" with their window procedure. The window
// rules themselves are the pure functions of shell/window_model.h; this
// file gathers their inputs from Windows and carries out their results.
//
// Threads: main thread only, except wake() and run_on_main_thread(), which
// any thread may call.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "browser/chromium/main_thread_port.h"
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
inline constexpr std::string_view kPostFailedText = "failed to post to the run loop";
inline constexpr std::string_view kCreateWindowFailedText = "CreateWindowExW";
inline constexpr std::string_view kWindowStateLostText =
    "the window lost its state while it was created";

// `icon` is the manifest's default window icon: every window's small icon.
[[nodiscard]] std::shared_ptr<NativeBackend> make_win32_backend(std::optional<Icon> icon);

// The backend of make_win32_backend as the browser engine's way onto the
// main thread: posting is run_on_main_thread, timers are WM_TIMER of the
// hidden window (dropped when the loop ends), and sockets are watched with
// the message pump (shell/win32/socket_watch.h; the engine's pipe has a
// reader thread of its own that posts).
[[nodiscard]] browser::chromium::MainThreadPort& main_thread_port(NativeBackend& backend);

// The user's session ending, as the system tells it (WM_QUERYENDSESSION,
// then WM_ENDSESSION): it may end, it goes on after all, or it ends. kEnds
// is told before the run loop's own end of session, inside the message:
// the system may end the process as soon as it returns.
enum class SessionChange { kMayEnd, kGoesOn, kEnds };
void set_session_listener(NativeBackend& backend, std::function<void(SessionChange)> listener);

}  // namespace quilmar::shell::win32
