// The engine's first script, scripts/engine.js (embedded at build time by
// bridge/embed_scripts.cmake), and the bindings it wraps. It runs first in
// every document of every session (page_sessions.cc adds it).
//
// Threads: constants; any thread.
#pragma once

#include <string_view>

namespace quilmar::browser::chromium {

namespace script_sources {
extern const std::string_view engine;
}  // namespace script_sources

// The bindings the script wraps and then removes from the page's global
// object; engine.js names them too.
inline constexpr std::string_view kPostBinding = "__quilmar_webview_post__";
inline constexpr std::string_view kCloseBinding = "__quilmar_window_close__";
// The top document's viewport and window, in CSS pixels, with its device
// pixel ratio: "[innerWidth,innerHeight,outerWidth,outerHeight,ratio]",
// read through the getters as they were before any page script ran.
inline constexpr std::string_view kViewportBinding = "__quilmar_viewport__";

}  // namespace quilmar::browser::chromium
