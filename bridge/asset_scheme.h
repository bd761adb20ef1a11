// The application-asset scheme `shell`: serves the program's own files from
// the manifest's asset table at http://shell.localhost/.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "browser/scheme.h"
#include "src/asset_table.h"

namespace quilmar::bridge {

// The value of Access-Control-Allow-Origin on every answer, computed once
// per web view from its start address: "null" for data: and host-less
// addresses, prefix://<scheme>.localhost for a program scheme, and the
// address's own scheme://host[:port] for http and https.
// Threads: pure; any thread.
[[nodiscard]] std::string window_origin(const base::Url& start_address, bool secure_schemes);

enum class DiagnosticLevel { kDebug, kError };
// Where the lookup's diagnostics go; the program configures none.
using AssetDiagnostics = std::function<void(DiagnosticLevel, std::string_view)>;

struct AssetLookup {
  std::string key;                  // the key found, or the path looked up
  std::optional<std::string> data;  // none: not found
};

// Finds the asset for a request path ("/docs/", "/%41.js"): the decoded
// path, then path.html, path/index.html and index.html.
// Threads: any thread (the table is immutable).
[[nodiscard]] AssetLookup look_up_asset(const AssetTable& assets, std::string_view path,
                                        const AssetDiagnostics& diagnostics = {});

// Media type of an asset, from its name and, for unknown names, its content.
[[nodiscard]] std::string_view asset_media_type(std::string_view key, std::string_view content);

struct AssetSchemeSettings {
  std::string window_origin;
  // The manifest's configured response headers and content-security policy.
  std::map<std::string, std::string> headers;
  std::optional<std::string> csp;
};

// The scheme handler. It answers once, on the calling thread, before it
// returns. `assets` must outlive the handler.
// Threads: main thread.
[[nodiscard]] browser::SchemeHandler asset_scheme_handler(const AssetTable& assets,
                                                          AssetSchemeSettings settings,
                                                          AssetDiagnostics diagnostics = {});

}  // namespace quilmar::bridge
