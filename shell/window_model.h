// The platform-independent rules of a native window: its flags, the styles
// they give, the ordered native operations that move a window from one set
// of flags to another, its initial and tracking sizes, what a DPI change does
// to its size and place, and which colour theme it takes. Everything here is
// data and pure functions; the Win32 shell only carries the results out.
//
// Style values are Win32's own numbers, spelt out here so that the rules stay
// portable and testable off Windows.
//
// Threads: pure functions over values; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/types.h"
#include "src/manifest.h"

namespace quilmar::shell {

namespace win32 {
inline constexpr std::uint32_t kWsBorder = 0x00800000;
inline constexpr std::uint32_t kWsCaption = 0x00C00000;  // includes kWsBorder
inline constexpr std::uint32_t kWsSysMenu = 0x00080000;
inline constexpr std::uint32_t kWsClipSiblings = 0x04000000;
inline constexpr std::uint32_t kWsSizeBox = 0x00040000;
inline constexpr std::uint32_t kWsMaximizeBox = 0x00010000;
inline constexpr std::uint32_t kWsMinimizeBox = 0x00020000;
inline constexpr std::uint32_t kWsVisible = 0x10000000;
inline constexpr std::uint32_t kWsMinimize = 0x20000000;
inline constexpr std::uint32_t kWsMaximize = 0x01000000;
inline constexpr std::uint32_t kWsChild = 0x40000000;
inline constexpr std::uint32_t kWsPopup = 0x80000000;
inline constexpr std::uint32_t kWsOverlappedWindow =
    kWsCaption | kWsSysMenu | kWsSizeBox | kWsMinimizeBox | kWsMaximizeBox;

inline constexpr std::uint32_t kWsExTopmost = 0x00000008;
inline constexpr std::uint32_t kWsExAcceptFiles = 0x00000010;
inline constexpr std::uint32_t kWsExTransparent = 0x00000020;
inline constexpr std::uint32_t kWsExWindowEdge = 0x00000100;
inline constexpr std::uint32_t kWsExRight = 0x00001000;
inline constexpr std::uint32_t kWsExRtlReading = 0x00002000;
inline constexpr std::uint32_t kWsExAppWindow = 0x00040000;
inline constexpr std::uint32_t kWsExLayered = 0x00080000;
inline constexpr std::uint32_t kWsExNoRedirectionBitmap = 0x00200000;
inline constexpr std::uint32_t kWsExLayoutRtl = 0x00400000;
inline constexpr std::uint32_t kWsExNoActivate = 0x08000000;

// ShowWindow commands.
enum class Show : int {
  kHide = 0,
  kShowMaximized = 3,
  kShowNoActivate = 4,
  kShow = 5,
  kMinimize = 6,
  kRestore = 9,
};

// First build of Windows 11: DPI changes take the suggested rectangle as is.
inline constexpr std::uint32_t kWindows11Build = 22000;
}  // namespace win32

enum class WindowFlag : std::uint32_t {
  kResizable = 1u << 0,
  kVisible = 1u << 1,
  kOnTaskbar = 1u << 2,
  kAlwaysOnTop = 1u << 3,
  kAlwaysOnBottom = 1u << 4,
  kNoRedirectionBitmap = 1u << 5,
  kTransparent = 1u << 6,
  kChild = 1u << 7,
  kMaximized = 1u << 8,
  kPopup = 1u << 9,
  kMinimizable = 1u << 10,
  kMaximizable = 1u << 11,
  kClosable = 1u << 12,
  kMinimized = 1u << 13,
  kIgnoreCursorEvents = 1u << 14,
  kExclusiveFullscreen = 1u << 15,
  kBorderlessFullscreen = 1u << 16,
  kInSizeMove = 1u << 17,
  kRetainMaximizedOnSize = 1u << 18,
  kDontFocus = 1u << 19,
  kDecorations = 1u << 20,
  kUndecoratedShadow = 1u << 21,
  kRightToLeft = 1u << 22,
  kFocusable = 1u << 23,
};

class WindowFlags {
 public:
  constexpr WindowFlags() = default;
  constexpr WindowFlags(std::initializer_list<WindowFlag> flags) {
    for (WindowFlag f : flags) bits_ |= static_cast<std::uint32_t>(f);
  }

  [[nodiscard]] constexpr bool has(WindowFlag f) const {
    return (bits_ & static_cast<std::uint32_t>(f)) != 0;
  }
  constexpr void set(WindowFlag f, bool on = true) {
    if (on) {
      bits_ |= static_cast<std::uint32_t>(f);
    } else {
      bits_ &= ~static_cast<std::uint32_t>(f);
    }
  }
  [[nodiscard]] constexpr WindowFlags with(WindowFlag f, bool on = true) const {
    WindowFlags copy = *this;
    copy.set(f, on);
    return copy;
  }
  [[nodiscard]] constexpr std::uint32_t bits() const { return bits_; }
  friend constexpr bool operator==(WindowFlags, WindowFlags) = default;

 private:
  std::uint32_t bits_ = 0;
};

// The flags a window starts with, before it is shown: visible and maximized
// are applied later, closable is always set, and don't-focus stands for a
// definition that asks not to take focus.
[[nodiscard]] WindowFlags initial_flags(const WindowConfig& config);

// Exclusive fullscreen keeps the window above all others.
[[nodiscard]] WindowFlags effective_flags(WindowFlags flags);

[[nodiscard]] std::uint32_t window_style(WindowFlags flags);
[[nodiscard]] std::uint32_t window_ex_style(WindowFlags flags);

// One native step of changing a window's flags, in the order carried out.
namespace op {
enum class ZOrder { kTopmost, kNoTopmost, kBottom };
struct SetZOrder {  // SetWindowPos, asynchronous, no activation, move or size
  ZOrder where;
  friend bool operator==(const SetZOrder&, const SetZOrder&) = default;
};
struct Invalidate {
  friend bool operator==(const Invalidate&, const Invalidate&) = default;
};
struct ShowWindow {
  win32::Show command;
  friend bool operator==(const ShowWindow&, const ShowWindow&) = default;
};
struct EnableCloseItem {  // the system menu's SC_CLOSE
  bool enabled;
  friend bool operator==(const EnableCloseItem&, const EnableCloseItem&) = default;
};
struct SetRetainMaximized {  // "Shell::SetRetainMaximized" sent to the window
  bool retain;
  friend bool operator==(const SetRetainMaximized&, const SetRetainMaximized&) = default;
};
struct SetStyles {  // GWL_STYLE and GWL_EXSTYLE
  std::uint32_t style;
  std::uint32_t ex_style;
  friend bool operator==(const SetStyles&, const SetStyles&) = default;
};
struct FrameChanged {  // SetWindowPos with SWP_FRAMECHANGED, no move, size or z-order
  bool activate;
  friend bool operator==(const FrameChanged&, const FrameChanged&) = default;
};
}  // namespace op
using NativeOp = std::variant<op::SetZOrder, op::Invalidate, op::ShowWindow, op::EnableCloseItem,
                              op::SetRetainMaximized, op::SetStyles, op::FrameChanged>;

// Readable form, e.g. "ShowWindow(SW_SHOW)", for logs and test failures.
[[nodiscard]] std::string describe(const NativeOp& op);

// The native operations that take a window from `old_flags` to `new_flags`;
// none when they are equal.
[[nodiscard]] std::vector<NativeOp> apply_difference(WindowFlags old_flags, WindowFlags new_flags);

// WM_SIZE: unless the flags say to keep it, the maximized flag follows
// whether the size request was SIZE_MAXIMIZED.
[[nodiscard]] WindowFlags flags_after_size(WindowFlags flags, bool size_maximized);

// A size limit: logical pixels (scaled with the window) or physical.
struct Length {
  double value = 0;
  bool logical = true;
};
[[nodiscard]] double to_physical(Length length, double scale);

struct SizeConstraints {
  std::optional<Length> min_width, min_height, max_width, max_height;
};
[[nodiscard]] SizeConstraints constraints_from(const WindowConfig& config);

// Logical to physical: × scale, rounded, limited to 0 … 4294967295 (a value
// that is not a number gives 0).
[[nodiscard]] std::uint32_t round_to_pixels(double physical);
// Win32 takes sizes as int: larger values stop at its maximum rather than
// turning negative.
[[nodiscard]] std::int32_t to_int_size(std::uint32_t pixels);

struct SignedSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const SignedSize&, const SignedSize&) = default;
};

// The client size a window is created with on a monitor of `scale`: the
// requested logical size clamped to the constraints (a minimum wins over a
// smaller maximum), then converted to physical pixels.
[[nodiscard]] SignedSize initial_client_size(LogicalSize requested,
                                             const SizeConstraints& constraints, double scale);

// How far the non-client frame reaches beyond the client area on each side
// (what AdjustWindowRectEx adds to an empty rectangle).
struct FrameInsets {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};
[[nodiscard]] SignedSize outer_size(SignedSize client, const FrameInsets& frame);

// WM_GETMINMAXINFO: the minimum tracking size always, the maximum only when a
// maximum is set. A missing dimension takes the system's tracking metric.
struct TrackSizes {
  SignedSize min;
  std::optional<SignedSize> max;
};
[[nodiscard]] TrackSizes track_sizes(const SizeConstraints& constraints, double scale,
                                     SignedSize system_min, SignedSize system_max,
                                     const FrameInsets& frame);

// WM_DPICHANGED, first half: the new scale and, unless the scale did not
// really change, the new client size to announce.
struct DpiChange {
  double new_scale = 1;
  // Absent when the scale moved by less than the double epsilon: nothing
  // more happens.
  std::optional<PhysicalSize> new_client_size;
};
[[nodiscard]] DpiChange dpi_change(double old_scale, std::uint32_t new_dpi, PhysicalSize client,
                                   bool maximized_or_fullscreen, bool drag_full_windows);

// WM_DPICHANGED, second half: where the window goes.
struct DpiPlacement {
  std::uint32_t windows_build = 0;
  Rect suggested;                // from lParam
  PhysicalSize new_client_size;  // after listeners had their say
  FrameInsets frame;             // at the new DPI
  bool in_size_move = false;
  PhysicalPosition cursor;
  MonitorHandle window_monitor = 0;  // MonitorFromWindow
  Rect window_monitor_rect;
  std::function<MonitorHandle(const Rect&)> monitor_from_rect;
  std::function<Rect(MonitorHandle)> monitor_rect;
};
[[nodiscard]] Rect place_after_dpi_change(const DpiPlacement& in);

// Which theme a window takes.
struct ThemeInputs {
  bool dark_mode_supported = false;
  std::optional<Theme> preferred;
  // AppsUseLightTheme from the user's Personalize key; absent when unreadable.
  std::optional<std::uint32_t> apps_use_light_theme;
  // Asked only when the registry value is absent.
  std::function<bool()> system_prefers_dark;
  bool high_contrast = false;
};
[[nodiscard]] Theme decide_theme(const ThemeInputs& in);

// Dark mode needs Windows 10 build 17763 or later.
[[nodiscard]] bool dark_mode_supported(std::uint32_t major_version, std::uint32_t build);
// DWMWA_USE_IMMERSIVE_DARK_MODE: 20, or 19 before build 18986.
[[nodiscard]] std::uint32_t dark_mode_attribute(std::uint32_t build);

}  // namespace quilmar::shell
