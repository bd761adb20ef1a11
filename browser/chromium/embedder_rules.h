// What happens to the headed browser's window inside ours, decided once for
// every window system: each embedder (shell/x11/x11_embedder.cc,
// browser/chromium/win32/win32_embedder.cc) turns what its window system
// and the engine tell it into an input, and carries out the actions that
// come back, in order. Nothing here touches a window.
//
// The rules keep what must outlive a single call: the web view's bounds
// and visibility, whether the browser's window is there and mapped, a
// focus that was asked for before the window could take it, and whether
// the focus is inside the browser (so that every gain is followed by one
// loss before the next gain, across browsers too).
//
// Threads: EmbedderRules on the main thread (the embedder's);
// other_window_action() is a pure function, any thread.
#pragma once

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "browser/engine.h"

namespace quilmar::browser::chromium::embedder {

// ---- Inputs ----------------------------------------------------------------------------

// The shell's window that holds the browser is known; whether the browser
// is to be shown.
struct SetParent {
  bool visible = true;
};
// A browser process is about to start.
struct Prepare {};
// It started as process `pid`.
struct Attach {
  int pid = 0;
};
// The browser's top-level window now sits in ours. `mapped`: the browser
// has mapped it already; `focused`: it holds the keyboard focus already;
// `parent_focused`: the focus is on the shell's window, waiting to be
// handed in.
struct WindowFound {
  bool mapped = false;
  bool focused = false;
  bool parent_focused = false;
};
struct SetBounds {
  Bounds bounds;
};
struct SetVisible {
  bool visible = true;
};
// The web view asks for the keyboard focus.
struct FocusWanted {};
// The shell's window moved on the screen.
struct ParentMoved {};
// The browser mapped its window (or we did and the window system says so).
struct WindowMapped {
  bool parent_focused = false;
};
struct WindowUnmapped {};
// The browser's window is at `bounds` now (it sized or moved itself).
struct WindowConfigured {
  Bounds bounds;
};
// The keyboard focus is inside the browser's window (true) or not.
struct FocusChanged {
  bool inside = false;
};
// The browser's window went without the browser's process having been
// detached: destroyed (by another program, or by the browser as it died),
// taken into another parent by another program, or destroyed along with
// the shell's own window.
struct WindowGone {
  enum class Cause { kDestroyed, kTakenAway, kWithParent };
  Cause cause = Cause::kDestroyed;
};
// The browser process has ended or is being ended by the engine.
struct Detach {};

using Input = std::variant<SetParent, Prepare, Attach, WindowFound, SetBounds, SetVisible,
                           FocusWanted, ParentMoved, WindowMapped, WindowUnmapped, WindowConfigured,
                           FocusChanged, WindowGone, Detach>;

// ---- Actions ---------------------------------------------------------------------------

// Begin watching for the top-level window of a browser that is about to
// start (where it must be seen from its creation on).
struct StartWatching {};
// Look for the top-level window of process `pid`.
struct LookFor {
  int pid = 0;
};
// Stop looking for, and watching, that browser's windows.
struct StopLooking {};
// Stop listening to the browser's window: it is gone or no longer ours.
struct Forget {};
// Put the browser's window at `bounds` inside the parent; none: the
// parent's whole client area, where the window system can tell it.
struct Place {
  std::optional<Bounds> bounds;
};
struct Show {};
struct Hide {};
// Hand the keyboard focus to the browser's window.
struct GiveFocus {};
// Tell the browser where its window is on the screen now, so that its
// pop-ups (select lists, menus) open there; `bounds` is where it sits in
// the parent.
struct TellPosition {
  Bounds bounds;
};
// The web view gained (true) or lost (false) the keyboard focus.
struct ReportFocus {
  bool focused = false;
};
// The browser's window was destroyed or taken by someone else while its
// browser was attached: the browser can show nothing in ours any more.
struct ReportLost {};

using Action = std::variant<StartWatching, LookFor, StopLooking, Forget, Place, Show, Hide,
                            GiveFocus, TellPosition, ReportFocus, ReportLost>;
using Actions = std::vector<Action>;

// Who maps the browser's window: the browser itself, once it has painted
// (X11: the shell only hides it and shows it again), or the embedder
// (Windows: the browser is started hidden and shown once it is a child).
enum class Mapping { kByBrowser, kByEmbedder };

class EmbedderRules {
 public:
  explicit EmbedderRules(Mapping mapping) : mapping_(mapping) {}

  [[nodiscard]] Actions handle(const Input& input);

  // What the rules hold now, for the embedder's own use (its watcher's
  // position) and for tests.
  struct State {
    bool visible = true;
    std::optional<Bounds> bounds;
    bool attached = false;  // a browser process is being looked for or runs
    bool window = false;    // its window sits in ours
    bool mapped = false;
    bool hidden = false;  // unmapped by us (Mapping::kByBrowser only)
    bool focus_wanted = false;
    bool focus_inside = false;
  };
  [[nodiscard]] const State& state() const { return state_; }

 private:
  void release_window(Actions& out, bool report);
  void apply_visibility(Actions& out);
  void give_focus_if_wanted(Actions& out, bool parent_focused);

  Mapping mapping_;
  State state_;
};

// What to do with another top-level window of the browser, by its title,
// where the window system cannot yet tell it from the frame (Windows,
// before the frame is taken: on a busy machine the developer tools, opened
// from the context menu's Inspect, may be the first window seen): the
// developer tools are closed, never taken for the frame. Once the frame is
// ours, the shared rule of webview_policy.h decides for every window.
enum class OtherWindowAction { kKeep, kClose };
[[nodiscard]] OtherWindowAction other_window_action(std::string_view title);

}  // namespace quilmar::browser::chromium::embedder
