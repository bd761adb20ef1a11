// The window that says no browser was found and which ones to install (or
// why the one QUILMAR_BROWSER names cannot be used): a small modal dialog of
// our own, drawn with the core X fonts, with one OK button. It returns once
// the user has closed it (OK, Return, Escape or the window's close button).
//
// Threads: main thread; it runs its own loop on the shell's display while
// it is open, as a modal dialog does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "browser/chromium/posix/find_browser.h"
#include "shell/x11/x11_backend.h"

namespace quilmar::shell::x11 {

inline constexpr std::string_view kMissingRuntimeTitle = "Error";
inline constexpr std::string_view kNoBrowserLine =
    "Could not find a browser for QUILMAR to show its page with.";
inline constexpr std::string_view kBrowserChoicesLine =
    "QUILMAR uses Chromium, Google Chrome, Microsoft Edge or Brave.";
inline constexpr std::string_view kInstallLine = "Install one of them, for example Chromium with:";
inline constexpr std::string_view kInstallCommandLine = "    sudo apt install chromium";
inline constexpr std::string_view kStartAgainLine =
    "and start QUILMAR again, or name one with QUILMAR_BROWSER=/path/to/browser.";
inline constexpr std::string_view kFlatpakLine =
    "A Flatpak browser cannot be used: it cannot take the pipe QUILMAR drives the browser through.";
inline constexpr std::string_view kFlatpaksFoundLine = "Found, but not usable: ";
inline constexpr std::string_view kCorrectChoiceLine =
    "Correct or unset QUILMAR_BROWSER, and start QUILMAR again.";
inline constexpr std::string_view kOkButton = "OK";

// The dialog's text, one entry a line, for what the search found.
[[nodiscard]] std::vector<std::string> missing_runtime_lines(
    const browser::chromium::BrowserSearch& search);

// `owner` (the window it belongs to; may be 0).
void show_missing_runtime_dialog(X11Backend& backend, XWindow owner,
                                 const std::vector<std::string>& lines);

}  // namespace quilmar::shell::x11
