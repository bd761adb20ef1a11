// The application manifest: the compiled-in record of everything the program
// is configured with. Built exactly once, by value, on the manifest worker,
// then owned by the running application and never changed.
//
// Threads: built on the manifest worker; immutable afterwards, so any thread
// may read it without a lock (the grant table's owner adds its own lock).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/semver.h"
#include "base/url.h"
#include "src/asset_table.h"
#include "src/grant_table.h"
#include "src/permission_catalogue.h"

namespace quilmar {

// The service's web host; the play page lives on it.
inline constexpr std::string_view kServiceHost = "quilmar.xyz";
inline constexpr std::string_view kProductName = "QUILMAR";
inline constexpr std::string_view kVersionText = "0.2.1";
inline constexpr std::string_view kIdentifier = "xyz.quilmar.client";

// The play page address of this build: the service's play page, unless a
// test build replaced it at configure time.
[[nodiscard]] std::string_view play_page_address();

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct PackageInfo {
  std::string name;
  base::SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// What a window shows: a page on the web, a path inside the program's own
// assets, or an address on one of its custom schemes.
struct WebviewUrl {
  enum class Kind { kExternal, kApp, kCustomProtocol };
  Kind kind = Kind::kApp;
  base::Url url;     // kExternal, kCustomProtocol
  std::string path;  // kApp
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
};
// Either a plain switch or a margin to keep from the monitor's edges.
using PreventOverflow = std::variant<bool, LogicalSize>;

struct Color {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};

struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;
};

enum class Theme { kLight, kDark };
enum class TitleBarStyle { kVisible, kTransparent, kOverlay };
enum class BackgroundThrottling { kDisabled, kSuspend, kThrottle };
enum class ScrollBarStyle { kDefault, kFluentOverlay };

// One window's definition; members in their declared order, named after the
// keys of their serialised form. Sizes and positions are logical pixels.
struct WindowConfig {
  std::string label;
  bool create = true;
  WebviewUrl url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  bool no_redirection_bitmap = false;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::kVisible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<base::Url> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Color> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::kDefault;
  bool limit_navigations_to_app_bound_domains = false;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;
};

// How pages reach the bridge. "brownfield": directly, without an isolation
// frame.
enum class BridgePattern { kBrownfield, kIsolation };

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  std::map<std::string, std::string> headers;  // custom response headers
  bool freeze_prototype = false;
  BridgePattern pattern = BridgePattern::kBrownfield;
  std::vector<std::string> capabilities;
  std::vector<std::string> asset_protocol_scope;
};

struct AppSection {
  std::vector<WindowConfig> windows;
  SecuritySettings security;
  bool tray_icon = false;
  std::optional<std::string> app_data_override;  // unset: default location
};

struct BuildSection {
  std::optional<std::string> dev_url;
  std::optional<std::string> frontend_dist;
};

enum class WebviewInstallMode {
  kDownloadBootstrapper,
  kEmbedBootstrapper,
  kOfflineInstaller,
  kFixedRuntime
};

struct PackagingSection {
  std::vector<std::string> icons;
  WebviewInstallMode webview_install_mode = WebviewInstallMode::kDownloadBootstrapper;
  bool webview_install_silent = true;
  std::optional<std::string> fixed_runtime_path;  // only in fixed-runtime mode
};

struct Config {
  Identity identity;
  AppSection app;
  BuildSection build;
  PackagingSection bundle;
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
};

// An image in red, green, blue, alpha byte order.
struct Icon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppManifest {
  Config config;
  PackageInfo package;
  std::optional<Icon> default_window_icon;
  PermissionCatalogue catalogue;
  // Shared so the run loop can keep it behind its lock while the manifest
  // stays immutable.
  std::shared_ptr<const GrantTable> grant_table;
  AssetTable assets;
};

// Builds the manifest. Called once, on the manifest worker.
[[nodiscard]] AppManifest build_manifest();

// The serialised window definition: its 63 keys in declared order.
[[nodiscard]] nlohmann::ordered_json to_json(const WindowConfig& window);
// What the packager's tool prints.
[[nodiscard]] nlohmann::ordered_json to_json(const AppManifest& manifest);

}  // namespace quilmar
