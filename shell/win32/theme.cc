/*
 * Decides a window's light or dark theme and applies it on Windows. windows_version reads the real
 * build once through ntdll's RtlGetVersion and caches it, and dark_mode_supported hands major and
 * build to shell::dark_mode_supported. Each entry point here returns early, or skips the system
 * queries, when that answer is no. window_theme gathers a preferred theme, the registry's
 * AppsUseLightTheme value, a deferred uxtheme query and the high-contrast flag, then lets
 * decide_theme choose. apply_theme sets the DWM dark-mode attribute chosen for the build. The
 * uxtheme entry points are resolved by ordinal, and each call is skipped when the lookup yields
 * null.
 */
#include "shell/win32/theme.h"

#include <dwmapi.h>

#include "base/win32/system_function.h"
#include "shell/window_model.h"

namespace quilmar::shell::win32 {

namespace {

using base::win32::system_function;

// Before build 18362 ordinal 135 takes a BOOL (AllowDarkModeForApp), from
// then on a preferred app mode, where 1 allows dark mode.
constexpr std::uint32_t kPreferredAppModeBuild = 18362;
// The value passed to ordinal 135 on builds from kPreferredAppModeBuild on; on earlier builds TRUE
// goes in its place.
constexpr int kAllowDark = 1;

using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
using SetPreferredAppModeFn = int(WINAPI*)(int);
using RefreshImmersiveColorPolicyStateFn = void(WINAPI*)();
using AllowDarkModeForWindowFn = BOOL(WINAPI*)(HWND, BOOL);
using ShouldAppsUseDarkModeFn = BOOL(WINAPI*)();

// Looks an export up by ordinal: MAKEINTRESOURCEA puts the number in the name slot. Callers treat
// a null result as an absent entry point and skip the call.
template <typename Fn>
Fn uxtheme(WORD ordinal) {
  return system_function<Fn>(L"uxtheme.dll", MAKEINTRESOURCEA(ordinal));
}

// nullopt when the value cannot be read as a DWORD, for instance when it is absent; window_theme
// then leaves apps_use_light_theme empty for decide_theme.
std::optional<std::uint32_t> apps_use_light_theme() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kAppsUseLightTheme, RRF_RT_REG_DWORD,
                   nullptr, &value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

// True only when the query succeeds and the on-flag is set; a failed query counts as no high
// contrast.
bool high_contrast() {
  HIGHCONTRASTA contrast{};
  contrast.cbSize = sizeof(contrast);
  return SystemParametersInfoA(SPI_GETHIGHCONTRAST, sizeof(contrast), &contrast, 0) &&
         (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

}  // namespace

WindowsVersion windows_version() {
  // Computed on the first call only, as a function-local static; a missing RtlGetVersion or a
  // nonzero status leaves both fields 0, and that zero version is what dark_mode_supported is then
  // asked about.
  static const WindowsVersion version = [] {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    const auto get = system_function<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion");
    if (get == nullptr || get(&info) != 0) return WindowsVersion{};
    return WindowsVersion{info.dwMajorVersion, info.dwBuildNumber};
  }();
  return version;
}

bool dark_mode_supported() {
  const WindowsVersion version = windows_version();
  return shell::dark_mode_supported(version.major, version.build);
}

void allow_dark_mode_for_app() {
  if (!dark_mode_supported()) return;
  const auto allow = uxtheme<SetPreferredAppModeFn>(kSetPreferredAppMode);
  // Without ordinal 135 there is nothing to refresh. This also keeps Wine
  // safe: it exports IsThemePartDefined under ordinal 104.
  if (allow == nullptr) return;
  // Build 18362 or later takes the argument as a preferred app mode (kAllowDark), earlier builds
  // as a BOOL (TRUE); both are 1, but the two meanings stay apart.
  allow(windows_version().build >= kPreferredAppModeBuild ? kAllowDark : TRUE);
  // Runs only after the mode has been set, and only when its ordinal resolves.
  if (const auto refresh =
          uxtheme<RefreshImmersiveColorPolicyStateFn>(kRefreshImmersiveColorPolicyState)) {
    refresh();
  }
}

void allow_dark_mode_for_window(HWND window) {
  if (!dark_mode_supported()) return;
  if (const auto allow = uxtheme<AllowDarkModeForWindowFn>(kAllowDarkModeForWindow)) {
    allow(window, TRUE);
  }
}

Theme window_theme(const std::optional<Theme>& preferred) {
  ThemeInputs inputs;
  inputs.dark_mode_supported = dark_mode_supported();
  inputs.preferred = preferred;
  // A preferred theme needs neither the registry nor uxtheme. system_prefers_dark is stored as a
  // lambda, not as its result, so uxtheme is asked only if decide_theme calls it.
  if (inputs.dark_mode_supported && !preferred) {
    inputs.apps_use_light_theme = apps_use_light_theme();
    inputs.system_prefers_dark = [] {
      const auto ask = uxtheme<ShouldAppsUseDarkModeFn>(kShouldAppsUseDarkMode);
      return ask != nullptr && ask() != FALSE;
    };
  }
  // Read whatever the preference, so decide_theme can weigh high contrast against a preferred
  // theme too.
  inputs.high_contrast = high_contrast();
  return decide_theme(inputs);
}

void apply_theme(HWND window, Theme theme, bool redraw) {
  if (!dark_mode_supported()) return;
  // dark_mode_attribute chooses the attribute id from the build; the DWM result is discarded.
  const BOOL dark = theme == Theme::kDark ? TRUE : FALSE;
  (void)DwmSetWindowAttribute(window, dark_mode_attribute(windows_version().build), &dark,
                              sizeof(dark));
  if (redraw) {
    // The caption takes the attribute when it is next activated or
    // deactivated: toggle once and back.
    const BOOL active = GetActiveWindow() == window ? TRUE : FALSE;
    // WM_NCACTIVATE's wParam is the active state: the inverse first, then the real one, so the
    // window ends as it was.
    DefWindowProcW(window, WM_NCACTIVATE, !active, 0);
    DefWindowProcW(window, WM_NCACTIVATE, active, 0);
  }
}

}  // namespace quilmar::shell::win32
