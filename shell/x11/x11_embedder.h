// The headed browser's window inside the shell's window. Chromium creates
// its top-level window some time before it maps it; a watcher thread with a
// display connection of its own sees it created (SubstructureNotify on the
// root, selected before the browser starts), learns which process owns it
// (the X-Resource extension, or the window's _NET_WM_PID where the server
// lacks it) and reparents the browser's window into ours before the
// browser maps it, so it never reaches the window manager and never shows
// on its own. It keeps watching while the browser runs, for the one other
// window the browser would open on its own: its developer tools. The main thread then keeps it at
// the web view's bounds, hands it the keyboard focus, tells it where it is on the screen (its
// pop-ups open there) and reports its focus changes.
//
// Threads: every WindowEmbedder call on the main thread; the watcher thread
// only posts what it found.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "base/main_thread.h"
#include "browser/chromium/window_embedder.h"
#include "shell/x11/x11_backend.h"

namespace quilmar::shell::x11 {

class X11Embedder final : public browser::chromium::WindowEmbedder {
 public:
  // What the watcher finds reaches the main thread through `main_thread`.
  X11Embedder(X11Backend& backend, base::MainThread& main_thread);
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

  // The browser's window once it sits in ours (0 before).
  [[nodiscard]] XWindow browser_window() const { return browser_window_; }

  class Watcher;

 private:
  void embedded(XWindow window);
  void handle(const _XEvent& event);
  void place();
  void forget();
  void report_focus(bool inside);
  // Whether the keyboard focus is now on our window or the browser's.
  [[nodiscard]] bool focus_stays_inside() const;

  X11Backend& backend_;
  base::MainThread& main_thread_;
  XWindow parent_ = 0;
  bool visible_ = true;
  browser::Bounds bounds_;
  bool bounds_known_ = false;
  XWindow browser_window_ = 0;
  bool mapped_ = false;
  bool hidden_ = false;  // unmapped by us, not by the browser
  bool focus_wanted_ = false;
  bool focus_inside_ = false;
  std::unique_ptr<Watcher> watcher_;
  std::function<void(bool)> on_focus_;
  // Posted results of a watcher check it before they touch this object.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace quilmar::shell::x11
