#include "src/permission_catalogue.h"

#include <gtest/gtest.h>

namespace quilmar {
namespace {

const PermissionCatalogue& catalogue() {
  static const PermissionCatalogue c = build_permission_catalogue();
  return c;
}

TEST(PermissionCatalogueTest, FamiliesInByteOrderWithTheirCommandCounts) {
  const std::vector<std::pair<std::string, size_t>> expected = {
      {"core", 0},          {"core:app", 16},   {"core:event", 4},     {"core:image", 5},
      {"core:menu", 22},    {"core:path", 8},   {"core:resources", 1}, {"core:tray", 12},
      {"core:webview", 18}, {"core:window", 79}};
  ASSERT_EQ(catalogue().size(), expected.size());
  size_t i = 0, permissions = 0;
  for (const auto& [key, family] : catalogue()) {
    EXPECT_EQ(key, expected[i].first);
    EXPECT_EQ(family.permissions.size(), 2 * expected[i].second) << key;
    EXPECT_TRUE(family.permission_sets.empty()) << key;
    EXPECT_FALSE(family.global_scope_schema) << key;
    ASSERT_TRUE(family.default_set) << key;
    EXPECT_EQ(family.default_set->identifier, "default");
    permissions += family.permissions.size();
    ++i;
  }
  EXPECT_EQ(permissions, 330u);
}

TEST(PermissionCatalogueTest, EachCommandHasOneAllowAndOneDeny) {
  const FamilyManifest& window = catalogue().at("core:window");
  const Permission& allow = window.permissions.at("allow-internal-toggle-maximize");
  EXPECT_EQ(allow.commands_allowed, std::vector<std::string>{"internal_toggle_maximize"});
  EXPECT_TRUE(allow.commands_denied.empty());
  const Permission& deny = window.permissions.at("deny-set-visible-on-all-workspaces");
  EXPECT_TRUE(deny.commands_allowed.empty());
  EXPECT_EQ(deny.commands_denied, std::vector<std::string>{"set_visible_on_all_workspaces"});
  EXPECT_FALSE(deny.description || deny.scope_allow || deny.scope_deny || deny.platforms ||
               deny.version);
  // Names shared between families stay within each family.
  EXPECT_TRUE(catalogue().at("core:tray").permissions.contains("allow-set-icon"));
  EXPECT_TRUE(catalogue().at("core:menu").permissions.contains("deny-set-icon"));
}

TEST(PermissionCatalogueTest, DefaultSetsKeepTheirStoredOrder) {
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
  EXPECT_EQ(catalogue().at("core:menu").default_set->permissions.size(), 22u);
  EXPECT_EQ(catalogue().at("core:window").default_set->permissions.size(), 28u);
  // Every default set names only permissions its family has.
  for (const auto& [key, family] : catalogue()) {
    if (key == "core") continue;
    for (const auto& id : family.default_set->permissions) {
      EXPECT_TRUE(family.permissions.contains(id)) << key << ":" << id;
      EXPECT_EQ(id.rfind("allow-", 0), 0u) << key << ":" << id;
    }
  }
}

}  // namespace
}  // namespace quilmar
