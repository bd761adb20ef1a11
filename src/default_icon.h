// The default window icon: read from the executable's own icon resource
// while the manifest is built. Only Windows executables carry one; elsewhere
// there is none.
//
// Threads: any thread (the manifest worker calls it); the pixel rules are
// pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "src/manifest.h"

namespace quilmar {

// The resource id of the application's icon group (also IDI_APPLICATION).
inline constexpr std::uint16_t kAppIconResource = 32512;
// Icon size when the system reports none.
inline constexpr int kFallbackIconSize = 32;
// Goes to the log, which has no sink in this program.
inline constexpr std::string_view kDefaultIconWarning =
    "failed to load the default window icon from the application icon resource:";
inline constexpr std::string_view kMonochromeIconText = "monochrome icons are not supported";

// The large-icon metric as the icon's side: a value of 0 or less means 32.
[[nodiscard]] constexpr int icon_side(int metric) {
  return metric > 0 ? metric : kFallbackIconSize;
}

// Whether the colour pixels carry no transparency of their own, so that it
// must come from the icon's mask.
[[nodiscard]] inline bool needs_mask_alpha(const std::vector<std::uint8_t>& bgra) {
  for (std::size_t i = 3; i < bgra.size(); i += 4) {
    if (bgra[i] != 0) return false;
  }
  return true;
}

// Blue, green, red, alpha pixels (as GetDIBits gives them) to red, green,
// blue, alpha. When no pixel has any alpha, a pixel of `mask` (same layout)
// whose first byte is 0 makes it opaque, any other transparent.
[[nodiscard]] inline std::vector<std::uint8_t> icon_rgba(std::vector<std::uint8_t> bgra,
                                                         const std::vector<std::uint8_t>& mask) {
  const bool from_mask = needs_mask_alpha(bgra);
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    if (from_mask) bgra[i + 3] = i < mask.size() && mask[i] == 0 ? 255 : 0;
    std::swap(bgra[i], bgra[i + 2]);
  }
  return bgra;
}

// Loads icon 32512 of the running executable at the system's large-icon
// size.
[[nodiscard]] base::Result<Icon> load_default_window_icon();

}  // namespace quilmar
