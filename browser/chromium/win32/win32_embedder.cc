#include "browser/chromium/win32/win32_embedder.h"

#include <map>
#include <utility>

#include "base/overloaded.h"
#include "base/win32/callback_guard.h"
#include "base/win32/text.h"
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

// A hook for events `first` to `last` of process `pid`.
HWINEVENTHOOK hook_process(DWORD first, DWORD last, DWORD pid, Win32Embedder* owner) {
  HWINEVENTHOOK hook =
      SetWinEventHook(first, last, nullptr, window_event, pid, 0, WINEVENT_OUTOFCONTEXT);
  if (hook != nullptr) hook_owners()[hook] = owner;
  return hook;
}

void remove_hook(HWINEVENTHOOK& hook) {
  if (hook == nullptr) return;
  hook_owners().erase(hook);
  UnhookWinEvent(hook);
  hook = nullptr;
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
  auto container = browser::win32::create_container_window(parent_, visible);
  if (!container.ok()) return container.error();
  container_ = *container;
  feed(embedder::SetParent{visible});
  return {};
}

base::Status Win32Embedder::prepare() {
  feed(embedder::Prepare{});
  return {};
}

void Win32Embedder::attach(int pid) { feed(embedder::Attach{pid}); }

void Win32Embedder::detach() { feed(embedder::Detach{}); }

void Win32Embedder::unhook_process() {
  remove_hook(window_hook_);
  remove_hook(name_hook_);
}

void Win32Embedder::unhook() {
  unhook_process();
  remove_hook(focus_hook_);
}

void Win32Embedder::set_bounds(Bounds bounds) {
  if (container_ != nullptr) {
    browser::win32::set_container_bounds(container_, bounds.x, bounds.y, bounds.width,
                                         bounds.height);
  }
  feed(embedder::SetBounds{bounds});
}

void Win32Embedder::set_visible(bool visible) { feed(embedder::SetVisible{visible}); }

void Win32Embedder::focus() { feed(embedder::FocusWanted{}); }

void Win32Embedder::parent_moved() { feed(embedder::ParentMoved{}); }

void Win32Embedder::on_focus_changed(std::function<void(bool focused)> handler) {
  on_focus_ = std::move(handler);
}

void Win32Embedder::on_window_lost(std::function<void()> handler) { on_lost_ = std::move(handler); }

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
  // The real browser takes drops on its own windows: drags from outside
  // are kept from them by a window of ours laid over them meanwhile.
  if (browser_ != nullptr) shield_.start(container_, pid_, on_drop_);
}

void Win32Embedder::feed(const embedder::Input& input) {
  // Carried out from a copy: a handler told of a loss may detach, which
  // feeds the rules again.
  const embedder::Actions actions = rules_.handle(input);
  for (const auto& action : actions) carry_out(action);
}

void Win32Embedder::carry_out(const embedder::Action& action) {
  std::visit(base::Overloaded{
                 // Windows reports the process's windows from the hooks on, and
                 // the enumeration finds one made before them.
                 [&](const embedder::StartWatching&) {},
                 [&](const embedder::LookFor& look) {
                   pid_ = static_cast<DWORD>(look.pid);
                   const unsigned generation = ++generation_;
                   // Seen as soon as Windows reports it; the enumeration covers a
                   // window made before the hook, or a system that reports nothing.
                   window_hook_ = hook_process(EVENT_OBJECT_CREATE, EVENT_OBJECT_SHOW, pid_, this);
                   name_hook_ =
                       hook_process(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, pid_, this);
                   if (focus_hook_ == nullptr) {
                     focus_hook_ = SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_FOCUS, nullptr,
                                                   window_event, 0, 0, WINEVENT_OUTOFCONTEXT);
                     if (focus_hook_ != nullptr) hook_owners()[focus_hook_] = this;
                   }
                   look_for_frame();
                   if (browser_ == nullptr) poll(generation, kPollCount);
                 },
                 [&](const embedder::StopLooking&) {
                   ++generation_;
                   unhook_process();
                   pid_ = 0;
                 },
                 [&](const embedder::Forget&) {
                   shield_.stop();
                   browser_ = nullptr;
                 },
                 [&](const embedder::Place& place) {
                   if (browser_ == nullptr) return;
                   RECT area{};
                   GetClientRect(container_, &area);
                   int width = area.right;
                   int height = area.bottom;
                   if (place.bounds) {
                     width = static_cast<int>(place.bounds->width);
                     height = static_cast<int>(place.bounds->height);
                   }
                   // Asynchronous: the browser's thread may be busy, ours must not
                   // wait.
                   SetWindowPos(browser_, HWND_TOP, 0, 0, width, height,
                                SWP_ASYNCWINDOWPOS | SWP_NOACTIVATE | SWP_FRAMECHANGED);
                 },
                 // Asynchronous for the same reason as placing.
                 [&](const embedder::Show&) {
                   if (browser_ != nullptr) ShowWindowAsync(browser_, SW_SHOWNA);
                 },
                 [&](const embedder::Hide&) {
                   if (browser_ != nullptr) ShowWindowAsync(browser_, SW_HIDE);
                 },
                 [&](const embedder::GiveFocus&) {
                   if (browser_ != nullptr) SetFocus(browser_);
                 },
                 [&](const embedder::TellPosition&) {
                   // A child hears nothing of its top-level window's moves; the
                   // browser reads its place on the screen again on WM_MOVE, so
                   // that its pop-ups (select lists, menus) open where it now is.
                   if (browser_ != nullptr) PostMessageW(browser_, WM_MOVE, 0, 0);
                 },
                 [&](const embedder::ReportFocus& report) {
                   if (on_focus_) on_focus_(report.focused);
                 },
                 [&](const embedder::ReportLost&) {
                   if (on_lost_) on_lost_();
                 },
             },
             action);
}

void Win32Embedder::on_window_event(DWORD event, HWND window) {
  if (event == EVENT_OBJECT_FOCUS) {
    const bool inside =
        browser_ != nullptr && (window == browser_ || IsChild(browser_, window) != FALSE);
    return feed(embedder::FocusChanged{inside});
  }
  if (browser_ == nullptr) {
    // On a busy machine the browser's own windows may come before its
    // frame is taken: they are closed, never taken for the frame.
    if (event == EVENT_OBJECT_CREATE || event == EVENT_OBJECT_SHOW ||
        event == EVENT_OBJECT_NAMECHANGE) {
      if (!other_window(window) && event != EVENT_OBJECT_NAMECHANGE) consider(window);
    }
    return;
  }
  if (window == browser_) return;
  if (event == EVENT_OBJECT_CREATE || event == EVENT_OBJECT_SHOW ||
      event == EVENT_OBJECT_NAMECHANGE) {
    other_window(window);
  }
}

bool Win32Embedder::other_window(HWND window) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (pid_ == 0 || owner != pid_) return false;
  if (GetAncestor(window, GA_PARENT) != GetDesktopWindow() || !is_class(window, kBrowserFrameClass))
    return false;
  // Another process's caption is read from the system, without a message
  // to the browser's thread.
  wchar_t title[128] = {};
  const int length = GetWindowTextW(window, title, static_cast<int>(std::size(title)));
  if (length <= 0) return false;
  if (embedder::other_window_action(base::win32::utf16_to_utf8(std::wstring_view(
          title, static_cast<std::size_t>(length)))) != embedder::OtherWindowAction::kClose) {
    return false;
  }
  // As its close button does.
  PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  return true;
}

bool Win32Embedder::consider(HWND window) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (pid_ == 0 || owner != pid_ || container_ == nullptr) return false;
  if (GetAncestor(window, GA_PARENT) != GetDesktopWindow()) return false;
  if (GetWindow(window, GW_OWNER) != nullptr || !is_class(window, kBrowserFrameClass)) return false;
  if (other_window(window)) return false;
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
  install_drops();
  // Started hidden (SW_HIDE), so it is not mapped until the rules show it.
  feed(embedder::WindowFound{});
}

}  // namespace quilmar::browser::chromium::win32
