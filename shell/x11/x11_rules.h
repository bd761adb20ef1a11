// The X11 shell's rules that need no display: the scale from the resource
// database's Xft.dpi, file paths from a dropped text/uri-list, the theme
// from the desktop portal's colour-scheme value, and the name under which
// one running instance's files are named.
//
// Threads: pure functions over values; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/types.h"
#include "src/manifest.h"

namespace quilmar::shell::x11 {

// The value of "Xft.dpi" in a resource database string (the root window's
// RESOURCE_MANAGER); none when absent, not a number or not positive.
[[nodiscard]] std::optional<double> xft_dpi(std::string_view resources);

// The scales a desktop can ask of us. Desktop environments offer 0.5 (a
// halved font DPI) to 4 (GNOME's and KDE's largest whole scale); anything
// outside that is a broken or hostile setting, not a wish.
inline constexpr double kMinScale = 0.5;
inline constexpr double kMaxScale = 4.0;

// DPI ÷ 96, clamped to [kMinScale, kMaxScale]; 1.0 when the desktop names
// no DPI.
[[nodiscard]] double scale_from_resources(std::string_view resources);

// A window size the screen can hold: each side at most the screen's (a
// window larger than the screen can neither be seen nor moved whole).
[[nodiscard]] PhysicalSize fit_to_screen(PhysicalSize size, PhysicalSize screen);

// The file-system paths of a text/uri-list (RFC 2483): one URI a line,
// "#" lines are comments; file URIs on this host ("file:///p",
// "file://localhost/p") are percent-decoded, every other item is skipped.
[[nodiscard]] std::vector<std::filesystem::path> uri_list_paths(std::string_view list);

// org.freedesktop.appearance color-scheme: 1 prefers dark; 0 (no
// preference), 2 (prefers light) and anything else give light.
[[nodiscard]] Theme theme_from_color_scheme(std::uint32_t value);

// What the running instance's lock and socket are called, per profile
// folder: two browsers cannot share one profile, but two profiles may each
// run one. A short, fixed-length name for any path.
[[nodiscard]] std::string instance_file_stem(std::string_view profile);

}  // namespace quilmar::shell::x11
