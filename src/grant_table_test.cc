/*
 * Exercises GrantTable::check on a small sample table: label wildcards, local versus remote
 * contexts, denials that override allowances, exact command matching, the order of returned
 * entries, and an empty table.
 */
#include "src/grant_table.h"

#include <gtest/gtest.h>

namespace quilmar {
namespace {

std::vector<base::WildcardPattern> labels(std::initializer_list<std::string_view> texts) {
  std::vector<base::WildcardPattern> out;
  for (auto text : texts) out.push_back(base::WildcardPattern::parse(text).value());
  return out;
}

ExecutionContext remote(std::string_view pattern) {
  return ExecutionContext::remote(base::UrlPattern::create(pattern, std::nullopt, {}).value());
}

Origin remote_origin(std::string_view url) { return Origin::remote(base::parse_url(url).value()); }

GrantEntry entry(std::vector<base::WildcardPattern> windows,
                 std::vector<base::WildcardPattern> webviews, ExecutionContext context) {
  return GrantEntry{std::nullopt, std::move(windows), std::move(webviews), std::move(context)};
}

// A table with a little of everything, to exercise each step of the check.
GrantTable sample_table() {
  GrantEntries allowed;
  // The title command has two entries: a local one for window main, and a remote one for web views
  // named view-* on hosts matching *.quilmar.xyz.
  allowed["plugin:window|title"].push_back(entry(labels({"main"}), {}, ExecutionContext::local()));
  allowed["plugin:window|title"].push_back(
      entry({}, labels({"view-*"}), remote("https://*.quilmar.xyz/*")));
  // The close command is allowed for every label both locally and remotely, so only the denial
  // below separates the two origins.
  allowed["plugin:window|close"].push_back(
      entry(labels({"*"}), labels({"*"}), ExecutionContext::local()));
  allowed["plugin:window|close"].push_back(
      entry(labels({"*"}), labels({"*"}), remote("https://quilmar.xyz/*")));
  // my_command has only a remote context, so a local origin never reaches it, even when its labels
  // match.
  allowed["my_command"].push_back(entry(labels({"m?in"}), {}, remote("https://quilmar.xyz/*")));
  GrantEntries denied;
  // Denied for remote pages only: local pages may still close.
  denied["plugin:window|close"].push_back(entry({}, {}, remote("https://quilmar.xyz/*")));
  return GrantTable(std::move(allowed), std::move(denied), {}, {}, false);
}

TEST(GrantTableTest, Check) {
  struct Case {
    const char* name;
    const char* command;
    const char* window;
    const char* webview;
    Origin origin;
    size_t granted;  // matching allowed entries; 0 is no access
  };
  // Trace of the denial case: close from a remote origin on quilmar.xyz finds a matching denial
  // and is refused before any allow entry is read. From a local origin, the denial's remote
  // context does not match, so the local allow entry grants access.
  const Case cases[] = {
      {"local by window label", "plugin:window|title", "main", "other", Origin::local(), 1},
      {"local, no label matches", "plugin:window|title", "second", "other", Origin::local(), 0},
      {"remote by web-view pattern", "plugin:window|title", "x", "view-1",
       remote_origin("https://play.quilmar.xyz/play/"), 1},
      {"remote, URL outside pattern", "plugin:window|title", "x", "view-1",
       remote_origin("https://evil.example/play/"), 0},
      {"remote never matches local context", "plugin:window|title", "main", "other",
       remote_origin("https://play.quilmar.xyz/"), 0},
      {"local never matches remote context", "my_command", "main", "main", Origin::local(), 0},
      {"matching denial wins over allowance", "plugin:window|close", "main", "main",
       remote_origin("https://quilmar.xyz/play/"), 0},
      {"denial for another context does not apply", "plugin:window|close", "main", "main",
       Origin::local(), 1},
      {"wildcard ? in label", "my_command", "main", "none", remote_origin("https://quilmar.xyz/a"),
       1},
      {"letter case matters", "plugin:window|Title", "main", "main", Origin::local(), 0},
      {"unknown command", "plugin:nothing|here", "main", "main", Origin::local(), 0},
  };
  // One table serves every case; check is const and keeps no state between calls.
  const GrantTable table = sample_table();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GrantResult result = table.check(c.command, c.window, c.webview, c.origin);
    EXPECT_EQ(result.entries.size(), c.granted);
    // allowed() must agree with the count, because it is true exactly when the entry list is
    // non-empty.
    EXPECT_EQ(result.allowed(), c.granted > 0);
  }
}

TEST(GrantTableTest, AccessListsEntriesInStoredOrder) {
  GrantEntries allowed;
  allowed["cmd"].push_back(entry(labels({"main"}), {}, ExecutionContext::local()));
  allowed["cmd"].push_back(entry(labels({"other"}), {}, ExecutionContext::local()));
  // ma* also matches main, so entries 0 and 2 match for window main, while other at index 1 does
  // not.
  allowed["cmd"].push_back(entry(labels({"ma*"}), {}, ExecutionContext::local()));
  allowed["cmd"][2].scope_id = 7;
  // Scope 7 is registered as a command scope, so the constructor gives it one cache slot.
  GrantTable table(std::move(allowed), {}, {{7, ScopeValues{}}}, {}, true);
  GrantResult result = table.check("cmd", "main", "main", Origin::local());
  ASSERT_EQ(result.entries.size(), 2u);
  // Comparing addresses checks that the results point at the table's stored entries, in their
  // stored order.
  EXPECT_EQ(result.entries[0], &table.allowed().at("cmd")[0]);
  EXPECT_EQ(result.entries[1], &table.allowed().at("cmd")[2]);
  EXPECT_TRUE(table.has_app_permissions());
  EXPECT_EQ(table.scope_cache_size(), 1u);
}

TEST(GrantTableTest, EmptyTableRefusesEverything) {
  const GrantTable table = GrantTable::empty();
  // With no allow entries, every command listed here, including the empty string, is refused from
  // both a local and a remote origin.
  for (const char* command :
       {"plugin:window|start_dragging", "plugin:window|internal_toggle_maximize",
        "plugin:__SHELL_CHANNEL__|fetch", "my_command", ""}) {
    EXPECT_FALSE(table.check(command, "main", "main", Origin::local()).allowed()) << command;
    EXPECT_FALSE(
        table.check(command, "main", "main", remote_origin("https://quilmar.xyz/play/")).allowed())
        << command;
  }
  EXPECT_FALSE(table.has_app_permissions());
}

TEST(GrantTableTest, RefusalText) {
  EXPECT_EQ(refusal_text("plugin:window|internal_toggle_maximize"),
            "Command plugin:window|internal_toggle_maximize not allowed by ACL");
}

}  // namespace
}  // namespace quilmar
