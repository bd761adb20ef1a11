// The Linux platform: the X11 window system, the system's Chromium headed
// inside its window, the page bridge over it, and one running client per
// user and profile.
//
// Threads: main thread.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "shell/app.h"

namespace quilmar::shell::x11 {

struct X11PlatformOptions {
  // Replaces the play page (test builds only; the product passes none).
  std::optional<std::string> address;
  // Added to the browser's command line (tests: loopback-only names).
  std::vector<std::string> browser_arguments;
  // The engine's observations, for tools that print them.
  std::function<void(const nlohmann::ordered_json&)> observe;
  // Where the browser search looks for its fixed paths (/usr/lib/...,
  // /snap/..., /opt/...): a scratch system of the tests; the product passes
  // none. When nothing is found there, the engine's own query (of the real
  // system) still applies.
  std::string browser_search_root;
};

// When another client already runs for this user and profile, it is asked
// to bring its window to the front and this process ends with status 0.
[[nodiscard]] base::Result<Platform> make_x11_platform(const AppBuilder& builder,
                                                       const AppManifest& manifest,
                                                       X11PlatformOptions options = {});

}  // namespace quilmar::shell::x11
