/*
 * Builds the manifest the program runs with, and renders it and each window's settings as
 * insertion-ordered JSON. build_manifest fills in the identity, a single main window aimed at the
 * play page, bundle and package settings, an optional default icon, the permission catalogue, and
 * an empty grant table held behind a const shared pointer. The to_json functions walk that
 * structure, turning enums into fixed names and unset optionals into null.
 */
#include "src/manifest.h"

#include <cmath>
#include <cstdlib>

#include "src/default_icon.h"
#include "src/json_output.h"

namespace quilmar {
namespace {

using Json = nlohmann::ordered_json;

Json color_json(const Color& c) {
  return {{"red", c.red}, {"green", c.green}, {"blue", c.blue}, {"alpha", c.alpha}};
}

Json url_json(const WebviewUrl& url) {
  // An app URL is written as its path; any other kind is written as the serialized URL.
  if (url.kind == WebviewUrl::Kind::kApp) return url.path;
  return url.url.serialize();
}

const char* theme_name(Theme t) { return t == Theme::kDark ? "dark" : "light"; }

// kVisible breaks out to the shared return after the switch, which also catches any value outside
// the listed enumerators.
const char* title_bar_style_name(TitleBarStyle s) {
  switch (s) {
    case TitleBarStyle::kTransparent:
      return "Transparent";
    case TitleBarStyle::kOverlay:
      return "Overlay";
    case TitleBarStyle::kVisible:
      break;
  }
  return "Visible";
}

// As above, kDisabled and any unlisted value reach the return below the switch.
const char* throttling_name(BackgroundThrottling b) {
  switch (b) {
    case BackgroundThrottling::kSuspend:
      return "suspend";
    case BackgroundThrottling::kThrottle:
      return "throttle";
    case BackgroundThrottling::kDisabled:
      break;
  }
  return "disabled";
}

// kDownloadBootstrapper, the mode build_manifest sets, breaks out to the return after the switch.
const char* install_mode_name(WebviewInstallMode mode) {
  switch (mode) {
    case WebviewInstallMode::kEmbedBootstrapper:
      return "embedBootstrapper";
    case WebviewInstallMode::kOfflineInstaller:
      return "offlineInstaller";
    case WebviewInstallMode::kFixedRuntime:
      return "fixedRuntime";
    case WebviewInstallMode::kDownloadBootstrapper:
      break;
  }
  return "downloadBootstrapper";
}

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.create = true;
  // The address is a constant of the build; failing to parse it is a build
  // fault that the manifest tests catch.
  auto play = base::parse_url(play_page_address());
  // abort ends the process at once, so no manifest is ever built with an unset window URL.
  if (!play.ok()) std::abort();
  w.url = WebviewUrl{WebviewUrl::Kind::kExternal, std::move(play).value(), {}};
  // The window opens at 1440 by 960 with a 1024 by 720 minimum; the minimum fields are optionals,
  // so once set they print as numbers rather than null.
  w.width = 1440;
  w.height = 960;
  w.min_width = 1024;
  w.min_height = 720;
  w.title = std::string(kProductName);
  // Stated explicitly: the browser's developer tools are off.
  w.devtools = false;
  return w;
}

}  // namespace

std::string_view play_page_address() {
#ifdef QUILMAR_PLAY_URL_OVERRIDE
  // A non-empty override replaces the built address; an empty override is ignored, so the default
  // address is used.
  static constexpr std::string_view kOverride = QUILMAR_PLAY_URL_OVERRIDE;
  if (!kOverride.empty()) return kOverride;
#endif
  static const std::string address =
      "https://" + std::string(kServiceHost) +
      "/play/?lang=en&client=desktop&client_version=" + std::string(kVersionText);
  return address;
}

AppManifest build_manifest() {
  // Every field not set below keeps its default from AppManifest and prints as that default.
  AppManifest m;
  m.config.identity = {std::string(kProductName), std::string(kVersionText),
                       std::string(kIdentifier)};
  m.config.app.windows.push_back(main_window());
  m.config.app.security = SecuritySettings{};
  m.config.bundle.icons = {"icons/icon.ico", "icons/icon.icns", "icons/128x128.png"};
  m.config.bundle.webview_install_mode = WebviewInstallMode::kDownloadBootstrapper;
  m.config.bundle.webview_install_silent = true;

  // The same version text feeds the identity as plain text and the package as a parsed semantic
  // version.
  auto version = base::SemanticVersion::parse(kVersionText);
  if (!version.ok()) std::abort();  // a constant; the manifest tests pin it
  m.package = PackageInfo{std::string(kProductName), std::move(version).value(), "",
                          "QUILMAR desktop client", "quilmar-client"};

  // A failure leaves the icon unset; its warning would go to the log, which
  // has no sink in this program.
  if (auto icon = load_default_window_icon(); icon.ok()) m.default_window_icon = std::move(*icon);

  m.catalogue = build_permission_catalogue();
  // The empty table refuses every check. to_json dereferences this pointer, so it must be set
  // before the manifest is printed.
  m.grant_table = std::make_shared<const GrantTable>(GrantTable::empty());
  return m;
}

Json to_json(const WindowConfig& w) {
  Json j = Json::object();
  j["label"] = w.label;
  j["create"] = w.create;
  j["url"] = url_json(w.url);
  // optional_json without a converter writes the value as it is; an unset optional becomes null.
  j["userAgent"] = optional_json(w.user_agent);
  j["dragDropEnabled"] = w.drag_drop_enabled;
  j["center"] = w.center;
  j["x"] = optional_json(w.x);
  j["y"] = optional_json(w.y);
  j["width"] = w.width;
  j["height"] = w.height;
  j["minWidth"] = optional_json(w.min_width);
  j["minHeight"] = optional_json(w.min_height);
  j["maxWidth"] = optional_json(w.max_width);
  j["maxHeight"] = optional_json(w.max_height);
  // Overflow prevention is either a plain flag, written as true or false, or a margin, written as
  // an object with width and height.
  j["preventOverflow"] = optional_json(w.prevent_overflow, [](const PreventOverflow& p) {
    if (const bool* on = std::get_if<bool>(&p)) return Json(*on);
    const auto& margin = std::get<LogicalSize>(p);
    return Json{{"width", margin.width}, {"height", margin.height}};
  });
  j["resizable"] = w.resizable;
  j["maximizable"] = w.maximizable;
  j["minimizable"] = w.minimizable;
  j["closable"] = w.closable;
  j["title"] = w.title;
  j["fullscreen"] = w.fullscreen;
  j["focus"] = w.focus;
  j["focusable"] = w.focusable;
  j["transparent"] = w.transparent;
  j["maximized"] = w.maximized;
  j["visible"] = w.visible;
  j["decorations"] = w.decorations;
  j["alwaysOnBottom"] = w.always_on_bottom;
  j["alwaysOnTop"] = w.always_on_top;
  j["visibleOnAllWorkspaces"] = w.visible_on_all_workspaces;
  j["contentProtected"] = w.content_protected;
  j["skipTaskbar"] = w.skip_taskbar;
  j["windowClassname"] = optional_json(w.window_classname);
  j["noRedirectionBitmap"] = w.no_redirection_bitmap;
  // Plain functions such as theme_name serve directly as converters for optional_json.
  j["theme"] = optional_json(w.theme, theme_name);
  j["titleBarStyle"] = title_bar_style_name(w.title_bar_style);
  j["trafficLightPosition"] = optional_json(w.traffic_light_position, [](const LogicalPosition& p) {
    return Json{{"x", p.x}, {"y", p.y}};
  });
  j["hiddenTitle"] = w.hidden_title;
  j["acceptFirstMouse"] = w.accept_first_mouse;
  j["tabbingIdentifier"] = optional_json(w.tabbing_identifier);
  j["additionalBrowserArgs"] = optional_json(w.additional_browser_args);
  j["shadow"] = w.shadow;
  j["windowEffects"] = optional_json(w.window_effects, [](const WindowEffects& e) {
    return Json{{"effects", e.effects},
                {"state", optional_json(e.state)},
                {"radius", optional_json(e.radius)},
                {"color", optional_json(e.color, color_json)}};
  });
  j["incognito"] = w.incognito;
  j["parent"] = optional_json(w.parent);
  j["proxyUrl"] = optional_json(w.proxy_url, [](const base::Url& u) { return u.serialize(); });
  j["zoomHotkeysEnabled"] = w.zoom_hotkeys_enabled;
  j["browserExtensionsEnabled"] = w.browser_extensions_enabled;
  j["useHttpsScheme"] = w.use_https_scheme;
  j["devtools"] = optional_json(w.devtools);
  j["backgroundColor"] = optional_json(w.background_color, color_json);
  j["backgroundThrottling"] = optional_json(w.background_throttling, throttling_name);
  j["javascriptDisabled"] = w.javascript_disabled;
  j["allowLinkPreview"] = w.allow_link_preview;
  j["disableInputAccessoryView"] = w.disable_input_accessory_view;
  j["dataDirectory"] = optional_json(w.data_directory);
  j["dataStoreIdentifier"] = optional_json(w.data_store_identifier);
  // Only kFluentOverlay has its own name; every other style prints as default.
  j["scrollBarStyle"] =
      w.scroll_bar_style == ScrollBarStyle::kFluentOverlay ? "fluentOverlay" : "default";
  j["limitNavigationsToAppBoundDomains"] = w.limit_navigations_to_app_bound_domains;
  j["activityName"] = optional_json(w.activity_name);
  j["createdByActivityName"] = optional_json(w.created_by_activity_name);
  j["requestedBySceneIdentifier"] = optional_json(w.requested_by_scene_identifier);
  j["generalAutofillEnabled"] = w.general_autofill_enabled;
  return j;
}

Json to_json(const AppManifest& m) {
  const auto& id = m.config.identity;
  const auto& sec = m.config.app.security;
  Json windows = Json::array();
  // Windows are written in the order the config holds them; build_manifest adds only main.
  for (const auto& w : m.config.app.windows) windows.push_back(to_json(w));
  // The bridge pattern prints brownfield only for kBrownfield and isolation otherwise. assetsEmpty
  // reports whether the asset table has no entries.
  return {
      {"identity",
       {{"productName", id.product_name}, {"version", id.version}, {"identifier", id.identifier}}},
      {"package",
       {{"name", m.package.name},
        {"version", m.package.version.to_string()},
        {"authors", m.package.authors},
        {"description", m.package.description},
        {"packageName", m.package.package_name}}},
      {"windows", std::move(windows)},
      {"security",
       {{"csp", optional_json(sec.csp)},
        {"devCsp", optional_json(sec.dev_csp)},
        {"headers", sec.headers},
        {"freezePrototype", sec.freeze_prototype},
        {"pattern", sec.pattern == BridgePattern::kBrownfield ? "brownfield" : "isolation"},
        {"capabilities", sec.capabilities},
        {"assetProtocolScope", sec.asset_protocol_scope}}},
      {"build",
       {{"devUrl", optional_json(m.config.build.dev_url)},
        {"frontendDist", optional_json(m.config.build.frontend_dist)}}},
      {"bundle",
       {{"icon", m.config.bundle.icons},
        {"webviewInstallMode",
         {{"type", install_mode_name(m.config.bundle.webview_install_mode)},
          {"silent", m.config.bundle.webview_install_silent}}}}},
      {"plugins", m.config.plugins},
      {"assetsEmpty", m.assets.empty()},
      {"permissions", to_json(m.catalogue)},
      {"grants", to_json(*m.grant_table)},
  };
}

}  // namespace quilmar
