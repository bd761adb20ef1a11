// The headed browser's window inside the shell's window. Chromium creates
// its top-level window some time before it maps it; a watcher thread with a
// display connection of its own sees it created (SubstructureNotify on the
// root, selected before the browser starts), learns which process owns it
// (the X-Resource extension, or the window's _NET_WM_PID where the server
// lacks it) and reparents the browser's window into ours before the
// browser maps it, so it never reaches the window manager and never shows
// on its own. It keeps watching while the browser runs: the browser's own
// windows (task manager, developer tools, a browser window) are closed
// before they are shown, its dialogs (file chooser, print) are left alone
// (webview_policy.h decides), and its requests for full screen are
// answered as a window manager would, our window going full screen with
// it.
//
// What happens to the window then (its place, showing and hiding, the
// keyboard focus, its loss) is decided by the shared rules
// (browser/chromium/embedder_rules.h); this file turns X events into their
// inputs and carries their actions out with Xlib.
//
// Threads: every WindowEmbedder call on the main thread; the watcher thread
// only posts what it found.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "browser/chromium/embedder_rules.h"
#include "browser/chromium/window_embedder.h"
#include "shell/x11/x11_backend.h"

namespace quilmar::shell::x11 {

class X11Embedder final : public browser::chromium::WindowEmbedder {
 public:
  explicit X11Embedder(X11Backend& backend);
  ~X11Embedder() override;

  base::Status set_parent(std::uint64_t parent, bool visible) override;
  base::Status prepare() override;
  void attach(int pid) override;
  void detach() override;
  void set_bounds(browser::Bounds bounds) override;
  void set_visible(bool visible) override;
  void focus() override;
  void parent_moved() override;
  void on_focus_changed(std::function<void(bool focused)> handler) override;
  void on_window_lost(std::function<void()> handler) override;

  // The browser's window once it sits in ours (0 before).
  [[nodiscard]] XWindow browser_window() const { return browser_window_; }

  class Watcher;

 private:
  // Hands `input` to the rules and carries out what they decide.
  void feed(const browser::chromium::embedder::Input& input);
  void carry_out(const browser::chromium::embedder::Action& action);
  void embedded(XWindow window, unsigned watch);
  void handle(const _XEvent& event);
  // The browser asked for its window's full screen, or to leave it.
  void browser_fullscreen(bool fullscreen);
  // Whether the keyboard focus is now on our window or the browser's.
  [[nodiscard]] bool focus_stays_inside() const;

  X11Backend& backend_;
  XWindow parent_ = 0;
  browser::chromium::embedder::EmbedderRules rules_{
      browser::chromium::embedder::Mapping::kByBrowser};
  XWindow browser_window_ = 0;
  bool fullscreen_ = false;
  std::unique_ptr<Watcher> watcher_;
  // Counts the watchers started: a window found by an earlier one (posted
  // before it stopped) belongs to a browser that has gone.
  unsigned watch_ = 0;
  base::Status watch_status_;
  std::function<void(bool)> on_focus_;
  std::function<void()> on_lost_;
  // Posted results of a watcher check it before they touch this object.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace quilmar::shell::x11
