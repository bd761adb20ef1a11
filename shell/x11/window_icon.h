// The program's icon for the window manager: the _NET_WM_ICON property's
// values, every drawn size, built from the icon art at build time.
//
// Threads: any thread.
#pragma once

#include <vector>

namespace quilmar::shell::x11 {

// Width, height and ARGB pixels for each size, one long per value, as
// Xlib hands 32-bit properties over.
[[nodiscard]] std::vector<long> window_icon_property();

}  // namespace quilmar::shell::x11
