// What makes a whole browser behave as a web view: the user only ever sees
// the shell's window with the page in it. Three rules, pure and shared by
// every platform's engine and embedder:
//
// - keys: the browser's own shortcuts that would open a window, a tab or a
//   browser page, close the page's window or navigate it away do nothing.
//   The page still receives them (the engine's first script only refuses
//   the browser's default action); the keys a web view keeps (copy, paste,
//   select all, find, reload, print, the page's own handlers) are not in the
//   table;
// - targets: any page target other than the engine's own (tabs, windows,
//   incognito windows, pop-ups, developer tools) is closed as it appears;
// - windows: of the browser's top-level windows, the first is the one the
//   embedder takes; pop-ups (override-redirect) and dialogs that belong to a
//   window of the browser (file chooser, print dialog) stay where they are;
//   any other one is the browser's own (task manager, a new browser window,
//   developer tools) and is closed before it is shown.
//
// Threads: pure functions over values; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quilmar::browser::chromium {

// Modifier bits of a key combination.
inline constexpr unsigned kCtrl = 1, kShift = 2, kAlt = 4;

// One combination: the physical key (the DOM `code`, as Chromium's
// accelerators are bound to key codes, not to the characters a layout
// gives) and exactly these modifiers (Meta is not looked at).
struct KeyCombination {
  std::string_view code;
  unsigned modifiers;
  // The browser's command it would run, for the docs and the tests.
  std::string_view command;
};

// The browser's shortcuts that do nothing in the web view.
std::span<const KeyCombination> refused_browser_keys();

// Whether `code` with `modifiers` is one of them.
bool is_refused_browser_key(std::string_view code, unsigned modifiers);

// The refused keys as the engine's first script reads them: a JSON array
// of "<modifiers>:<code>".
std::string refused_keys_json();

// The engine's first script with the table filled in.
const std::string& engine_script();

// ---- Targets ---------------------------------------------------------------------

struct TargetFacts {
  std::string_view type;  // the protocol's targetInfo.type
  std::string_view target_id;
  std::string_view page_target;  // the engine's own page; empty before it is known
};

enum class TargetAction {
  kKeep,   // ours, a part of ours (frames, workers), or the browser itself
  kClose,  // a page of the browser's own making: closed, and named as a new window
};

TargetAction decide_target(const TargetFacts& facts);

// What a new window's observation calls it, from its address.
std::string_view new_target_kind(std::string_view type, std::string_view url);

// ---- The browser's top-level windows ----------------------------------------------

struct BrowserWindowFacts {
  bool override_redirect = false;  // a pop-up: menu, select list, tooltip, notice
  bool helper = false;             // a helper window of a few pixels, never shown
  bool transient = false;          // a dialog of one of the browser's windows
  bool embedded_already = false;   // the browser's window is in ours already
};

enum class BrowserWindowAction {
  kEmbed,  // the browser's window: a child of the shell's
  kLeave,  // shown where the browser puts it
  kClose,  // the browser's own window: closed before it is shown
};

BrowserWindowAction decide_browser_window(const BrowserWindowFacts& facts);

}  // namespace quilmar::browser::chromium
