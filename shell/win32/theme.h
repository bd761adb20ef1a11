// The window's light or dark theme: the system's app colour mode (the
// Personalize registry value, else uxtheme's own answer), cancelled by high
// contrast, shown through the DWM's dark-mode attribute. The dark-mode
// entry points of uxtheme have no names, only ordinals, and are looked up
// at run time; Wine has none of them.
//
// Threads: main thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

#include "src/manifest.h"

namespace quilmar::shell::win32 {

// uxtheme.dll ordinals.
inline constexpr WORD kRefreshImmersiveColorPolicyState = 104;
inline constexpr WORD kShouldAppsUseDarkMode = 132;
inline constexpr WORD kAllowDarkModeForWindow = 133;
inline constexpr WORD kSetPreferredAppMode = 135;  // AllowDarkModeForApp before build 18362
inline constexpr wchar_t kPersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
inline constexpr wchar_t kAppsUseLightTheme[] = L"AppsUseLightTheme";

struct WindowsVersion {
  std::uint32_t major = 0;
  std::uint32_t build = 0;
};
// The real version (RtlGetVersion): GetVersionEx answers Windows 8 to an
// executable whose manifest names no newer system, as ours does not.
[[nodiscard]] WindowsVersion windows_version();

[[nodiscard]] bool dark_mode_supported();

// Once, at start: the process may use dark mode.
void allow_dark_mode_for_app();
// For each window, after it is created.
void allow_dark_mode_for_window(HWND window);

// The theme a window takes now.
[[nodiscard]] Theme window_theme(const std::optional<Theme>& preferred);
// Sets the caption's dark-mode attribute; with `redraw` the caption is
// repainted at once (a failure is cosmetic and ignored).
void apply_theme(HWND window, Theme theme, bool redraw);

}  // namespace quilmar::shell::win32
