// How Linux finds the browser, with its inputs given, for tests.
//
// Threads: any thread.
#pragma once

#include <optional>
#include <string>

namespace quilmar::browser::chromium {

// The runtime's executable: inside `fixed_folder` when that is set (as the
// Windows loader honours WEBVIEW2_BROWSER_EXECUTABLE_FOLDER; no fallback),
// otherwise Debian's Chromium, or chromium/chromium-browser/chrome on
// `path_variable`.
[[nodiscard]] std::optional<std::string> find_browser_executable(const char* fixed_folder,
                                                                 const char* path_variable);

}  // namespace quilmar::browser::chromium
