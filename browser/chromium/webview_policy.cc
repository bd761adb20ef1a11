#include "browser/chromium/webview_policy.h"

#include <array>
#include <nlohmann/json.hpp>

#include "browser/chromium/engine_script.h"

namespace quilmar::browser::chromium {

namespace {

// Chromium's accelerators on Linux and Windows (its accelerator table),
// less those a web view keeps: find (Ctrl+F, Ctrl+G, F3), reload (F5,
// Ctrl+R and their cache-bypassing forms), print (Ctrl+P, Ctrl+Shift+P),
// Escape (stops a load, closes the find bar, leaves full screen) and the
// focus keys that never leave the page (F6). Zoom keys are refused by the
// first script by character, whatever the layout. An application window
// (--app) reserves none of these, so the page sees each one first and its
// refusal is final.
constexpr std::array kRefused = {
    // Windows, tabs and the browser's end.
    KeyCombination{"KeyN", kCtrl, "new window"},
    KeyCombination{"KeyN", kCtrl | kShift, "new incognito window"},
    KeyCombination{"KeyT", kCtrl, "new tab"},
    KeyCombination{"KeyT", kCtrl | kShift, "restore tab"},
    KeyCombination{"KeyW", kCtrl, "close tab"},
    KeyCombination{"F4", kCtrl, "close tab"},
    KeyCombination{"KeyW", kCtrl | kShift, "close window"},
    KeyCombination{"F4", kAlt, "close window"},
    KeyCombination{"KeyQ", kCtrl | kShift, "exit"},
    KeyCombination{"Tab", kCtrl, "next tab"},
    KeyCombination{"Tab", kCtrl | kShift, "previous tab"},
    KeyCombination{"PageDown", kCtrl, "next tab"},
    KeyCombination{"PageUp", kCtrl, "previous tab"},
    KeyCombination{"PageDown", kCtrl | kShift, "move tab"},
    KeyCombination{"PageUp", kCtrl | kShift, "move tab"},
    KeyCombination{"Digit1", kCtrl, "select tab"},
    KeyCombination{"Digit2", kCtrl, "select tab"},
    KeyCombination{"Digit3", kCtrl, "select tab"},
    KeyCombination{"Digit4", kCtrl, "select tab"},
    KeyCombination{"Digit5", kCtrl, "select tab"},
    KeyCombination{"Digit6", kCtrl, "select tab"},
    KeyCombination{"Digit7", kCtrl, "select tab"},
    KeyCombination{"Digit8", kCtrl, "select tab"},
    KeyCombination{"Digit9", kCtrl, "select last tab"},
    KeyCombination{"Digit1", kAlt, "select tab"},
    KeyCombination{"Digit2", kAlt, "select tab"},
    KeyCombination{"Digit3", kAlt, "select tab"},
    KeyCombination{"Digit4", kAlt, "select tab"},
    KeyCombination{"Digit5", kAlt, "select tab"},
    KeyCombination{"Digit6", kAlt, "select tab"},
    KeyCombination{"Digit7", kAlt, "select tab"},
    KeyCombination{"Digit8", kAlt, "select tab"},
    KeyCombination{"Digit9", kAlt, "select last tab"},
    KeyCombination{"KeyA", kCtrl | kShift, "tab search"},
    // The browser's pages and windows.
    KeyCombination{"Escape", kShift, "task manager"},
    KeyCombination{"KeyH", kCtrl, "history"},
    KeyCombination{"KeyJ", kCtrl, "downloads"},
    KeyCombination{"KeyO", kCtrl | kShift, "bookmark manager"},
    KeyCombination{"Delete", kCtrl | kShift, "clear browsing data"},
    KeyCombination{"KeyD", kCtrl, "bookmark page"},
    KeyCombination{"KeyD", kCtrl | kShift, "bookmark all tabs"},
    KeyCombination{"KeyB", kCtrl | kShift, "bookmark bar"},
    KeyCombination{"KeyM", kCtrl | kShift, "profile menu"},
    KeyCombination{"KeyI", kAlt | kShift, "feedback"},
    KeyCombination{"F1", 0, "help page"},
    KeyCombination{"KeyU", kCtrl, "view source"},
    KeyCombination{"KeyO", kCtrl, "open file"},
    KeyCombination{"KeyS", kCtrl, "save page"},
    KeyCombination{"F7", 0, "caret browsing"},
    KeyCombination{"F11", 0, "the browser's full screen"},
    KeyCombination{"Space", kCtrl, "quick commands"},
    KeyCombination{"KeyE", kAlt, "app menu"},
    KeyCombination{"KeyF", kAlt, "app menu"},
    KeyCombination{"F10", 0, "app menu"},
    KeyCombination{"KeyL", kCtrl, "address bar"},
    KeyCombination{"KeyD", kAlt, "address bar"},
    KeyCombination{"KeyK", kCtrl, "search"},
    KeyCombination{"KeyT", kAlt | kShift, "toolbar"},
    KeyCombination{"KeyB", kAlt | kShift, "bookmarks"},
    KeyCombination{"KeyA", kAlt | kShift, "inactive pop-up"},
    // Developer tools.
    KeyCombination{"F12", 0, "developer tools"},
    KeyCombination{"KeyI", kCtrl | kShift, "developer tools"},
    KeyCombination{"KeyJ", kCtrl | kShift, "developer tools console"},
    KeyCombination{"KeyC", kCtrl | kShift, "inspect element"},
    // Navigations of the page's history: the first entry is the browser's
    // blank start page, never the play page's own.
    KeyCombination{"ArrowLeft", kAlt, "back"},
    KeyCombination{"ArrowRight", kAlt, "forward"},
    KeyCombination{"BrowserBack", 0, "back"},
    KeyCombination{"BrowserForward", 0, "forward"},
    KeyCombination{"Home", kAlt, "home page"},
    KeyCombination{"BrowserHome", 0, "home page"},
    KeyCombination{"BrowserSearch", 0, "search"},
    KeyCombination{"BrowserFavorites", 0, "bookmark bar"},
};

constexpr std::string_view kKeysPlaceholder = "__QUILMAR_REFUSED_KEYS__";

}  // namespace

std::span<const KeyCombination> refused_browser_keys() { return kRefused; }

bool is_refused_browser_key(std::string_view code, unsigned modifiers) {
  for (const auto& key : kRefused) {
    if (key.code == code && key.modifiers == modifiers) return true;
  }
  return false;
}

std::string refused_keys_json() {
  nlohmann::json keys = nlohmann::json::array();
  for (const auto& key : kRefused) {
    keys.push_back(std::to_string(key.modifiers) + ":" + std::string(key.code));
  }
  return keys.dump();
}

const std::string& engine_script() {
  static const std::string script = [] {
    std::string text(script_sources::engine);
    if (auto at = text.find(kKeysPlaceholder); at != std::string::npos) {
      text.replace(at, kKeysPlaceholder.size(), refused_keys_json());
    }
    return text;
  }();
  return script;
}

TargetAction decide_target(const TargetFacts& facts) {
  // Frames, workers and the browser are parts of ours; only pages are
  // windows or tabs (developer tools are pages too).
  if (facts.type != "page" && facts.type != "app" && facts.type != "tab" &&
      facts.type != "webview" && facts.type != "background_page")
    return TargetAction::kKeep;
  if (facts.page_target.empty() || facts.target_id == facts.page_target) return TargetAction::kKeep;
  return TargetAction::kClose;
}

std::string_view new_target_kind(std::string_view type, std::string_view url) {
  if (url.starts_with("devtools://")) return "developer tools";
  if (url.starts_with("chrome://") || url.starts_with("chrome-untrusted://") ||
      url.starts_with("edge://"))
    return "browser page";
  if (type != "page") return type;
  return "window";
}

BrowserWindowAction decide_browser_window(const BrowserWindowFacts& facts) {
  if (facts.override_redirect || facts.helper) return BrowserWindowAction::kLeave;
  if (!facts.embedded_already) return BrowserWindowAction::kEmbed;
  if (facts.transient) return BrowserWindowAction::kLeave;
  return BrowserWindowAction::kClose;
}

}  // namespace quilmar::browser::chromium
