// Small value types shared by the run loop, the window model and the
// backends: physical sizes and positions, rectangles, and the ids that name
// windows, web views and their native counterparts.
//
// Threads: plain values; any thread.
#pragma once

#include <cstdint>

namespace quilmar::shell {

// Internal ids, handed out by the run loop's counters.
using WindowId = std::uint32_t;
using WebviewId = std::uint32_t;

// The backend's identity of a native window (an HWND's value, an X11 window
// id) and of a monitor. Opaque to the portable code.
using NativeWindow = std::uint64_t;
using MonitorHandle = std::uint64_t;

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

// Screen rectangle in physical pixels; right and bottom are exclusive, as in
// Win32's RECT.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  [[nodiscard]] std::int64_t width() const { return std::int64_t{right} - left; }
  [[nodiscard]] std::int64_t height() const { return std::int64_t{bottom} - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// What a window or monitor's DPI means for sizes: DPI ÷ 96.
inline constexpr double kBaseDpi = 96.0;
[[nodiscard]] inline double scale_for_dpi(std::uint32_t dpi) { return dpi / kBaseDpi; }

}  // namespace quilmar::shell
