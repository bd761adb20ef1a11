/*
 * Looks up the newer user32 and shcore DPI functions at run time and falls back to older calls
 * where they are absent. Each lookup is held in a function-local static, so it is resolved on the
 * first call and reused after that. become_dpi_aware caches its first answer in the same way, so
 * the process declares its awareness only once. window_dpi asks the window first, then the nearest
 * monitor, then settles on 96. frame_insets measures the frame around an empty client rectangle.
 */
#include "shell/win32/dpi.h"

#include "base/win32/system_function.h"

namespace quilmar::shell::win32 {

namespace {

using base::win32::system_function;

// Declared by hand: these are newer than some headers and all of them are
// looked up at run time anyway.
using SetProcessDpiAwarenessContextFn = BOOL(WINAPI*)(HANDLE);
using SetProcessDpiAwarenessFn = HRESULT(WINAPI*)(int);
using SetProcessDPIAwareFn = BOOL(WINAPI*)();
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
using EnableNonClientDpiScalingFn = BOOL(WINAPI*)(HWND);

const HANDLE kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
const HANDLE kPerMonitorAware = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3));
constexpr int kProcessPerMonitorDpiAware = 2;
constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI

DpiAwareness declare_awareness() {
  // Windows 10 1703 and later; Wine has the function but may refuse V2.
  if (const auto set_context = system_function<SetProcessDpiAwarenessContextFn>(
          L"user32.dll", "SetProcessDpiAwarenessContext")) {
    // Version 2 of per-monitor awareness is tried first; when it is refused, the plain per-monitor
    // context is set instead and kPerMonitor is reported.
    if (set_context(kPerMonitorAwareV2)) return DpiAwareness::kPerMonitorV2;
    set_context(kPerMonitorAware);
    return DpiAwareness::kPerMonitor;
  }
  // Windows 8.1.
  if (const auto set_awareness =
          system_function<SetProcessDpiAwarenessFn>(L"shcore.dll", "SetProcessDpiAwareness")) {
    // Reached only when SetProcessDpiAwarenessContext cannot be found.
    set_awareness(kProcessPerMonitorDpiAware);
    return DpiAwareness::kShcore;
  }
  // Windows Vista.
  if (const auto set_aware =
          system_function<SetProcessDPIAwareFn>(L"user32.dll", "SetProcessDPIAware")) {
    set_aware();
  }
  // Also the answer when none of the three functions exists.
  return DpiAwareness::kSystem;
}

}  // namespace

DpiAwareness become_dpi_aware() {
  // C++ runs this static's initialiser once, even when several threads call at the same time;
  // later calls return the stored value.
  static const DpiAwareness awareness = declare_awareness();
  return awareness;
}

std::uint32_t window_dpi(HWND window) {
  // Windows 10 1607.
  static const auto for_window =
      system_function<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  if (for_window != nullptr) {
    // A zero result falls through to the monitor's scale.
    if (const UINT dpi = for_window(window); dpi != 0) return dpi;
  }
  // Windows 8.1: the monitor the window is on.
  if (const double scale = monitor_scale(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
      scale > 0) {
    // Rounds to the nearest DPI: a scale of 1.25 gives 1.25 × 96 + 0.5 = 120.5, which truncates to
    // 120.
    return static_cast<std::uint32_t>(scale * kBaseDpi + 0.5);
  }
  return static_cast<std::uint32_t>(kBaseDpi);
}

double monitor_scale(HMONITOR monitor) {
  static const auto for_monitor =
      system_function<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 0;
  UINT y = 0;
  if (for_monitor == nullptr || monitor == nullptr ||
      FAILED(for_monitor(monitor, kEffectiveDpi, &x, &y)) || x == 0) {
    // A missing function, a null monitor, a failed call or a zero x DPI each give a scale of 1.
    // Only the horizontal DPI is used.
    return 1.0;
  }
  return scale_for_dpi(x);
}

FrameInsets frame_insets(DWORD style, DWORD ex_style, std::uint32_t dpi, bool decorations) {
  if (!decorations) return {};
  static const auto for_dpi =
      system_function<AdjustWindowRectExForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi");
  RECT rect{0, 0, 0, 0};
  // The older AdjustWindowRectEx takes no dpi argument, so without the per-DPI function the frame
  // is measured at the system DPI.
  const BOOL adjusted = for_dpi != nullptr ? for_dpi(&rect, style, FALSE, ex_style, dpi)
                                           : AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  if (!adjusted) return {};
  // The empty rectangle grows outward, so left and top become negative and are negated here. For
  // example, {-8, -31, 8, 8} yields 8, 31, 8, 8.
  return {-rect.left, -rect.top, rect.right, rect.bottom};
}

void enable_non_client_dpi_scaling(HWND window) {
  static const auto enable =
      system_function<EnableNonClientDpiScalingFn>(L"user32.dll", "EnableNonClientDpiScaling");
  // Where the function is missing, nothing is done.
  if (enable != nullptr) enable(window);
}

}  // namespace quilmar::shell::win32
