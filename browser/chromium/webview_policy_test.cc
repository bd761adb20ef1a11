/*
 * Tests the web-view policy's pure functions, each by running a table of cases through one call:
 * key lookups with exact modifier matching and no duplicate entries, the engine script with its
 * placeholder replaced by the JSON table, target decisions that keep only the engine's own page
 * and non-page targets, and the browser-window decisions.
 */
#include "browser/chromium/webview_policy.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quilmar::browser::chromium {
namespace {

// The cases trace the exact-match rule: Ctrl+W (modifiers 1) is refused, but Ctrl+Alt+W (1|4 = 5)
// and plain W (0) are not, since is_refused_browser_key compares the whole modifier value.
TEST(WebviewPolicy, BrowserKeysAreRefusedAndAWebViewsKeysKept) {
  struct Case {
    std::string_view code;
    unsigned modifiers;
    bool refused;
  } cases[] = {
      // Windows, tabs and the browser's pages.
      {"KeyW", kCtrl, true},
      {"KeyW", kCtrl | kShift, true},
      {"F4", kCtrl, true},
      {"KeyN", kCtrl, true},
      {"KeyN", kCtrl | kShift, true},
      {"KeyT", kCtrl, true},
      {"KeyT", kCtrl | kShift, true},
      {"Tab", kCtrl, true},
      {"Escape", kShift, true},
      {"KeyH", kCtrl, true},
      {"KeyJ", kCtrl, true},
      {"KeyO", kCtrl | kShift, true},
      {"Delete", kCtrl | kShift, true},
      {"KeyO", kCtrl, true},
      {"KeyS", kCtrl, true},
      {"KeyU", kCtrl, true},
      {"F12", 0, true},
      {"ArrowLeft", kAlt, true},
      {"Home", kAlt, true},
      // What a web view keeps.
      {"KeyC", kCtrl, false},
      {"KeyV", kCtrl, false},
      {"KeyX", kCtrl, false},
      {"KeyA", kCtrl, false},
      {"KeyZ", kCtrl, false},
      {"KeyF", kCtrl, false},
      {"KeyG", kCtrl, false},
      {"F3", 0, false},
      {"F5", 0, false},
      {"KeyR", kCtrl, false},
      {"KeyR", kCtrl | kShift, false},
      {"KeyP", kCtrl, false},
      {"Escape", 0, false},
      {"ArrowLeft", 0, false},
      // The modifiers must be exactly the shortcut's.
      {"KeyW", kCtrl | kAlt, false},
      {"KeyW", 0, false},
      {"KeyN", kShift, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_refused_browser_key(c.code, c.modifiers), c.refused)
        << c.code << " with modifiers " << c.modifiers;
  }
  // One entry per combination: a second would only hide a wrong one.
  std::set<std::string> seen;
  // Each key is built into the same "<modifiers>:<code>" form that refused_keys_json emits, so a
  // duplicate caught here would also be a duplicate in the script's array.
  for (const auto& key : refused_browser_keys()) {
    EXPECT_TRUE(seen.insert(std::to_string(key.modifiers) + ":" + std::string(key.code)).second)
        << key.code;
  }
}

TEST(WebviewPolicy, TheFirstScriptCarriesTheTable) {
  const std::string& script = engine_script();
  EXPECT_EQ(script.find("__QUILMAR_REFUSED_KEYS__"), std::string::npos);
  // "1:KeyW" is Ctrl+W, since kCtrl is 1; "2:Escape" below is Shift+Escape, since kShift is 2.
  EXPECT_NE(script.find(R"("1:KeyW")"), std::string::npos);
  EXPECT_NE(script.find(R"("2:Escape")"), std::string::npos);
  // The whole array must appear, which checks that the placeholder was replaced by exactly
  // refused_keys_json's output.
  EXPECT_NE(script.find(refused_keys_json()), std::string::npos);
}

TEST(WebviewPolicy, EveryPageButOursIsClosed) {
  struct Case {
    std::string_view type, id, page;
    TargetAction action;
  } cases[] = {
      {"page", "ours", "ours", TargetAction::kKeep},
      {"page", "tab", "ours", TargetAction::kClose},
      {"page", "devtools", "ours", TargetAction::kClose},
      {"tab", "strip", "ours", TargetAction::kClose},
      {"app", "app", "ours", TargetAction::kClose},
      {"iframe", "frame", "ours", TargetAction::kKeep},
      {"worker", "w", "ours", TargetAction::kKeep},
      {"service_worker", "sw", "ours", TargetAction::kKeep},
      {"browser", "b", "ours", TargetAction::kKeep},
      // Before the engine has its page, the browser's first page is it.
      {"page", "first", "", TargetAction::kKeep},
  };
  // A "page" whose id equals page_target is kept; an empty page_target keeps any page, so the
  // first page seen before the engine knows its own survives.
  for (const auto& c : cases) {
    EXPECT_EQ(decide_target({c.type, c.id, c.page}), c.action) << c.type << " " << c.id;
  }
  EXPECT_EQ(new_target_kind("page", "devtools://devtools/bundled/x.html"), "developer tools");
  EXPECT_EQ(new_target_kind("page", "chrome://newtab/"), "browser page");
  EXPECT_EQ(new_target_kind("page", "https://example.com/"), "window");
}

// decide_browser_window checks override_redirect and helper before embedded_already, so a pop-up
// is left even before the first window is embedded; transient only matters once one is.
TEST(WebviewPolicy, OnlyTheBrowsersOwnWindowsAreClosed) {
  struct Case {
    BrowserWindowFacts facts;
    BrowserWindowAction action;
  } cases[] = {
      {{.embedded_already = false}, BrowserWindowAction::kEmbed},
      {{.override_redirect = true}, BrowserWindowAction::kLeave},
      {{.override_redirect = true, .embedded_already = true}, BrowserWindowAction::kLeave},
      {{.helper = true, .embedded_already = true}, BrowserWindowAction::kLeave},
      // A file chooser or print dialog of the browser's window.
      {{.transient = true, .embedded_already = true}, BrowserWindowAction::kLeave},
      // The task manager, a new browser window, the developer tools.
      {{.embedded_already = true}, BrowserWindowAction::kClose},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_browser_window(c.facts), c.action);
  }
}

}  // namespace
}  // namespace quilmar::browser::chromium
