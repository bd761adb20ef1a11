/*
 * Checks what build_manifest produces against fixed values: the one window's serialised keys and
 * values in order, the parts of its page address, the identity, package and settings sections, and
 * that the asset and grant tables are empty. All tests read one shared instance through
 * manifest().
 */
#include "src/manifest.h"

#include <gtest/gtest.h>

namespace quilmar {
namespace {

using Json = nlohmann::ordered_json;

// Initialised on the first call only, thread-safely since C++11; every test gets this same object.
const AppManifest& manifest() {
  static const AppManifest m = build_manifest();
  return m;
}

// Compares by position because ordered_json keeps insertion order, so a key in the wrong place
// fails too. The values show where the built window departs from the struct defaults: width 1440
// not 800, minWidth 1024, and devtools false rather than null.
TEST(ManifestTest, WindowDefinitionHasAllKeysInDeclaredOrder) {
  // clang-format off
  const std::vector<std::pair<std::string, Json>> expected = {
    {"label", "main"}, {"create", true},
    {"url", "https://quilmar.xyz/play/?lang=en&client=desktop&client_version=0.2.1"},
    {"userAgent", nullptr}, {"dragDropEnabled", true}, {"center", false},
    {"x", nullptr}, {"y", nullptr}, {"width", 1440.0}, {"height", 960.0},
    {"minWidth", 1024.0}, {"minHeight", 720.0}, {"maxWidth", nullptr}, {"maxHeight", nullptr},
    {"preventOverflow", nullptr}, {"resizable", true}, {"maximizable", true},
    {"minimizable", true}, {"closable", true}, {"title", "QUILMAR"}, {"fullscreen", false},
    {"focus", true}, {"focusable", true}, {"transparent", false}, {"maximized", false},
    {"visible", true}, {"decorations", true}, {"alwaysOnBottom", false},
    {"alwaysOnTop", false}, {"visibleOnAllWorkspaces", false}, {"contentProtected", false},
    {"skipTaskbar", false}, {"windowClassname", nullptr}, {"noRedirectionBitmap", false},
    {"theme", nullptr}, {"titleBarStyle", "Visible"}, {"trafficLightPosition", nullptr},
    {"hiddenTitle", false}, {"acceptFirstMouse", false}, {"tabbingIdentifier", nullptr},
    {"additionalBrowserArgs", nullptr}, {"shadow", true}, {"windowEffects", nullptr},
    {"incognito", false}, {"parent", nullptr}, {"proxyUrl", nullptr},
    {"zoomHotkeysEnabled", false}, {"browserExtensionsEnabled", false},
    {"useHttpsScheme", false}, {"devtools", false}, {"backgroundColor", nullptr},
    {"backgroundThrottling", nullptr}, {"javascriptDisabled", false},
    {"allowLinkPreview", true}, {"disableInputAccessoryView", false},
    {"dataDirectory", nullptr}, {"dataStoreIdentifier", nullptr},
    {"scrollBarStyle", "default"}, {"limitNavigationsToAppBoundDomains", false},
    {"activityName", nullptr}, {"createdByActivityName", nullptr},
    {"requestedBySceneIdentifier", nullptr}, {"generalAutofillEnabled", true},
  };
  // clang-format on
  ASSERT_EQ(manifest().config.app.windows.size(), 1u);
  const Json window = to_json(manifest().config.app.windows[0]);
  // Both sizes are asserted first so expected[i] stays in range inside the loop.
  ASSERT_EQ(window.size(), 63u);
  ASSERT_EQ(expected.size(), 63u);
  size_t i = 0;
  for (const auto& [key, value] : window.items()) {
    // Names the expected key on any failure in this iteration; the next line adds a 1-based
    // position, so a wrong third key reports field #3.
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(key, expected[i].first) << "field #" << i + 1;
    // The null entries expect unset optionals to be written as JSON null, not left out.
    EXPECT_EQ(value, expected[i].second);
    ++i;
  }
}

TEST(ManifestTest, PlayPageAddress) {
  const WebviewUrl& url = manifest().config.app.windows[0].url;
  EXPECT_EQ(url.kind, WebviewUrl::Kind::kExternal);
  EXPECT_EQ(url.url.scheme, "https");
  // Compared with the header constant, so the test follows kServiceHost; the query must match
  // exactly.
  EXPECT_EQ(url.url.host, std::optional<std::string>(std::string(kServiceHost)));
  EXPECT_EQ(url.url.pathname(), "/play/");
  EXPECT_EQ(url.url.query,
            std::optional<std::string>("lang=en&client=desktop&client_version=0.2.1"));
  EXPECT_FALSE(url.url.fragment.has_value());
}

TEST(ManifestTest, IdentityPackageAndSettings) {
  const AppManifest& m = manifest();
  EXPECT_EQ(m.config.identity.product_name, "QUILMAR");
  EXPECT_EQ(m.config.identity.version, "0.2.1");
  EXPECT_EQ(m.config.identity.identifier, "xyz.quilmar.client");
  EXPECT_EQ(m.package.name, "QUILMAR");
  // The version text must parse into 0, 2 and 1 with empty pre-release and build parts, and print
  // back unchanged.
  EXPECT_EQ(m.package.version.to_string(), "0.2.1");
  EXPECT_EQ(m.package.version.major, 0u);
  EXPECT_EQ(m.package.version.minor, 2u);
  EXPECT_EQ(m.package.version.patch, 1u);
  EXPECT_TRUE(m.package.version.pre_release.empty());
  EXPECT_TRUE(m.package.version.build.empty());
  EXPECT_EQ(m.package.authors, "");
  EXPECT_EQ(m.package.description, "QUILMAR desktop client");
  EXPECT_EQ(m.package.package_name, "quilmar-client");

  const SecuritySettings& sec = m.config.app.security;
  // True if either optional is set, so one check covers both.
  EXPECT_FALSE(sec.csp || sec.dev_csp);
  EXPECT_TRUE(sec.headers.empty());
  EXPECT_FALSE(sec.freeze_prototype);
  EXPECT_EQ(sec.pattern, BridgePattern::kBrownfield);
  EXPECT_TRUE(sec.capabilities.empty());
  EXPECT_FALSE(m.config.app.tray_icon);
  EXPECT_FALSE(m.config.app.app_data_override);
  EXPECT_FALSE(m.config.build.dev_url || m.config.build.frontend_dist);
  EXPECT_EQ(m.config.bundle.icons,
            (std::vector<std::string>{"icons/icon.ico", "icons/icon.icns", "icons/128x128.png"}));
  EXPECT_EQ(m.config.bundle.webview_install_mode, WebviewInstallMode::kDownloadBootstrapper);
  EXPECT_TRUE(m.config.bundle.webview_install_silent);
  EXPECT_FALSE(m.config.bundle.fixed_runtime_path);
  EXPECT_TRUE(m.config.plugins.empty());
}

TEST(ManifestTest, EveryAssetLookupMisses) {
  const AssetTable& assets = manifest().assets;
  for (const char* path :
       {"index.html", "/index.html", "assets/app.js", "", "../etc/passwd", "%00"}) {
    // Each path, whether plain, rooted, empty, or with dot segments or an escape, must miss both
    // the content lookup and the per-path CSP hashes.
    EXPECT_FALSE(assets.get(path).has_value()) << path;
    EXPECT_TRUE(assets.csp_hashes(path).empty()) << path;
  }
  EXPECT_TRUE(assets.global_csp_hashes().empty());
}

TEST(ManifestTest, GrantTableIsEmpty) {
  // Relies on build_manifest setting grant_table; both lists, both scope tables and the
  // app-permission flag must be empty.
  const GrantTable& grants = *manifest().grant_table;
  EXPECT_TRUE(grants.allowed().empty());
  EXPECT_TRUE(grants.denied().empty());
  EXPECT_TRUE(grants.command_scopes().empty());
  EXPECT_TRUE(grants.global_scopes().empty());
  EXPECT_FALSE(grants.has_app_permissions());
}

}  // namespace
}  // namespace quilmar
