#include "browser/chromium/win32/win32_embedder.h"

#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "base/overloaded.h"
#include "base/win32/callback_guard.h"
#include "base/win32/text.h"
#include "browser/chromium/webview_policy.h"
#include "browser/win32/container_window.h"

namespace quilmar::browser::chromium::win32 {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);
// The embedder's subclass of the container (the container's own are 1124
// and 1126).
constexpr UINT_PTR kEmbedderSubclassId = 1127;

// More than this on a side is no frame but a stale or made-up report.
constexpr LONG kLargestFrame = 200;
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

// Makes `window` of another process a child of `parent`, without caption,
// frame or taskbar button; the styles change before the parent, as
// SetParent asks, and are put back when it refuses. Whether it did.
bool adopt(HWND window, HWND parent) {
  const auto old_style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  const auto old_ex_style = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
  // Not clipped by its siblings: in the container the only one is the drop
  // shield, which draws nothing, and the page goes on drawing beneath it
  // during a drag.
  const DWORD style =
      (old_style &
       ~static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX |
                           WS_MAXIMIZEBOX | WS_MINIMIZE | WS_MAXIMIZE | WS_CLIPSIBLINGS)) |
      WS_CHILD;
  const DWORD ex_style =
      old_ex_style & ~static_cast<DWORD>(WS_EX_APPWINDOW | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE |
                                         WS_EX_DLGMODALFRAME | WS_EX_STATICEDGE | WS_EX_TOPMOST);
  SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(style));
  SetWindowLongW(window, GWL_EXSTYLE, static_cast<LONG>(ex_style));
  // Refused, for one, when the two processes' DPI awareness differs.
  if (SetParent(window, parent) != nullptr || GetParent(window) == parent) return true;
  SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(old_style));
  SetWindowLongW(window, GWL_EXSTYLE, static_cast<LONG>(old_ex_style));
  return false;
}

// The monitor `window` is on, in screen coordinates.
RECT monitor_area(HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  return monitor.rcMonitor;
}

// What the shared rule needs to know of a top-level window of the browser.
BrowserWindowFacts facts_of(HWND window, bool embedded_already) {
  const auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  const bool framed = (style & WS_THICKFRAME) != 0 || (style & WS_CAPTION) == WS_CAPTION;
  const bool widget = is_class(window, kBrowserFrameClass);
  BrowserWindowFacts facts;
  // Menus, select lists, tooltips, notices: pop-ups without a frame.
  facts.override_redirect = (style & WS_POPUP) != 0 && !framed;
  // Not one of the browser's widgets (a system dialog), or a plain window
  // that never shows.
  facts.helper = !widget || (!framed && (style & WS_POPUP) == 0);
  // Dialogs, bubbles and prompts belong to a window of the browser.
  facts.transient = GetWindow(window, GW_OWNER) != nullptr;
  facts.embedded_already = embedded_already;
  return facts;
}

LRESULT CALLBACK container_subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR id, DWORD_PTR data) {
  if (message == WM_DPICHANGED_AFTERPARENT) {
    base::win32::guard_callback(0, [&] {
      reinterpret_cast<Win32Embedder*>(data)->scale_changed();
      return 0;
    });
  }
  if (message == WM_NCDESTROY) RemoveWindowSubclass(window, container_subclass, id);
  return DefSubclassProc(window, message, wparam, lparam);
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
  if (holder_ != nullptr) DestroyWindow(holder_);
  if (container_ != nullptr && IsWindow(container_)) {
    RemoveWindowSubclass(container_, container_subclass, kEmbedderSubclassId);
  }
}

base::Status Win32Embedder::set_parent(std::uint64_t parent, bool visible) {
  parent_ = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(parent));
  auto container = browser::win32::create_container_window(parent_, visible);
  if (!container.ok()) return container.error();
  container_ = *container;
  SetWindowSubclass(container_, container_subclass, kEmbedderSubclassId,
                    reinterpret_cast<DWORD_PTR>(this));
  // Never shown: what is put inside it is seen nowhere.
  holder_ = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"STATIC", L"", WS_POPUP, 0, 0, 0,
                            0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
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
  remove_hook(location_hook_);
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

void Win32Embedder::viewport_reported(const ViewportReport& report) {
  if (browser_ == nullptr || fullscreen_) return;
  RECT window{};
  if (!GetWindowRect(browser_, &window)) return;
  const double width = window.right - window.left;
  const double height = window.bottom - window.top;
  // Read before the window's last change of size: says nothing of now.
  if (std::abs(report.outer_width - width) > 1.5 || std::abs(report.outer_height - height) > 1.5) {
    return;
  }
  // A fractional ratio rounds the viewport by up to a pixel.
  auto frame_part = [](double difference) {
    const auto pixels = static_cast<LONG>(std::lround(difference));
    return pixels <= 1 ? 0 : pixels;
  };
  const LONG across = frame_part(width - report.inner_width);
  const LONG down = frame_part(height - report.inner_height);
  if (across > kLargestFrame || down > kLargestFrame) return;
  // Borders alike on the sides and at the bottom; the rest of the height is
  // the caption at the top.
  const LONG border = std::min(across / 2, down);
  const RECT frame{border, down - border, across - border, border};
  if (EqualRect(&frame, &frame_)) return;
  frame_ = frame;
  carry_out(embedder::Place{rules_.state().bounds});
}

void Win32Embedder::scale_changed() {
  if (browser_ == nullptr) return;
  // A pixel less in height, then back: two changes of its size in pixels,
  // each of which has the browser read its monitor's scale.
  const RECT& at = placed_;
  SetWindowPos(browser_, nullptr, at.left, at.top, at.right - at.left,
               std::max<LONG>(at.bottom - at.top - 1, 1),
               SWP_ASYNCWINDOWPOS | SWP_NOACTIVATE | SWP_NOZORDER);
  carry_out(embedder::Place{rules_.state().bounds});
}

void Win32Embedder::feed(const embedder::Input& input) {
  // Carried out from a copy: a handler told of a loss may detach, which
  // feeds the rules again.
  const embedder::Actions actions = rules_.handle(input);
  for (const auto& action : actions) carry_out(action);
}

void Win32Embedder::carry_out(const embedder::Action& action) {
  std::visit(
      base::Overloaded{
          // Windows reports the process's windows from the hooks on, and
          // the enumeration finds one made before them.
          [&](const embedder::StartWatching&) {},
          [&](const embedder::LookFor& look) {
            pid_ = static_cast<DWORD>(look.pid);
            const unsigned generation = ++generation_;
            // Seen as soon as Windows reports it; the enumeration covers a
            // window made before the hook, or a system that reports nothing.
            window_hook_ = hook_process(EVENT_OBJECT_CREATE, EVENT_OBJECT_SHOW, pid_, this);
            name_hook_ = hook_process(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, pid_, this);
            location_hook_ =
                hook_process(EVENT_OBJECT_LOCATIONCHANGE, EVENT_OBJECT_LOCATIONCHANGE, pid_, this);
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
            frame_ = {};
            // Nothing is full screen once the page's window has gone.
            if (fullscreen_) set_parent_fullscreen(false);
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
            // Its own frame lies outside the container.
            const RECT frame = own_frame();
            placed_ = {-frame.left, -frame.top, width + frame.right, height + frame.bottom};
            // Asynchronous: the browser's thread may be busy, ours must not
            // wait. Its place in the z-order stays: a raised drop shield
            // stays above it.
            SetWindowPos(browser_, nullptr, placed_.left, placed_.top, placed_.right - placed_.left,
                         placed_.bottom - placed_.top,
                         SWP_ASYNCWINDOWPOS | SWP_NOACTIVATE | SWP_NOZORDER | SWP_FRAMECHANGED);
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
  const bool created = event == EVENT_OBJECT_CREATE || event == EVENT_OBJECT_SHOW;
  if (browser_ == nullptr) {
    // On a busy machine the browser's own windows may come before its
    // frame is taken: they are closed, never taken for the frame.
    if (created || event == EVENT_OBJECT_NAMECHANGE) {
      if (!developer_tools(window) && created) consider(window);
    }
    return;
  }
  if (window == browser_) {
    if (event == EVENT_OBJECT_DESTROY) {
      // Gone with our own window, or on its own (another program, or the
      // browser closing it): only the second is a loss.
      const bool with_parent = !IsWindow(container_) || !IsWindow(parent_);
      feed(embedder::WindowGone{with_parent ? embedder::WindowGone::Cause::kWithParent
                                            : embedder::WindowGone::Cause::kDestroyed});
    } else if (event == EVENT_OBJECT_LOCATIONCHANGE) {
      browser_window_moved();
    }
    return;
  }
  if (created || event == EVENT_OBJECT_NAMECHANGE) other_window(window);
}

bool Win32Embedder::browsers_top_level(HWND window) const {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  return pid_ != 0 && owner == pid_ && GetAncestor(window, GA_PARENT) == GetDesktopWindow();
}

RECT Win32Embedder::own_frame() const { return fullscreen_ ? RECT{} : frame_; }

bool Win32Embedder::developer_tools(HWND window) {
  if (!browsers_top_level(window) || !is_class(window, kBrowserFrameClass)) return false;
  // Another process's caption is read from the system, without a message
  // to the browser's thread.
  wchar_t title[128] = {};
  const int length = GetWindowTextW(window, title, static_cast<int>(std::size(title)));
  if (length <= 0) return false;
  if (embedder::other_window_action(base::win32::utf16_to_utf8(std::wstring_view(
          title, static_cast<std::size_t>(length)))) != embedder::OtherWindowAction::kClose) {
    return false;
  }
  hide_and_close(window);
  return true;
}

void Win32Embedder::other_window(HWND window) {
  // Once in our hidden window it is a child there, and done with.
  if (!browsers_top_level(window)) return;
  if (decide_browser_window(facts_of(window, /*embedded_already=*/true)) ==
      BrowserWindowAction::kClose) {
    hide_and_close(window);
  }
}

void Win32Embedder::hide_and_close(HWND window) {
  // A child of a window that is never shown shows nowhere, whatever the
  // browser does with it meanwhile, and has no taskbar button.
  if (holder_ != nullptr) adopt(window, holder_);
  // As its close button does; the engine closes its page as well.
  PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void Win32Embedder::browser_window_moved() {
  RECT now{};
  if (!GetWindowRect(browser_, &now)) return;
  MapWindowPoints(HWND_DESKTOP, container_, reinterpret_cast<POINT*>(&now), 2);
  if (EqualRect(&now, &placed_)) return;
  const int width = now.right - now.left;
  const int height = now.bottom - now.top;
  const RECT monitor = monitor_area(parent_);
  const bool covers_monitor =
      width == monitor.right - monitor.left && height == monitor.bottom - monitor.top;
  // The browser entered full screen (its window over the whole monitor)
  // or left it (back to its earlier size): our window follows, and the
  // browser's keeps the size it chose, at the container's origin, which
  // the container is about to have (its own frame, back with the earlier
  // size, outside it). Any other move or size of its own is undone.
  if (covers_monitor != fullscreen_) {
    set_parent_fullscreen(covers_monitor);
    const RECT frame = own_frame();
    const auto content_width = std::max<LONG>(width - frame.left - frame.right, 1);
    const auto content_height = std::max<LONG>(height - frame.top - frame.bottom, 1);
    return carry_out(embedder::Place{Bounds{0, 0, static_cast<std::uint32_t>(content_width),
                                            static_cast<std::uint32_t>(content_height)}});
  }
  carry_out(embedder::Place{rules_.state().bounds});
}

void Win32Embedder::set_parent_fullscreen(bool fullscreen) {
  if (fullscreen == fullscreen_ || parent_ == nullptr || !IsWindow(parent_)) return;
  fullscreen_ = fullscreen;
  if (fullscreen) {
    saved_.style = GetWindowLongW(parent_, GWL_STYLE);
    saved_.ex_style = GetWindowLongW(parent_, GWL_EXSTYLE);
    saved_.maximized = IsZoomed(parent_) != FALSE;
    if (saved_.maximized) SendMessageW(parent_, WM_SYSCOMMAND, SC_RESTORE, 0);
    GetWindowRect(parent_, &saved_.rect);
    const RECT r = monitor_area(parent_);
    SetWindowLongW(parent_, GWL_STYLE,
                   saved_.style & ~static_cast<LONG>(WS_CAPTION | WS_THICKFRAME));
    SetWindowLongW(parent_, GWL_EXSTYLE,
                   saved_.ex_style & ~static_cast<LONG>(WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE |
                                                        WS_EX_CLIENTEDGE | WS_EX_STATICEDGE));
    SetWindowPos(parent_, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return;
  }
  SetWindowLongW(parent_, GWL_STYLE, saved_.style);
  SetWindowLongW(parent_, GWL_EXSTYLE, saved_.ex_style);
  const RECT& r = saved_.rect;
  SetWindowPos(parent_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  if (saved_.maximized) SendMessageW(parent_, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
}

bool Win32Embedder::consider(HWND window) {
  if (container_ == nullptr || !browsers_top_level(window)) return false;
  // The frame has no owner; the rule leaves pop-ups and what is not a
  // framed window of the browser's widget class.
  if (GetWindow(window, GW_OWNER) != nullptr || developer_tools(window)) return false;
  if (decide_browser_window(facts_of(window, /*embedded_already=*/false)) !=
      BrowserWindowAction::kEmbed) {
    return false;
  }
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
  // When SetParent refuses, the window is left as it was (hidden, as it
  // started) and the browser counts as lost, which the engine answers as
  // any loss (a few restarts, then the stopped page with its Retry),
  // rather than a window that stays empty.
  if (!adopt(window, container_)) {
    ++generation_;
    unhook_process();
    std::weak_ptr<Win32Embedder*> weak = self_;
    (void)port_.post([weak] {
      auto self = weak.lock();
      if (self && *self != nullptr && (*self)->on_lost_) (*self)->on_lost_();
    });
    return;
  }
  browser_ = window;
  install_drops();
  // Started hidden (SW_HIDE), so it is not mapped until the rules show it.
  feed(embedder::WindowFound{});
}

}  // namespace quilmar::browser::chromium::win32
