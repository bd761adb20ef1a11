/*
 * Checks the compiled-in permission catalogue from three sides: family keys and permission counts,
 * a few spot entries and default sets, and a hand-reviewed table of every family's command names
 * and default set. Expected permissions are derived from command names by the same rule the
 * catalogue uses, underscores to hyphens under allow- and deny-, so each command must yield
 * exactly one pair. The catalogue is built once through catalogue() and only read.
 */
#include "src/permission_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace quilmar {
namespace {

// Built on the first call and shared by every test afterwards.
const PermissionCatalogue& catalogue() {
  static const PermissionCatalogue c = build_permission_catalogue();
  return c;
}

// Iterating a std::map yields keys in byte order, so "core" comes first, being a prefix of the
// others, and "core:app" through "core:window" follow. Each count is commands per family;
// permissions are twice that, one allow and one deny each.
TEST(PermissionCatalogueTest, FamiliesInByteOrderWithTheirCommandCounts) {
  const std::vector<std::pair<std::string, size_t>> expected = {
      {"core", 0},          {"core:app", 16},   {"core:event", 4},     {"core:image", 5},
      {"core:menu", 22},    {"core:path", 8},   {"core:resources", 1}, {"core:tray", 12},
      {"core:webview", 18}, {"core:window", 79}};
  // Asserted first so expected[i] never runs past the table inside the loop.
  ASSERT_EQ(catalogue().size(), expected.size());
  size_t i = 0, permissions = 0;
  for (const auto& [key, family] : catalogue()) {
    EXPECT_EQ(key, expected[i].first);
    // For core:window, 79 commands mean 158 permissions; core has none and holds only its default
    // set.
    EXPECT_EQ(family.permissions.size(), 2 * expected[i].second) << key;
    EXPECT_TRUE(family.permission_sets.empty()) << key;
    EXPECT_FALSE(family.global_scope_schema) << key;
    // ASSERT stops this test before the next line dereferences a missing default set.
    ASSERT_TRUE(family.default_set) << key;
    EXPECT_EQ(family.default_set->identifier, "default");
    permissions += family.permissions.size();
    ++i;
  }
  // The commands total 16+4+5+22+8+1+12+18+79 = 165, so 330 permissions in all.
  EXPECT_EQ(permissions, 330u);
}

TEST(PermissionCatalogueTest, EachCommandHasOneAllowAndOneDeny) {
  const FamilyManifest& window = catalogue().at("core:window");
  // internal_toggle_maximize becomes allow-internal-toggle-maximize; the command name itself keeps
  // its underscores.
  const Permission& allow = window.permissions.at("allow-internal-toggle-maximize");
  EXPECT_EQ(allow.commands_allowed, std::vector<std::string>{"internal_toggle_maximize"});
  EXPECT_TRUE(allow.commands_denied.empty());
  const Permission& deny = window.permissions.at("deny-set-visible-on-all-workspaces");
  EXPECT_TRUE(deny.commands_allowed.empty());
  EXPECT_EQ(deny.commands_denied, std::vector<std::string>{"set_visible_on_all_workspaces"});
  // A generated deny entry sets none of the optional fields.
  EXPECT_FALSE(deny.description || deny.scope_allow || deny.scope_deny || deny.platforms ||
               deny.version);
  // Names shared between families stay within each family.
  EXPECT_TRUE(catalogue().at("core:tray").permissions.contains("allow-set-icon"));
  // Checked from both sides: tray's allow and menu's deny, each found only through its own
  // family's map.
  EXPECT_TRUE(catalogue().at("core:menu").permissions.contains("deny-set-icon"));
}

TEST(PermissionCatalogueTest, DefaultSetsKeepTheirStoredOrder) {
  // Compared as a vector, so order counts: core's default set lists each other family's default
  // set as "<family>:default", in an order unlike the byte order of the family keys.
  EXPECT_EQ(catalogue().at("core").default_set->permissions,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(
      catalogue().at("core:event").default_set->permissions,
      (std::vector<std::string>{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
  EXPECT_EQ(catalogue().at("core:webview").default_set->permissions,
            (std::vector<std::string>{"allow-get-all-webviews", "allow-webview-position",
                                      "allow-webview-size", "allow-internal-toggle-devtools"}));
  // menu's default set covers all 22 of its commands; window's covers 28 of its 79.
  EXPECT_EQ(catalogue().at("core:menu").default_set->permissions.size(), 22u);
  EXPECT_EQ(catalogue().at("core:window").default_set->permissions.size(), 28u);
  // Every default set names only permissions its family has.
  for (const auto& [key, family] : catalogue()) {
    // core is skipped because its entries name other families' sets, which are not in its own
    // empty permission map.
    if (key == "core") continue;
    for (const auto& id : family.default_set->permissions) {
      EXPECT_TRUE(family.permissions.contains(id)) << key << ":" << id;
      // rfind with start position 0 can only match at 0, so this is a starts-with test:
      // "allow-new" gives 0, "deny-new" gives npos.
      EXPECT_EQ(id.rfind("allow-", 0), 0u) << key << ":" << id;
    }
  }
}

// The catalogue as reviewed, family by family: every command name in
// alphabetical order and the default set in its stored order. A misspelt or
// missing command anywhere fails here, not only in the default sets.
struct FamilyTable {
  const char* family;
  // Command names as the catalogue stores them, with underscores, sorted alphabetically; the allow
  // and deny identifiers are derived from them in the test below.
  std::vector<std::string> commands;
  // Identifiers in the catalogue's stored order, compared exactly.
  std::vector<std::string> default_set;
};

// Lists nine families, every key except core, which has no commands and whose default set is
// checked separately above. Built once on first call.
const std::vector<FamilyTable>& reviewed_families() {
  static const std::vector<FamilyTable> families = {
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit",
        "fetch_data_store_identifiers", "identifier", "name", "register_listener",
        "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
        "shell_version", "supports_multiple_windows", "version"},
       {"allow-version", "allow-name", "allow-shell-version", "allow-identifier",
        "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
        "allow-supports-multiple-windows"}},
      {"core:event",
       {"emit", "emit_to", "listen", "unlisten"},
       {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"},
       {"allow-new",
        "allow-append",
        "allow-prepend",
        "allow-insert",
        "allow-remove",
        "allow-remove-at",
        "allow-items",
        "allow-get",
        "allow-popup",
        "allow-create-default",
        "allow-set-as-app-menu",
        "allow-set-as-window-menu",
        "allow-text",
        "allow-set-text",
        "allow-is-enabled",
        "allow-set-enabled",
        "allow-set-accelerator",
        "allow-set-as-windows-menu-for-nsapp",
        "allow-set-as-help-menu-for-nsapp",
        "allow-is-checked",
        "allow-set-checked",
        "allow-set-icon"}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"},
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
        "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"close"}, {"allow-close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"},
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-as-template", "allow-set-icon-with-as-template",
        "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
        "set_webview_background_color", "set_webview_focus", "set_webview_position",
        "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
        "webview_show", "webview_size"},
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:window",
       {"activity_name",
        "available_monitors",
        "center",
        "close",
        "create",
        "current_monitor",
        "cursor_position",
        "destroy",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "maximize",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "request_user_attention",
        "scale_factor",
        "scene_identifier",
        "set_always_on_bottom",
        "set_always_on_top",
        "set_background_color",
        "set_badge_count",
        "set_badge_label",
        "set_closable",
        "set_content_protected",
        "set_cursor_grab",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_decorations",
        "set_effects",
        "set_enabled",
        "set_focus",
        "set_focusable",
        "set_fullscreen",
        "set_fullscreen_on_monitor",
        "set_icon",
        "set_ignore_cursor_events",
        "set_max_size",
        "set_maximizable",
        "set_min_size",
        "set_minimizable",
        "set_overlay_icon",
        "set_position",
        "set_progress_bar",
        "set_resizable",
        "set_shadow",
        "set_simple_fullscreen",
        "set_size",
        "set_size_constraints",
        "set_skip_taskbar",
        "set_theme",
        "set_title",
        "set_title_bar_style",
        "set_visible_on_all_workspaces",
        "show",
        "start_dragging",
        "start_resize_dragging",
        "theme",
        "title",
        "toggle_maximize",
        "unmaximize",
        "unminimize"},
       {"allow-get-all-windows",    "allow-scale-factor",
        "allow-inner-position",     "allow-outer-position",
        "allow-inner-size",         "allow-outer-size",
        "allow-is-fullscreen",      "allow-is-minimized",
        "allow-is-maximized",       "allow-is-focused",
        "allow-is-decorated",       "allow-is-resizable",
        "allow-is-maximizable",     "allow-is-minimizable",
        "allow-is-closable",        "allow-is-visible",
        "allow-is-enabled",         "allow-title",
        "allow-current-monitor",    "allow-primary-monitor",
        "allow-monitor-from-point", "allow-available-monitors",
        "allow-cursor-position",    "allow-theme",
        "allow-is-always-on-top",   "allow-activity-name",
        "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
  };
  return families;
}

TEST(PermissionCatalogueTest, EveryFamilyHoldsExactlyTheReviewedCommandsAndDefaultSet) {
  for (const FamilyTable& expected : reviewed_families()) {
    SCOPED_TRACE(expected.family);
    const FamilyManifest& family = catalogue().at(expected.family);
    // Two permissions per command, by the naming rule, and nothing else.
    std::map<std::string, Permission> wanted;
    // A misspelt command on either side makes wanted and the family's map differ.
    for (const std::string& command : expected.commands) {
      std::string name = command;
      // The naming rule: remove_at becomes remove-at, giving allow-remove-at and deny-remove-at.
      std::replace(name.begin(), name.end(), '_', '-');
      Permission allow;
      allow.identifier = "allow-" + name;
      // The command list holds the original name, underscores kept.
      allow.commands_allowed = {command};
      Permission deny;
      deny.identifier = "deny-" + name;
      deny.commands_denied = {command};
      // Keyed by identifier, the same key type as family.permissions, so the two maps can be
      // compared entry by entry.
      wanted.emplace(allow.identifier, allow);
      wanted.emplace(deny.identifier, deny);
    }
    // Equal sizes, plus every family key being found in wanted, prove the two key sets are the
    // same, as neither map can hold a key twice.
    ASSERT_EQ(family.permissions.size(), wanted.size());
    for (const auto& [id, permission] : family.permissions) {
      auto it = wanted.find(id);
      // ASSERT stops before it->second is read when the catalogue has a permission the table
      // lacks.
      ASSERT_NE(it, wanted.end()) << "unexpected permission " << id;
      // The stored identifier must match the key it is filed under.
      EXPECT_EQ(permission.identifier, id);
      // Only the command lists are compared; description, scopes, platforms and version are
      // checked on one entry alone, in the spot test above.
      EXPECT_EQ(permission.commands_allowed, it->second.commands_allowed) << id;
      EXPECT_EQ(permission.commands_denied, it->second.commands_denied) << id;
    }
    // Exact order comparison against the reviewed default set.
    EXPECT_EQ(family.default_set->permissions, expected.default_set);
  }
}

}  // namespace
}  // namespace quilmar
