// The window that says Chromium was not found and how to install it: a
// small modal dialog of our own, drawn with the core X fonts, with one OK
// button. It returns once the user has closed it (OK, Return, Escape or the
// window's close button).
//
// Threads: main thread; it runs its own loop on the shell's display while
// it is open, as a modal dialog does.
#pragma once

#include <array>
#include <string_view>

#include "shell/x11/x11_backend.h"

namespace quilmar::shell::x11 {

inline constexpr std::string_view kMissingRuntimeTitle = "Error";
inline constexpr std::array<std::string_view, 6> kMissingRuntimeLines = {
    "Could not find Chromium, the browser QUILMAR shows its page with.",
    "",
    "Install it with:",
    "    sudo apt install chromium",
    "",
    "and start QUILMAR again.",
};
inline constexpr std::string_view kOkButton = "OK";

// `owner` (the window it belongs to; may be 0).
void show_missing_runtime_dialog(X11Backend& backend, XWindow owner);

}  // namespace quilmar::shell::x11
