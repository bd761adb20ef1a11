#include "browser/chromium/win32/win32_embedder.h"

#include <map>
#include <utility>

#include "base/win32/callback_guard.h"
#include "browser/win32/container_window.h"

namespace quilmar::browser::chromium::win32 {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);
// A browser that has shown no window after this long has none to show.
constexpr int kPollCount = 1200;

// The hooks' owners; main thread only, like the hooks' calls.
std::map<HWINEVENTHOOK, Win32Embedder*>& hook_owners() {
  static std::map<HWINEVENTHOOK, Win32Embedder*> owners;
  return owners;
}

void CALLBACK window_event(HWINEVENTHOOK hook, DWORD event, HWND window, LONG object, LONG child,
                           DWORD, DWORD) {
  if (window == nullptr || child != CHILDID_SELF) return;
  // Focus is reported for the window's client object, the rest for the
  // window itself.
  if (event != EVENT_OBJECT_FOCUS && object != OBJID_WINDOW) return;
  auto owner = hook_owners().find(hook);
  if (owner == hook_owners().end()) return;
  base::win32::guard_callback(0, [&] {
    owner->second->on_window_event(event, window);
    return 0;
  });
}

bool is_class(HWND window, const wchar_t* name) {
  wchar_t found[64] = {};
  return GetClassNameW(window, found, 64) > 0 && wcscmp(found, name) == 0;
}

}  // namespace

Win32Embedder::Win32Embedder(base::MainThread& port)
    : port_(port), self_(std::make_shared<Win32Embedder*>(this)) {}

Win32Embedder::~Win32Embedder() {
  *self_ = nullptr;
  unhook();
}

base::Status Win32Embedder::set_parent(std::uint64_t parent, bool visible) {
  parent_ = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(parent));
  visible_ = visible;
  auto container = browser::win32::create_container_window(parent_, visible);
  if (!container.ok()) return container.error();
  container_ = *container;
  return {};
}

base::Status Win32Embedder::prepare() {
  detach();
  return {};
}

void Win32Embedder::attach(int pid) {
  pid_ = static_cast<DWORD>(pid);
  const unsigned generation = ++generation_;
  // Seen as soon as Windows reports it; the enumeration covers a window
  // made before the hook, or a system that reports nothing.
  window_hook_ = SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_SHOW, nullptr, window_event,
                                 pid_, 0, WINEVENT_OUTOFCONTEXT);
  if (window_hook_ != nullptr) hook_owners()[window_hook_] = this;
  if (focus_hook_ == nullptr) {
    focus_hook_ = SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_FOCUS, nullptr, window_event, 0,
                                  0, WINEVENT_OUTOFCONTEXT);
    if (focus_hook_ != nullptr) hook_owners()[focus_hook_] = this;
  }
  look_for_frame();
  if (browser_ == nullptr) poll(generation, kPollCount);
}

void Win32Embedder::detach() {
  ++generation_;
  if (window_hook_ != nullptr) {
    hook_owners().erase(window_hook_);
    UnhookWinEvent(window_hook_);
    window_hook_ = nullptr;
  }
  browser_ = nullptr;
  pid_ = 0;
  if (focus_inside_) {
    focus_inside_ = false;
    if (on_focus_) on_focus_(false);
  }
}

void Win32Embedder::unhook() {
  for (HWINEVENTHOOK* hook : {&window_hook_, &focus_hook_}) {
    if (*hook == nullptr) continue;
    hook_owners().erase(*hook);
    UnhookWinEvent(*hook);
    *hook = nullptr;
  }
}

void Win32Embedder::set_bounds(Bounds bounds) {
  bounds_ = bounds;
  if (container_ != nullptr) {
    browser::win32::set_container_bounds(container_, bounds.x, bounds.y, bounds.width,
                                         bounds.height);
  }
  place();
}

void Win32Embedder::set_visible(bool visible) {
  visible_ = visible;
  // Asynchronous: the browser's thread may be busy, ours must not wait.
  if (browser_ != nullptr) ShowWindowAsync(browser_, visible ? SW_SHOWNA : SW_HIDE);
}

void Win32Embedder::focus() {
  if (browser_ == nullptr) {
    focus_wanted_ = true;
    return;
  }
  SetFocus(browser_);
}

void Win32Embedder::parent_moved() {
  // A child hears nothing of its top-level window's moves; the browser
  // reads its place on the screen again on WM_MOVE, so that its pop-ups
  // (select lists, menus) open where it now is.
  if (browser_ != nullptr) PostMessageW(browser_, WM_MOVE, 0, 0);
}

void Win32Embedder::on_focus_changed(std::function<void(bool focused)> handler) {
  on_focus_ = std::move(handler);
}

base::Status Win32Embedder::install_drop_targets(DropHandler handler) {
  on_drop_ = std::move(handler);
  install_drops();
  return {};
}

void Win32Embedder::install_drops() {
  if (!on_drop_ || container_ == nullptr) return;
  // The browser's windows belong to its process, where OLE lets only the
  // browser register; a target on the container takes the drags that its
  // windows do not take themselves.
  drops_ = {};  // revoked before the new ones are registered, not after
  drops_ = browser::win32::DropTargets::install(container_, on_drop_, /*container_too=*/true);
}

void Win32Embedder::on_window_event(DWORD event, HWND window) {
  if (event == EVENT_OBJECT_FOCUS) return report_focus(window);
  if (browser_ == nullptr) consider(window);
}

bool Win32Embedder::consider(HWND window) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (pid_ == 0 || owner != pid_ || container_ == nullptr) return false;
  if (GetAncestor(window, GA_PARENT) != GetDesktopWindow()) return false;
  if (GetWindow(window, GW_OWNER) != nullptr || !is_class(window, kBrowserFrameClass)) return false;
  const auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  if ((style & WS_THICKFRAME) == 0 && (style & WS_CAPTION) != WS_CAPTION) return false;
  take(window);
  return true;
}

void Win32Embedder::look_for_frame() {
  EnumWindows(
      [](HWND window, LPARAM raw) -> BOOL {
        return reinterpret_cast<Win32Embedder*>(raw)->consider(window) ? FALSE : TRUE;
      },
      reinterpret_cast<LPARAM>(this));
}

void Win32Embedder::poll(unsigned generation, int left) {
  if (left == 0) return;
  std::weak_ptr<Win32Embedder*> weak = self_;
  port_.schedule(kPollInterval, [weak, generation, left] {
    auto self = weak.lock();
    if (!self || *self == nullptr) return;
    Win32Embedder& embedder = **self;
    if (embedder.generation_ != generation || embedder.browser_ != nullptr) return;
    embedder.look_for_frame();
    if (embedder.browser_ == nullptr) embedder.poll(generation, left - 1);
  });
}

void Win32Embedder::take(HWND window) {
  // A child has no caption, frame or taskbar button; the styles change
  // before the parent, as SetParent asks.
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  style &= ~static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX |
                               WS_MAXIMIZEBOX | WS_MINIMIZE | WS_MAXIMIZE);
  style |= WS_CHILD | WS_CLIPSIBLINGS;
  auto ex_style = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
  ex_style &= ~static_cast<DWORD>(WS_EX_APPWINDOW | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE |
                                  WS_EX_DLGMODALFRAME | WS_EX_STATICEDGE | WS_EX_TOPMOST);
  SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(style));
  SetWindowLongW(window, GWL_EXSTYLE, static_cast<LONG>(ex_style));
  SetParent(window, container_);
  browser_ = window;
  if (window_hook_ != nullptr) {
    hook_owners().erase(window_hook_);
    UnhookWinEvent(window_hook_);
    window_hook_ = nullptr;
  }
  place();
  install_drops();
  if (std::exchange(focus_wanted_, false)) SetFocus(browser_);
}

void Win32Embedder::place() {
  if (browser_ == nullptr) return;
  RECT area{};
  GetClientRect(container_, &area);
  int width = area.right;
  int height = area.bottom;
  if (bounds_) {
    width = static_cast<int>(bounds_->width);
    height = static_cast<int>(bounds_->height);
  }
  // Asynchronous for the same reason as showing.
  SetWindowPos(browser_, HWND_TOP, 0, 0, width, height,
               SWP_ASYNCWINDOWPOS | SWP_NOACTIVATE | SWP_FRAMECHANGED |
                   (visible_ ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

void Win32Embedder::report_focus(HWND focused) {
  const bool inside =
      browser_ != nullptr && (focused == browser_ || IsChild(browser_, focused) != FALSE);
  if (inside == focus_inside_) return;
  focus_inside_ = inside;
  if (on_focus_) on_focus_(inside);
}

}  // namespace quilmar::browser::chromium::win32
