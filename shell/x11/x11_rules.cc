/*
 * Display-free helpers for the X11 shell, each a pure function. Resource-database text is parsed
 * for Xft.dpi and turned into a clamped scale. A dropped text/uri-list becomes local file paths, a
 * portal colour-scheme value becomes a theme, and a profile folder is hashed into a fixed-length
 * instance name. Window sizes are also capped to the screen.
 */
#include "shell/x11/x11_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "base/percent_encoding.h"

namespace quilmar::shell::x11 {

namespace {

// A trailing '\r' is also stripped, so lines that end in CRLF parse the same as LF lines.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<double> xft_dpi(std::string_view resources) {
  std::optional<double> found;
  while (!resources.empty()) {
    const auto end = resources.find('\n');
    std::string_view line = resources.substr(0, end);
    // A last line with no newline is still read; after it, `resources` is empty and the loop ends.
    resources = end == std::string_view::npos ? std::string_view() : resources.substr(end + 1);
    const auto colon = line.find(':');
    // The name must match exactly after trimming, so "Xft.dpix" is not taken.
    if (colon == std::string_view::npos || trim(line.substr(0, colon)) != "Xft.dpi") continue;
    const std::string_view text = trim(line.substr(colon + 1));
    double value = 0;
    // from_chars also accepts "1e300", "nan" and "inf". The full-length check rejects trailing
    // text, and isfinite rejects nan and inf.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The last entry wins, as in the resource manager.
    if (ec == std::errc() && ptr == text.data() + text.size() && std::isfinite(value) &&
        value > 0) {
      found = value;
    } else {
      // A bad later entry clears an earlier good one: "Xft.dpi: 96" followed by "Xft.dpi: big"
      // gives no DPI.
      found.reset();
    }
  }
  return found;
}

double scale_from_resources(std::string_view resources) {
  const auto dpi = xft_dpi(resources);
  // For example, 144 / 96 = 1.5, while 4000 / 96 ≈ 41.7 is clamped to kMaxScale.
  return dpi ? std::clamp(*dpi / 96.0, kMinScale, kMaxScale) : 1.0;
}

PhysicalSize fit_to_screen(PhysicalSize size, PhysicalSize screen) {
  // A screen that tells no size limits nothing.
  if (screen.width > 0) size.width = std::min(size.width, screen.width);
  if (screen.height > 0) size.height = std::min(size.height, screen.height);
  return size;
}

std::vector<std::filesystem::path> uri_list_paths(std::string_view list) {
  std::vector<std::filesystem::path> paths;
  while (!list.empty()) {
    const auto end = list.find('\n');
    std::string_view line = trim(list.substr(0, end));
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    // "file:/a", seven characters, is the shortest form that can hold a path.
    if (line.size() < 7 || line.substr(0, 5) != "file:") continue;
    std::string_view rest = line.substr(5);
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      const auto slash = rest.find('/');
      if (slash == std::string_view::npos) continue;
      const std::string_view host = rest.substr(0, slash);
      // Another machine's file is no path here.
      if (!host.empty() && host != "localhost") continue;
      // Only the host is removed; the slash stays, so the path still starts with '/'.
      rest.remove_prefix(slash);
    }
    // Rejects relative forms such as "file:relative".
    if (!rest.starts_with('/')) continue;
    // A query or fragment is no part of a file's name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    // A line whose escapes the decoder refuses, such as "%2" or "%zz", is skipped.
    auto decoded = base::percent_decode_strict(rest);
    // A NUL cannot be part of a path.
    if (!decoded || decoded->find('\0') != std::string::npos) continue;
    paths.emplace_back(std::move(*decoded));
  }
  return paths;
}

Theme theme_from_color_scheme(std::uint32_t value) {
  // Only 1 gives dark; 0, 2 and every unknown value give light.
  return value == 1 ? Theme::kDark : Theme::kLight;
}

std::string instance_file_stem(std::string_view profile) {
  // FNV-1a over the folder's bytes.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : profile) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char text[32];
  // "instance-" (9 characters) plus 16 zero-padded hex digits always makes 25 characters, which
  // fits in the 32-byte buffer with its NUL.
  std::snprintf(text, sizeof text, "instance-%016llx", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace quilmar::shell::x11
