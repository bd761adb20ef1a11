#include "browser/win32/drop_shield.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/win32/callback_guard.h"

namespace quilmar::browser::win32 {

namespace {

using Action = DropShieldRules::Action;
using base::win32::guard_callback;

constexpr UINT_PTR kGraceTimer = 1;
// Long enough for the dragging program to see the release after our hook
// did and to hand its drop to the target it found.
constexpr UINT kGraceMilliseconds = 500;

// The shields watching the pointer, and the one hook for all of them; main
// thread only.
std::vector<DropShield*>& shields() {
  static std::vector<DropShield*> list;
  return list;
}
HHOOK pointer_hook = nullptr;

LRESULT CALLBACK pointer_procedure(int code, WPARAM message, LPARAM raw) {
  if (code == HC_ACTION) {
    const auto& info = *reinterpret_cast<const MSLLHOOKSTRUCT*>(raw);
    guard_callback(0, [&] {
      for (DropShield* shield : shields()) shield->on_pointer(message, info);
      return 0;
    });
  }
  return CallNextHookEx(nullptr, code, message, raw);
}

void watch(DropShield* shield) {
  if (std::find(shields().begin(), shields().end(), shield) != shields().end()) return;
  shields().push_back(shield);
  if (pointer_hook == nullptr) {
    pointer_hook = SetWindowsHookExW(WH_MOUSE_LL, pointer_procedure, GetModuleHandleW(nullptr), 0);
  }
}

void unwatch(DropShield* shield) {
  std::erase(shields(), shield);
  if (shields().empty() && pointer_hook != nullptr) {
    UnhookWindowsHookEx(pointer_hook);
    pointer_hook = nullptr;
  }
}

LRESULT CALLBACK shield_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* shield = reinterpret_cast<DropShield*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      ValidateRect(window, nullptr);
      return 0;
    case WM_TIMER:
      if (wparam != kGraceTimer) break;
      KillTimer(window, kGraceTimer);
      if (shield != nullptr) {
        guard_callback(0, [&] {
          shield->on_grace_over();
          return 0;
        });
      }
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
      // Only when the hook missed the press (Windows removes a hook that
      // answered too slowly): the page is given the pointer back.
      if (shield != nullptr) {
        guard_callback(0, [&] {
          shield->on_click();
          return 0;
        });
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void register_class() {
  WNDCLASSEXW type{};
  type.cbSize = sizeof(type);
  type.lpfnWndProc = shield_procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  type.lpszClassName = kDropShieldClassName;
  // Every registration but the first fails, which is harmless.
  RegisterClassExW(&type);
}

// Layered at alpha 1 where a child may be layered (Windows 8 and later, for
// a program that says it knows them): the page below stays composed as it
// is drawn. Elsewhere the window stays plain and paints nothing.
void make_see_through(HWND window) {
  const auto ex_style = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
  SetWindowLongW(window, GWL_EXSTYLE, static_cast<LONG>(ex_style | WS_EX_LAYERED));
  const bool layered =
      (static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)) & WS_EX_LAYERED) != 0 &&
      SetLayeredWindowAttributes(window, 0, 1, LWA_ALPHA) != FALSE;
  // A layered window without attributes is neither drawn nor hit.
  if (!layered) SetWindowLongW(window, GWL_EXSTYLE, static_cast<LONG>(ex_style));
}

// 0 to 4 for left, right, middle, first and second extra button.
unsigned button_of(WPARAM message, const MSLLHOOKSTRUCT& info) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      return 1;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      return 2;
    default:
      return HIWORD(info.mouseData) == XBUTTON2 ? 4 : 3;
  }
}

}  // namespace

DropShield::DropShield() : self_(std::make_shared<DropShield*>(this)) {}

DropShield::~DropShield() {
  stop();
  *self_ = nullptr;
}

void DropShield::start(HWND container, DWORD browser_pid, DropHandler handler) {
  stop();
  register_class();
  container_ = container;
  browser_pid_ = browser_pid;
  window_ = CreateWindowExW(0, kDropShieldClassName, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                            container, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window_ == nullptr) return;
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  make_see_through(window_);
  std::weak_ptr<DropShield*> weak = self_;
  target_.add(window_, [weak, handler = std::move(handler)](DropEvent event) {
    auto self = weak.lock();
    DropShield* shield = self ? *self : nullptr;
    const DropEvent::Kind kind = event.kind;
    if (shield != nullptr && kind == DropEvent::Kind::kEnter) {
      shield->carry_out(shield->rules_.drag_entered());
    }
    handler(std::move(event));
    if (shield != nullptr && (kind == DropEvent::Kind::kDrop || kind == DropEvent::Kind::kLeave)) {
      shield->carry_out(shield->rules_.drag_ended());
    }
  });
  watch(this);
}

void DropShield::stop() {
  unwatch(this);
  target_ = {};
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    if (IsWindow(window_)) DestroyWindow(window_);
  }
  window_ = nullptr;
  container_ = nullptr;
  browser_pid_ = 0;
  rules_ = {};
}

void DropShield::on_pointer(WPARAM message, const MSLLHOOKSTRUCT& info) {
  switch (message) {
    case WM_MOUSEMOVE:
      // Every move of the desktop's pointer comes here: nothing is asked
      // of the system unless a drag from outside waits for the web view.
      if (rules_.wants_moves()) carry_out(rules_.moved(over_view(info.pt)));
      return;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
      return carry_out(rules_.pressed(button_of(message, info), over_us(info.pt)));
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_XBUTTONUP:
      return carry_out(rules_.released(button_of(message, info)));
    default:
      return;
  }
}

void DropShield::on_grace_over() { carry_out(rules_.grace_over()); }

void DropShield::on_click() {
  // The hook is gone or missed the press: a press over us in its words.
  rules_ = {};
  carry_out(Action::kLower);
}

bool DropShield::over_us(POINT point) const {
  HWND window = WindowFromPoint(point);
  if (window == nullptr) return false;
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // The browser's own windows (its pop-ups, its menus) count as the page's.
  return owner == GetCurrentProcessId() || (browser_pid_ != 0 && owner == browser_pid_);
}

bool DropShield::over_view(POINT point) const {
  RECT area{};
  return container_ != nullptr && IsWindowVisible(container_) != FALSE &&
         GetWindowRect(container_, &area) != FALSE && PtInRect(&area, point) != FALSE;
}

void DropShield::carry_out(Action action) {
  if (window_ == nullptr) return;
  switch (action) {
    case Action::kNone:
      return;
    case Action::kRaise: {
      KillTimer(window_, kGraceTimer);
      RECT area{};
      GetClientRect(container_, &area);
      // Synchronous: the window is ours, and the dragging program's next
      // look under the pointer must find it.
      SetWindowPos(window_, HWND_TOP, 0, 0, area.right, area.bottom,
                   SWP_NOACTIVATE | SWP_SHOWWINDOW);
      return;
    }
    case Action::kLower:
      KillTimer(window_, kGraceTimer);
      SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                   SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW);
      return;
    case Action::kLowerLater:
      SetTimer(window_, kGraceTimer, kGraceMilliseconds, nullptr);
      return;
  }
}

}  // namespace quilmar::browser::win32
