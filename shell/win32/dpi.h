// DPI awareness and scaling, with the newer functions looked up at run time
// and the fallbacks written next to each lookup.
//
// Threads: main thread (become_dpi_aware once, before any window).
#pragma once

#include <windows.h>

#include <cstdint>

#include "shell/window_model.h"

namespace quilmar::shell::win32 {

// Which call made the process DPI aware.
enum class DpiAwareness {
  kPerMonitorV2,  // SetProcessDpiAwarenessContext(PER_MONITOR_AWARE_V2)
  kPerMonitor,    // SetProcessDpiAwarenessContext(PER_MONITOR_AWARE)
  kShcore,        // SetProcessDpiAwareness(PROCESS_PER_MONITOR_DPI_AWARE)
  kSystem,        // SetProcessDPIAware()
};

// Once per process; later calls return the first answer.
DpiAwareness become_dpi_aware();

// A window's DPI; 96 when nothing can say.
[[nodiscard]] std::uint32_t window_dpi(HWND window);
// A monitor's effective DPI ÷ 96; 1 when that cannot be asked.
[[nodiscard]] double monitor_scale(HMONITOR monitor);

// What the frame of `style` adds around a client area at `dpi`; nothing for
// a window without decorations.
[[nodiscard]] FrameInsets frame_insets(DWORD style, DWORD ex_style, std::uint32_t dpi,
                                       bool decorations);

// Lets Windows scale the caption and frame of a per-monitor aware window
// (before PER_MONITOR_AWARE_V2 made that automatic).
void enable_non_client_dpi_scaling(HWND window);

}  // namespace quilmar::shell::win32
