/*
 * Implements the Windows NativeBackend: it owns the program's top-level windows, a hidden
 * event-target window and a timer thread. start creates the hidden window, stores this backend in
 * its user data, starts the timer thread and blocks for its thread-id handshake; pump then
 * dispatches one message at a time and rethrows any exception that guard_callback caught in a
 * window procedure. Timers sit in a deadline-ordered multimap on the main thread, while the timer
 * thread only sleeps until the earliest deadline and posts to the hidden window, whose procedure
 * runs the due tasks. A window's WindowState is made in WM_NCCREATE, reached through GWLP_USERDATA
 * and erased in WM_NCDESTROY; flag changes go through set_flags.
 */
#include "shell/win32/win32_backend.h"

#include <windows.h>

#include <dwmapi.h>
#include <ole2.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "base/overloaded.h"
#include "base/win32/callback_guard.h"
#include "base/win32/fixed_drop_target.h"
#include "base/win32/text.h"
#include "shell/win32/dpi.h"
#include "shell/win32/messages.h"
#include "shell/win32/socket_watch.h"
#include "shell/win32/theme.h"
#include "shell/window_model.h"

namespace quilmar::shell::win32 {

namespace {

using base::win32::guard_callback;
using base::win32::take_callback_failure;
using Closure = std::function<void()>;

// Never activated, transparent to input, layered and kept off the taskbar: the hidden window
// exists to receive posted messages.
constexpr DWORD kEventTargetExStyle =
    WS_EX_NOACTIVATE | WS_EX_TRANSPARENT | WS_EX_LAYERED | WS_EX_TOOLWINDOW;
constexpr DWORD kExcludeFromCapture = 0x00000011;  // WDA_EXCLUDEFROMCAPTURE
// How long the destructor waits for the timer thread after posting WM_QUIT before it closes the
// handle regardless.
constexpr DWORD kTimerStopWait = 5000;             // milliseconds

// NativeWindow and MonitorHandle carry a handle's bits as an integer; the round trip through
// uintptr_t leaves the value unchanged.
HWND to_hwnd(NativeWindow window) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}
NativeWindow to_native(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }
MonitorHandle to_handle(HMONITOR monitor) { return reinterpret_cast<std::uintptr_t>(monitor); }
Rect to_rect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// The default argument reads GetLastError at the call site, so call this straight after the
// failing API, before another call can overwrite the code.
base::Error system_error(std::string_view what, DWORD code = GetLastError()) {
  return base::Error(base::win32::system_error_text(code)).wrap(what);
}

// The manifest's icon as Windows takes it: 32-bit colour (blue, green, red,
// alpha) and a monochrome mask, transparent where the alpha is 0.
HICON make_icon(const Icon& icon) {
  const std::size_t width = icon.width;
  const std::size_t height = icon.height;
  // Null unless rgba holds exactly four bytes per pixel; a 16 by 16 icon needs 1024 bytes.
  if (width == 0 || height == 0 || icon.rgba.size() != width * height * 4) return nullptr;
  std::vector<std::uint8_t> bgra = icon.rgba;
  // RGBA to BGRA by swapping bytes 0 and 2 of each pixel; alpha stays at byte 3.
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  // One bit per pixel, rounded up to whole 16-bit words: width 20 gives (20 + 15) / 16 * 2 = 4
  // bytes per row, width 16 gives 2.
  const std::size_t stride = (width + 15) / 16 * 2;  // mask rows are WORD-aligned
  std::vector<std::uint8_t> mask(stride * height, 0);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      // Tested on the untouched rgba; bits run from the high bit down, so x = 9 sets 0x40 in byte
      // 1 of its row.
      if (icon.rgba[(y * width + x) * 4 + 3] == 0) {
        mask[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
      }
    }
  }
  // The resulting icon belongs to the caller; WindowState's destructor destroys the one kept as
  // small_icon.
  return CreateIcon(GetModuleHandleW(nullptr), static_cast<int>(width), static_cast<int>(height), 1,
                    32, mask.data(), bgra.data());
}

// Best effort: a failed CoCreateInstance or HrInit leaves the button in place. on_create calls it
// after on_nccreate has run OleInitialize on this thread.
void remove_taskbar_button(HWND window) {
  ITaskbarList* taskbar = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&taskbar)))) {
    return;
  }
  // Release runs whether HrInit succeeded or not, balancing the reference CoCreateInstance
  // returned.
  if (SUCCEEDED(taskbar->HrInit())) taskbar->DeleteTab(window);
  taskbar->Release();
}

// Allocated by start and handed to the timer thread, which copies and deletes it.
struct TimerStart {
  DWORD main_thread = 0;
  HWND event_target = nullptr;
};

// Idle unless the loop has a timer ("Shell::WaitUntil", lParam the
// GetTickCount64 value of the earliest deadline; "Shell::CancelWaitUntil"
// when none is left): blocked in GetMessageW meanwhile, otherwise asleep in
// MsgWaitForMultipleObjectsEx until the deadline passes, when it wakes the
// loop with "Shell::ProcessNewEvents".
DWORD WINAPI timer_thread(void* raw) {
  // Copied before the delete: start released ownership to this thread once CreateThread succeeded.
  const TimerStart start = *static_cast<TimerStart*>(raw);
  delete static_cast<TimerStart*>(raw);
  MSG message{};
  // A queue of its own before anyone is told where to post.
  PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  // wParam carries this thread's id; start's GetMessageW waits for exactly this message before
  // timer_id_ is set.
  PostThreadMessageW(start.main_thread, message_id(Message::kSendWaitThreadId),
                     GetCurrentThreadId(), 0);
  // Touched only by this thread. A later WaitUntil replaces the deadline rather than adding one,
  // since the backend always posts the earliest.
  bool waiting = false;
  ULONGLONG deadline = 0;
  auto take = [&](const MSG& m) {
    if (m.message == message_id(Message::kWaitUntil)) {
      waiting = true;
      deadline = static_cast<ULONGLONG>(m.lParam);
    } else if (m.message == message_id(Message::kCancelWaitUntil)) {
      waiting = false;
    }
  };
  while (true) {
    if (!waiting) {
      // 0 means WM_QUIT and -1 an error; either ends the thread, which the destructor waits for.
      if (GetMessageW(&message, nullptr, 0, 0) <= 0) return 0;
      take(message);
      continue;
    }
    const ULONGLONG now = GetTickCount64();
    // A deadline already passed, such as one armed with 0 ms left, posts at once; waiting drops so
    // that each deadline posts only once.
    if (now >= deadline) {
      waiting = false;
      PostMessageW(start.event_target, message_id(Message::kProcessNewEvents), 0, 0);
      continue;
    }
    // Clamped below INFINITE, so a very distant deadline is a long finite wait and never an
    // endless one.
    const ULONGLONG wait = std::min<ULONGLONG>(deadline - now, INFINITE - 1);
    // Returns on timeout or on a new message; MWMO_INPUTAVAILABLE also returns when a message
    // already sits in the queue.
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(wait), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    // Drains the queue in order, so the last WaitUntil or CancelWaitUntil wins; the loop then
    // reads the clock again.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return 0;
      take(message);
    }
  }
}

class Win32Backend;

// Passed as lpCreateParams and lives on create_window's stack, so pointers to it are valid only
// while CreateWindowExW runs.
struct CreationData {
  Win32Backend* backend = nullptr;
  const WindowConfig* config = nullptr;
  WindowFlags flags;
};

// What a window keeps between messages. Main thread only.
struct WindowState {
  WindowState() = default;
  // Not copyable: the destructor destroys small_icon, which a copy would destroy a second time.
  WindowState(const WindowState&) = delete;
  WindowState& operator=(const WindowState&) = delete;
  ~WindowState() {
    if (small_icon != nullptr) DestroyIcon(small_icon);
  }

  Win32Backend* backend = nullptr;
  HWND window = nullptr;
  const CreationData* creation = nullptr;  // during CreateWindowExW only
  // 96 DPI is scale 1; on_nccreate replaces both with the window's own values.
  std::uint32_t dpi = 96;
  double scale = 1;
  WindowFlags flags;
  SizeConstraints constraints;
  // Empty when the config names no theme; only then does WM_SETTINGCHANGE re-decide the theme.
  std::optional<Theme> preferred_theme;
  Theme theme = Theme::kLight;
  HICON small_icon = nullptr;
  bool has_focus = false;
  HCURSOR cursor = nullptr;
};

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK event_target_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

class Win32Backend final : public NativeBackend {
 public:
  Win32Backend(std::optional<Icon> icon, SessionListener session)
      : icon_(std::move(icon)), session_listener_(std::move(session)) {}
  Win32Backend(const Win32Backend&) = delete;
  Win32Backend& operator=(const Win32Backend&) = delete;

  ~Win32Backend() override {
    host_ = nullptr;  // nothing is reported to a loop that may be gone
    event_target_.store(nullptr);
    // Handles are copied first: DestroyWindow reaches WM_NCDESTROY, which erases the entry from
    // windows_.
    std::vector<HWND> left;
    for (const auto& [window, state] : windows_) left.push_back(window);
    for (HWND window : left) DestroyWindow(window);
    sockets_.reset();
    if (hidden_ != nullptr) DestroyWindow(hidden_);
    if (timer_ != nullptr) {
      // WM_QUIT ends either the thread's GetMessageW or its PeekMessageW drain; the wait is capped
      // at kTimerStopWait.
      PostThreadMessageW(timer_id_, WM_QUIT, 0, 0);
      WaitForSingleObject(timer_, kTimerStopWait);
      CloseHandle(timer_);
    }
  }

  base::Status start(LoopHost& host) override {
    host_ = &host;
    become_dpi_aware();

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW type{};
    type.cbSize = sizeof(type);
    type.lpfnWndProc = event_target_procedure;
    type.hInstance = instance;
    type.lpszClassName = kEventTargetClassName;
    // The result is not checked; a missing class shows up as CreateWindowExW failing below.
    RegisterClassExW(&type);
    // Created as a pop-up, so that no minimum size for captioned windows
    // gives it an extent.
    hidden_ = CreateWindowExW(kEventTargetExStyle, kEventTargetClassName, nullptr, WS_POPUP, 0, 0,
                              0, 0, nullptr, nullptr, instance, nullptr);
    if (hidden_ == nullptr) return system_error(kHiddenWindowFailedText);
    // event_target_procedure finds the backend through this pointer; messages arriving before it
    // is set go to DefWindowProcW.
    SetWindowLongPtrW(hidden_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Visible so that it receives WM_PAINT; unseen, being layered and
    // without size.
    SetWindowLongPtrW(hidden_, GWL_STYLE, static_cast<LONG_PTR>(WS_VISIBLE | WS_POPUP));
    // From here wake and schedule accept work.
    event_target_.store(hidden_);

    allow_dark_mode_for_app();

    const UINT handshake = message_id(Message::kSendWaitThreadId);
    DWORD id = 0;
    // The hidden window is where the thread posts when a deadline passes; the main thread's id is
    // where it sends the handshake.
    auto timer_start = std::make_unique<TimerStart>(TimerStart{GetCurrentThreadId(), hidden_});
    timer_ = CreateThread(nullptr, 0, timer_thread, timer_start.get(), 0, &id);
    if (timer_ == nullptr) return system_error(kTimerThreadFailedText);
    timer_start.release();  // the thread owns it now
    MSG message{};
    // The filter admits only the handshake, leaving other messages queued for pump; any failure
    // here ends the process.
    if (GetMessageW(&message, nullptr, handshake, handshake) <= 0 || message.message != handshake) {
      base::fail_process(kTimerHandshakeText);
    }
    // From here arm_timer_thread can post to the thread.
    timer_id_ = static_cast<DWORD>(message.wParam);
    return {};
  }

  PumpResult pump() override {
    MSG message{};
    // WM_QUIT (0) and an error (-1) both end the loop.
    if (GetMessageW(&message, nullptr, 0, 0) <= 0) return PumpResult::kQuit;
    // No accelerator table is offered the message: the program has no menus.
    TranslateMessage(&message);
    DispatchMessageW(&message);
    // guard_callback holds an exception thrown inside a window procedure; it is rethrown here, on
    // the pump's own stack, after DispatchMessageW returns.
    if (auto failure = take_callback_failure()) std::rethrow_exception(failure);
    return PumpResult::kContinue;
  }

  // Stops wake-ups and new timers, drops pending tasks and, with timers_ now empty, has the timer
  // thread cancel its wait.
  void shutdown() override {
    event_target_.store(nullptr);
    host_ = nullptr;
    timers_.clear();
    arm_timer_thread();
  }

  base::Status watch(base::Descriptor socket, base::Interest interest,
                     std::function<void(base::Interest)> on_ready) override {
    // Made on the first watch; a creation failure is returned, and the next watch tries again.
    if (!sockets_) {
      auto made = SocketWatch::create();
      if (!made.ok()) return made.error();
      sockets_ = std::move(*made);
    }
    return sockets_->watch(socket, interest, std::move(on_ready));
  }
  void unwatch(base::Descriptor socket) override {
    if (sockets_) sockets_->unwatch(socket);
  }
  void schedule(std::chrono::milliseconds delay, Closure task) override {
    // Tasks scheduled after shutdown or in the destructor are dropped.
    if (event_target_.load() == nullptr) return;  // the loop has ended
    const auto due = Clock::now() + delay;
    // Only a new earliest deadline needs a new WaitUntil. Equal deadlines keep insertion order in
    // the multimap, so they run first come, first served.
    const bool earliest = timers_.empty() || due < timers_.begin()->first;
    timers_.emplace(due, std::move(task));
    if (earliest) arm_timer_thread();
  }

  base::Status wake() override {
    HWND target = event_target_.load();
    // event_target_ is atomic, so this check and the post may come from another thread.
    if (target == nullptr) return base::Error(std::string(kLoopEndedText));
    if (!PostMessageW(target, message_id(Message::kWakeup), 0, 0)) {
      return system_error(kWakeFailedText);
    }
    return {};
  }

  base::Result<NativeWindow> create_window(const WindowConfig& config) override;

  void show(NativeWindow window) override {
    if (WindowState* state = find(to_hwnd(window))) {
      set_flags(*state, state->flags.with(WindowFlag::kVisible));
    }
  }
  void hide(NativeWindow window) override {
    if (WindowState* state = find(to_hwnd(window))) {
      set_flags(*state, state->flags.with(WindowFlag::kVisible, false));
    }
  }
  void release(NativeWindow window) override {
    // A failed post leaves the window in place.
    PostMessageW(to_hwnd(window), message_id(Message::kDestroy), 0, 0);
  }
  void request_redraw(NativeWindow window) override {
    // RDW_INTERNALPAINT queues a WM_PAINT without invalidating anything; it arrives as
    // RedrawRequested.
    RedrawWindow(to_hwnd(window), nullptr, nullptr, RDW_INTERNALPAINT);
  }
  PhysicalSize client_size(NativeWindow window) override { return client_size(to_hwnd(window)); }
  // Windows not in windows_, never made here or already destroyed, report scale 1 and kLight.
  double scale_factor(NativeWindow window) override {
    const WindowState* state = find(to_hwnd(window));
    return state != nullptr ? state->scale : 1.0;
  }
  Theme theme(NativeWindow window) override {
    const WindowState* state = find(to_hwnd(window));
    return state != nullptr ? state->theme : Theme::kLight;
  }

  std::vector<MonitorInfo> monitors() override {
    std::vector<MonitorInfo> list;
    // The lambda captures nothing and is called before EnumDisplayMonitors returns, so the
    // vector's address in LPARAM stays valid.
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, RECT* rect, LPARAM raw) -> BOOL {
          reinterpret_cast<std::vector<MonitorInfo>*>(raw)->push_back(
              {to_handle(monitor), to_rect(*rect), monitor_scale(monitor)});
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&list));
    return list;
  }
  std::optional<MonitorInfo> primary_monitor() override {
    // The point (0, 0) lies on the primary monitor.
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
    return MonitorInfo{to_handle(monitor), to_rect(info.rcMonitor), monitor_scale(monitor)};
  }

  // Window procedure entries.
  void on_nccreate(HWND window, const CreationData& creation);
  LRESULT on_message(WindowState& state, UINT message, WPARAM wparam, LPARAM lparam);
  bool on_event_target_message(UINT message, WPARAM wparam, LRESULT& result);

 private:
  WindowState* find(HWND window) {
    auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  static PhysicalSize client_size(HWND window) {
    RECT client{};
    // A minimized window has no client area to speak of.
    if (IsIconic(window) || !GetClientRect(window, &client)) return {};
    // A failed GetClientRect or a minimized window gives a zero size.
    return {static_cast<std::uint32_t>(client.right), static_cast<std::uint32_t>(client.bottom)};
  }
  void raise(HWND window, const NativeWindowEvent& event) {
    // Null after shutdown or in the destructor, when events are dropped.
    if (host_ != nullptr) host_->on_window_event(to_native(window), event);
  }
  void set_flags(WindowState& state, WindowFlags flags);
  void carry_out(HWND window, const NativeOp& op);
  void on_create(WindowState& state);
  void fill_min_max_info(const WindowState& state, MINMAXINFO& info);
  void on_dpi_changed(WindowState& state, std::uint32_t dpi, const RECT& suggested);
  void update_theme(WindowState& state, bool redraw);

  using Clock = std::chrono::steady_clock;

  // Tells the timer thread the earliest deadline, or that none is left.
  void arm_timer_thread();
  // "Shell::ProcessNewEvents": the timers that are due run.
  void run_due_timers();

  std::optional<Icon> icon_;
  LoopHost* host_ = nullptr;
  SessionListener session_listener_;
  HWND hidden_ = nullptr;
  std::atomic<HWND> event_target_{nullptr};  // null once the loop has ended
  HANDLE timer_ = nullptr;
  DWORD timer_id_ = 0;
  std::map<HWND, std::unique_ptr<WindowState>> windows_;
  // The loop's timers, by deadline.
  std::multimap<Clock::time_point, Closure> timers_;
  // The engine's sockets; made when the first is watched.
  std::unique_ptr<SocketWatch> sockets_;
};

void Win32Backend::arm_timer_thread() {
  // Before start has made the thread there is nobody to tell.
  if (timer_ == nullptr) return;
  if (timers_.empty()) {
    PostThreadMessageW(timer_id_, message_id(Message::kCancelWaitUntil), 0, 0);
    return;
  }
  // The timer thread counts in GetTickCount64's milliseconds; rounded up, so
  // that it never wakes the loop before the deadline.
  const auto left = std::max<std::chrono::milliseconds::rep>(
      0,
      std::chrono::ceil<std::chrono::milliseconds>(timers_.begin()->first - Clock::now()).count());
  // Turned into a GetTickCount64 deadline because the thread measures time with that clock, not
  // steady_clock.
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(left);
  PostThreadMessageW(timer_id_, message_id(Message::kWaitUntil), 0, static_cast<LPARAM>(deadline));
}

void Win32Backend::run_due_timers() {
  // Taken out first: a task may schedule more.
  std::vector<Closure> due;
  const auto now = Clock::now();
  // Takes each task due by now, in deadline order: with deadlines at now - 1 ms and now + 5 ms,
  // only the first is taken.
  while (!timers_.empty() && timers_.begin()->first <= now) {
    due.push_back(std::move(timers_.begin()->second));
    timers_.erase(timers_.begin());
  }
  // The next deadline before the tasks run: one of them may wait (the loop
  // runs nested inside it), and the timers left must still come meanwhile.
  // It also covers a wake-up the clocks' rounding made early.
  arm_timer_thread();
  for (Closure& task : due) {
    // Empty closures are skipped.
    if (task) task();
  }
}

base::Result<NativeWindow> Win32Backend::create_window(const WindowConfig& config) {
  CreationData creation{this, &config, initial_flags(config)};

  // Windows chooses the place; the size is for the primary monitor's scale.
  HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  // Only when both coordinates are given. They are logical and scaled by each monitor's factor: x
  // = 1000 on a scale 1.5 monitor spanning 0 to 1920 gives 1500 and picks that monitor. With no
  // match the position stays CW_USEDEFAULT and the monitor primary.
  if (config.x && config.y) {
    // A given position picks the monitor that holds it at that monitor's
    // own scale.
    for (const MonitorInfo& info : monitors()) {
      const double px = *config.x * info.scale_factor;
      const double py = *config.y * info.scale_factor;
      if (px >= info.rect.left && px < info.rect.right && py >= info.rect.top &&
          py < info.rect.bottom) {
        monitor = reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(info.handle));
        x = static_cast<int>(px);
        y = static_cast<int>(py);
        break;
      }
    }
  }
  const double scale = monitor_scale(monitor);
  // The initial client size is in physical pixels at the chosen monitor's scale.
  const SignedSize client =
      initial_client_size({config.width, config.height}, constraints_from(config), scale);
  const DWORD style = window_style(creation.flags);
  const DWORD ex_style = window_ex_style(creation.flags);
  // Grown by the frame only for decorated windows; others get the client size as their outer size.
  RECT outer{0, 0, client.width, client.height};
  if (creation.flags.has(WindowFlag::kDecorations))
    AdjustWindowRectEx(&outer, style, FALSE, ex_style);

  HINSTANCE instance = GetModuleHandleW(nullptr);
  // Windows may carry their own class name; each class still uses window_procedure.
  const std::wstring class_name = config.window_classname
                                      ? base::win32::utf8_to_utf16(*config.window_classname)
                                      : std::wstring(kWindowClassName);
  WNDCLASSEXW type{};
  type.cbSize = sizeof(type);  // 80 bytes
  type.style = CS_HREDRAW | CS_VREDRAW | CS_OWNDC;
  type.lpfnWndProc = window_procedure;
  type.hInstance = instance;
  type.lpszClassName = class_name.c_str();
  // Registered with every window; every registration but the first fails,
  // which is harmless.
  RegisterClassExW(&type);

  const std::wstring title = base::win32::utf8_to_utf16(config.title);
  // &creation reaches WM_NCCREATE as lpCreateParams; on_nccreate and on_create run inside this
  // call.
  HWND window = CreateWindowExW(ex_style, class_name.c_str(), title.c_str(), style, x, y,
                                outer.right - outer.left, outer.bottom - outer.top, nullptr,
                                nullptr, instance, &creation);
  // A failure inside a creation message is this call's failure.
  if (auto failure = take_callback_failure()) std::rethrow_exception(failure);
  if (window == nullptr) return system_error(kCreateWindowFailedText);
  WindowState* state = find(window);
  if (state == nullptr) return base::Error(std::string(kWindowStateLostText));
  // creation points into this stack frame; cleared so that a later WM_CREATE skips on_create.
  state->creation = nullptr;

  allow_dark_mode_for_window(window);
  if (config.fullscreen) {
    // Borderless, over the monitor the window is on.
    set_flags(*state, state->flags.with(WindowFlag::kBorderlessFullscreen));
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info)) {
      const RECT& r = info.rcMonitor;
      SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_FRAMECHANGED);
    }
    SetForegroundWindow(window);
  } else if (config.maximized) {
    set_flags(*state, state->flags.with(WindowFlag::kMaximized));
  }
  // Asked not to take focus at creation only; later activation is normal.
  if (!config.focus) state->flags.set(WindowFlag::kDontFocus, false);
  return to_native(window);
}

void Win32Backend::on_nccreate(HWND window, const CreationData& creation) {
  const WindowConfig& config = *creation.config;
  // Touch input is registered only when a digitizer reports ready.
  if ((GetSystemMetrics(SM_DIGITIZER) & NID_READY) != 0) RegisterTouchWindow(window, TWF_WANTPALM);

  auto owned = std::make_unique<WindowState>();
  WindowState& state = *owned;
  state.backend = this;
  state.window = window;
  state.creation = &creation;
  state.dpi = window_dpi(window);
  state.scale = scale_for_dpi(state.dpi);
  state.preferred_theme = config.theme;
  state.theme = window_theme(state.preferred_theme);
  // Theme decided and applied before the window is shown, without forcing a caption repaint.
  apply_theme(window, state.theme, /*redraw=*/false);
  state.constraints = constraints_from(config);
  if (icon_) state.small_icon = make_icon(*icon_);
  state.cursor = LoadCursorW(nullptr, IDC_ARROW);
  // The state goes into windows_ before GWLP_USERDATA points at it, so from the next message on it
  // can be found both ways.
  windows_.insert_or_assign(window, std::move(owned));
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));

  // The old flags are the default WindowFlags, so the initial flags are applied as a difference
  // from that set.
  set_flags(state, creation.flags);
  enable_non_client_dpi_scaling(window);

  // OleInitialize is counted per thread: S_FALSE on later windows passes, and only these two codes
  // end the process.
  const HRESULT ole = OleInitialize(nullptr);
  if (ole == RPC_E_CHANGED_MODE) {
    base::fail_process(std::string(kOleInitializeFailedText) + "RPC_E_CHANGED_MODE");
  }
  if (ole == OLE_E_WRONGCOMPOBJ) {
    base::fail_process(std::string(kOleInitializeFailedText) + "OLE_E_WRONGCOMPOBJ");
  }
  // The shell window is an OLE drop target of its own, as the framework
  // makes every window; its drops become no application events, because
  // files reach the page's web view through the browser's own windows.
  auto* target = new base::win32::FixedDropTarget(DROPEFFECT_NONE);
  const HRESULT registered = RegisterDragDrop(window, target);
  target->Release();  // the registration holds its own reference
  if (FAILED(registered)) {
    base::fail_process(std::string(kRegisterDragDropFailedText) + ": " +
                       base::win32::system_error_text(static_cast<DWORD>(registered)));
  }
}

void Win32Backend::on_create(WindowState& state) {
  const WindowConfig& config = *state.creation->config;
  HWND window = state.window;
  if (config.transparent && !config.no_redirection_bitmap) {
    // Blur behind an empty region: the window's own alpha shows through.
    HRGN empty = CreateRectRgn(0, 0, -1, -1);
    DWM_BLURBEHIND blur{};
    blur.dwFlags = DWM_BB_ENABLE | DWM_BB_BLURREGION;
    blur.fEnable = TRUE;
    blur.hRgnBlur = empty;
    (void)DwmEnableBlurBehindWindow(window, &blur);
    DeleteObject(empty);
  }
  // Reads the flags set_flags stored in on_nccreate.
  if (!state.flags.has(WindowFlag::kOnTaskbar)) remove_taskbar_button(window);
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(state.small_icon));
  // No taskbar icon of its own: Windows takes the executable's.
  SendMessageW(window, WM_SETICON, ICON_BIG, 0);
  if (config.content_protected) SetWindowDisplayAffinity(window, kExcludeFromCapture);
  // Visibility and closability come last, after the icons and display affinity are set.
  set_flags(state, state.flags.with(WindowFlag::kVisible, config.visible));
  set_flags(state, state.flags.with(WindowFlag::kClosable, config.closable));
}

void Win32Backend::set_flags(WindowState& state, WindowFlags flags) {
  const WindowFlags old = state.flags;
  // Stored first: the steps send messages whose handlers read the flags.
  state.flags = flags;
  const HWND window = state.window;
  for (const NativeOp& op : apply_difference(old, flags)) carry_out(window, op);
}

void Win32Backend::carry_out(HWND window, const NativeOp& native_op) {
  // Z-order only: no move, size or activation, and SWP_ASYNCWINDOWPOS keeps the call from waiting
  // on another thread's window.
  constexpr UINT kZOrderOnly = SWP_ASYNCWINDOWPOS | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE;
  std::visit(
      base::Overloaded{
          [&](const op::SetZOrder& o) {
            HWND after = o.where == op::ZOrder::kTopmost  ? HWND_TOPMOST
                         : o.where == op::ZOrder::kBottom ? HWND_BOTTOM
                                                          : HWND_NOTOPMOST;
            SetWindowPos(window, after, 0, 0, 0, 0, kZOrderOnly);
          },
          [&](const op::Invalidate&) { InvalidateRgn(window, nullptr, FALSE); },
          [&](const op::ShowWindow& o) { ::ShowWindow(window, static_cast<int>(o.command)); },
          [&](const op::EnableCloseItem& o) {
            EnableMenuItem(GetSystemMenu(window, FALSE), SC_CLOSE,
                           MF_BYCOMMAND | (o.enabled ? MF_ENABLED : MF_DISABLED | MF_GRAYED));
          },
          [&](const op::SetRetainMaximized& o) {
            // Sent, so on_message's handler for that message sets the flag before this returns.
            SendMessageW(window, message_id(Message::kSetRetainMaximized), o.retain ? 1 : 0, 0);
          },
          [&](const op::SetStyles& o) {
            // New styles take visible effect only with SWP_FRAMECHANGED, which the FrameChanged op
            // sends.
            SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(o.style));
            SetWindowLongW(window, GWL_EXSTYLE, static_cast<LONG>(o.ex_style));
          },
          [&](const op::FrameChanged& o) {
            SetWindowPos(window, nullptr, 0, 0, 0, 0,
                         SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER |
                             (o.activate ? 0 : SWP_NOACTIVATE));
          },
      },
      native_op);
}

void Win32Backend::fill_min_max_info(const WindowState& state, MINMAXINFO& info) {
  // The current styles, not the flags, decide the frame insets that track_sizes adds to the
  // constraints.
  const auto style = static_cast<DWORD>(GetWindowLongW(state.window, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongW(state.window, GWL_EXSTYLE));
  const FrameInsets frame =
      frame_insets(style, ex_style, state.dpi, state.flags.has(WindowFlag::kDecorations));
  const TrackSizes sizes =
      track_sizes(state.constraints, state.scale,
                  {GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)},
                  {GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)}, frame);
  info.ptMinTrackSize = {sizes.min.width, sizes.min.height};
  // Without a maximum the system's ptMaxTrackSize stays as it is.
  if (sizes.max) info.ptMaxTrackSize = {sizes.max->width, sizes.max->height};
}

void Win32Backend::on_dpi_changed(WindowState& state, std::uint32_t dpi, const RECT& suggested) {
  HWND window = state.window;
  BOOL drag_full_windows = TRUE;
  // Whether windows show their contents while dragged; TRUE stays if the query fails.
  SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, &drag_full_windows, 0);
  const bool keeps_pixels = state.flags.has(WindowFlag::kMaximized) ||
                            state.flags.has(WindowFlag::kExclusiveFullscreen) ||
                            state.flags.has(WindowFlag::kBorderlessFullscreen);
  const DpiChange change =
      dpi_change(state.scale, dpi, client_size(window), keeps_pixels, drag_full_windows != FALSE);
  // Scale and DPI are stored even when no resize follows.
  state.scale = change.new_scale;
  state.dpi = dpi;
  if (!change.new_client_size) return;
  raise(window, native_event::ScaleFactorChanged{change.new_scale, *change.new_client_size});

  // Looked up again: the host's handler for ScaleFactorChanged may have destroyed the window and
  // erased its state.
  WindowState* now = find(window);
  if (now == nullptr) return;
  const auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
  DpiPlacement placement;
  placement.windows_build = windows_version().build;
  placement.suggested = to_rect(suggested);
  placement.new_client_size = *change.new_client_size;
  placement.frame = frame_insets(style, ex_style, dpi, now->flags.has(WindowFlag::kDecorations));
  placement.in_size_move = now->flags.has(WindowFlag::kInSizeMove);
  POINT cursor{};
  GetCursorPos(&cursor);
  placement.cursor = {cursor.x, cursor.y};
  auto monitor_rect = [](MonitorHandle handle) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(handle)), &info);
    return to_rect(info.rcMonitor);
  };
  const HMONITOR home = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
  placement.window_monitor = to_handle(home);
  placement.window_monitor_rect = monitor_rect(to_handle(home));
  // place_after_dpi_change gets callbacks for monitor lookups rather than calling Win32 itself.
  placement.monitor_from_rect = [](const Rect& r) {
    const RECT rect{r.left, r.top, r.right, r.bottom};
    return to_handle(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST));
  };
  placement.monitor_rect = monitor_rect;
  const Rect target = place_after_dpi_change(placement);
  // Only position and size change: neither Z-order nor activation.
  SetWindowPos(window, nullptr, target.left, target.top, static_cast<int>(target.width()),
               static_cast<int>(target.height()), SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Backend::update_theme(WindowState& state, bool redraw) {
  HWND window = state.window;
  const Theme theme = window_theme(state.preferred_theme);
  // Applied even when unchanged; the event fires only on a real change.
  apply_theme(window, theme, redraw);
  if (theme == state.theme) return;
  state.theme = theme;
  raise(window, native_event::ThemeChanged{theme});
}

LRESULT Win32Backend::on_message(WindowState& state, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND window = state.window;
  switch (message) {
    case WM_CREATE:
      // Only during CreateWindowExW: create_window clears creation afterwards.
      if (state.creation != nullptr) on_create(state);
      break;
    case WM_GETMINMAXINFO:
      fill_min_max_info(state, *reinterpret_cast<MINMAXINFO*>(lparam));
      return 0;
    case WM_DPICHANGED:
      // LOWORD of wParam is the new DPI, and lParam points at the suggested window rectangle.
      on_dpi_changed(state, LOWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_SETTINGCHANGE:
      // Only a window that follows the system changes theme with it.
      if (!state.preferred_theme) update_theme(state, /*redraw=*/false);
      break;
    case WM_SIZE:
      // The maximized flag is re-derived from each WM_SIZE; a minimize is reported through
      // Resized.
      state.flags = flags_after_size(state.flags, wparam == SIZE_MAXIMIZED);
      raise(window, native_event::Resized{wparam == SIZE_MINIMIZED});
      return 0;
    case WM_WINDOWPOSCHANGED: {
      const auto& position = *reinterpret_cast<const WINDOWPOS*>(lparam);
      if ((position.flags & SWP_NOMOVE) == 0) {
        raise(window, native_event::Moved{{position.x, position.y}});
      }
      break;  // the default processing sends WM_SIZE and WM_MOVE
    }
    case WM_CLOSE:
      raise(window, native_event::CloseRequested{});
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      state.has_focus = message == WM_SETFOCUS;
      raise(window, native_event::Focused{message == WM_SETFOCUS});
      return 0;
    case WM_SETCURSOR:
      // Only over the client area; elsewhere DefWindowProcW picks the cursor, such as a resize
      // arrow on the border.
      if (LOWORD(lparam) == HTCLIENT) {
        SetCursor(state.cursor);
        return TRUE;
      }
      break;
    case WM_ENTERSIZEMOVE:
    case WM_EXITSIZEMOVE:
      // on_dpi_changed reads this to place a window that moves monitors during a drag.
      state.flags.set(WindowFlag::kInSizeMove, message == WM_ENTERSIZEMOVE);
      return 0;
    case WM_PAINT:
      raise(window, native_event::RedrawRequested{});
      break;  // the default processing validates the window
    case WM_DESTROY:
      // Undoes the RegisterDragDrop of on_nccreate while the window still exists.
      RevokeDragDrop(window);
      raise(window, native_event::Destroyed{});
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      windows_.erase(window);  // `state` is gone from here on
      return DefWindowProcW(window, message, wparam, lparam);
    default:
      // Registered messages have ids known only at run time, so they are compared here and not
      // used as case labels.
      if (message == message_id(Message::kDestroy)) {
        DestroyWindow(window);
        return 0;
      }
      if (message == message_id(Message::kSetRetainMaximized)) {
        state.flags.set(WindowFlag::kRetainMaximizedOnSize, wparam != 0);
        return 0;
      }
      if (message == message_id(Message::kChangeTheme)) {
        update_theme(state, /*redraw=*/true);
        return 0;
      }
      // Sent when the taskbar is rebuilt, which may bring the button back; windows kept off the
      // taskbar remove it again.
      if (message == message_id(Message::kTaskbarCreated) &&
          !state.flags.has(WindowFlag::kOnTaskbar)) {
        remove_taskbar_button(window);
      }
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool Win32Backend::on_event_target_message(UINT message, WPARAM wparam, LRESULT& result) {
  // Returns true when the message is handled here, with result as its answer; false sends it to
  // DefWindowProcW.
  result = 0;
  if (message == message_id(Message::kWakeup)) {
    if (host_ != nullptr) host_->on_wake();
    return true;
  }
  if (message == message_id(Message::kProcessNewEvents)) {
    run_due_timers();
    return true;
  }
  // Registered under its name as ever, but no closure is taken from it:
  // any program on the desktop can post it, and an address in wParam from
  // them is not one to call. Our own work reaches the main thread through
  // its queue and "Shell::WakeupMsg".
  if (message == message_id(Message::kExec)) return true;
  if (message == WM_QUERYENDSESSION) {
    if (session_listener_) session_listener_(SessionChange::kMayEnd);
    // TRUE agrees to the session ending.
    result = TRUE;
    return true;
  }
  if (message == WM_ENDSESSION) {
    if (session_listener_) {
      session_listener_(wparam != FALSE ? SessionChange::kEnds : SessionChange::kGoesOn);
    }
    // The system may end the process once this returns.
    if (wparam != FALSE && host_ != nullptr) {
      host_->on_end_session();
      // A sent message does not end GetMessageW's wait: a posted one lets
      // the loop see that it has ended.
      (void)wake();
    }
    return true;
  }
  return false;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    // A window created without CreationData gets no state, and all its messages go to
    // DefWindowProcW.
    if (const auto* creation = static_cast<const CreationData*>(create->lpCreateParams)) {
      // An exception thrown here is held by guard_callback and rethrown by create_window once
      // CreateWindowExW returns.
      guard_callback(0, [&] {
        creation->backend->on_nccreate(window, *creation);
        return 0;
      });
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }
  auto* state = reinterpret_cast<WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // No state before WM_NCCREATE (WM_GETMINMAXINFO can come first) or after WM_NCDESTROY cleared
  // the pointer.
  if (state == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  // 0 is the answer when the handler throws.
  return guard_callback<LRESULT>(
      0, [&] { return state->backend->on_message(*state, message, wparam, lparam); });
}

LRESULT CALLBACK event_target_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* backend = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (backend != nullptr) {
    LRESULT result = 0;
    // A throwing handler counts as handled, through the fallback true, with result still at the 0
    // it was set to first.
    if (guard_callback(true,
                       [&] { return backend->on_event_target_message(message, wparam, result); })) {
      return result;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

std::shared_ptr<NativeBackend> make_win32_backend(std::optional<Icon> icon,
                                                  SessionListener session) {
  // Does nothing until start is given a LoopHost.
  return std::make_shared<Win32Backend>(std::move(icon), std::move(session));
}

}  // namespace quilmar::shell::win32
