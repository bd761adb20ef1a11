// What a headed Chromium needs of the window system: its top-level window
// placed inside the shell's window as a child, kept at the web view's
// bounds, given keyboard focus through it, and its focus changes reported.
// The X11 shell implements it (shell/x11/), the Windows engine too
// (browser/chromium/win32/); a headless browser has none.
//
// The browser's window must never appear on its own: the embedder watches
// for it from before the browser starts, and takes it as soon as it is
// created, before the browser maps it. What happens to the window once it
// is ours is decided by the shared rules (embedder_rules.h); each window
// system only carries their actions out.
//
// Threads: every call on the main thread. Handlers are called on the main
// thread (an implementation that watches on a thread of its own posts).
#pragma once

#include <cstdint>
#include <functional>

#include "base/error.h"
#include "browser/engine.h"

namespace quilmar::browser::chromium {

// What the page's top document reports of its viewport and window, in the
// browser window's pixels (its CSS sizes times the device pixel ratio).
struct ViewportReport {
  double inner_width = 0;
  double inner_height = 0;
  double outer_width = 0;
  double outer_height = 0;
};

class WindowEmbedder {
 public:
  virtual ~WindowEmbedder() = default;

  // The shell's window that holds the browser (the container's parent), and
  // whether the browser is to be shown. Called once, before any browser
  // starts.
  virtual base::Status set_parent(std::uint64_t parent, bool visible) = 0;
  // Called just before a browser process starts: from now on its top-level
  // window is looked for.
  virtual base::Status prepare() = 0;
  // The browser that started is process `pid`; its top-level window becomes
  // a child of the parent, at the current bounds (the parent's client area
  // until set_bounds says otherwise), as soon as it exists.
  virtual void attach(int pid) = 0;
  // The browser process has ended, or the engine is ending it: forget its
  // window (a focus inside it is reported lost).
  virtual void detach() = 0;

  virtual void set_bounds(Bounds bounds) = 0;
  virtual void set_visible(bool visible) = 0;
  // Gives the browser's window the keyboard focus.
  virtual void focus() = 0;
  // The parent moved on the screen: the browser is told, so that its
  // pop-ups (select lists, menus) open at the right place.
  virtual void parent_moved() = 0;
  // Keyboard focus entered (true) or left (false) the browser's window.
  virtual void on_focus_changed(std::function<void(bool focused)> handler) = 0;
  // The browser's window was destroyed or taken into another parent while
  // its browser was attached (another program did it, or the browser died
  // and its window went first): nothing of that browser can show in ours.
  virtual void on_window_lost(std::function<void()> handler) = 0;
  // From now on, files dragged over the browser's windows from other
  // programs go to `handler` instead of the page, for window systems that
  // deliver drops to the window under the pointer (OLE). Where the shell's
  // own window is the drop target there is nothing to do.
  virtual base::Status install_drop_targets(DropHandler handler) {
    (void)handler;
    return {};
  }
  // Whether the page is to report its viewport: where the browser may draw
  // a frame of its own inside its window (a Windows app window's caption).
  // Elsewhere the reports are never asked for.
  [[nodiscard]] virtual bool wants_viewport_reports() const { return false; }
  // The page's viewport after a load or a resize: the embedder places the
  // window so that the viewport alone fills the web view's bounds.
  virtual void viewport_reported(const ViewportReport& report) { (void)report; }
};

}  // namespace quilmar::browser::chromium
