// The browser's window inside ours on Windows. The browser is started with
// its window hidden (STARTUPINFO's SW_HIDE); the embedder looks for its
// top-level frame by process id, both from a WinEvent hook on that process
// (creation and showing) and by enumerating its windows until found, takes
// away its caption, borders and taskbar presence, makes it a child of the
// web view's container window ("SHELLVIEW_WEBVIEW") and shows it there at
// the web view's bounds. Windows attaches the input of a parent and child
// of different threads, so focus can be handed to it with SetFocus; focus
// moving in or out of it is seen through a second WinEvent hook. While the
// browser runs, the hooks on its process also tell when it opens another
// top-level window: what becomes of it is decided by the shared rule
// (webview_policy.h). The browser's own windows (a new browser window or
// tab, its developer tools, its task manager) are moved into a hidden
// window of ours as soon as Windows reports them, which no taskbar button
// or screen shows, and closed; its pop-ups and dialogs stay. What happens
// to the frame is decided by the shared rules
// (browser/chromium/embedder_rules.h); this file carries their actions
// out. A frame destroyed while its browser is attached (by another
// program, or by the browser closing its window) is a lost window.
//
// The browser's own frame: an app window of the runtime's browser may draw
// its caption inside its window, which no window style removes. The page's
// top document reports its viewport (the engine's first script); the part
// of the browser's window that the viewport does not cover is that frame,
// and the window is placed so that it lies outside the container (which
// clips it): the viewport alone fills the web view's bounds.
//
// Scale: the browser reads its scale from the monitor again whenever its
// window's size in pixels changes. A change of our window's DPI that keeps
// its size in pixels (maximized, full screen, or a change in the system's
// settings) would leave it at the old scale, so the container, which
// Windows tells of its parent's DPI change (WM_DPICHANGED_AFTERPARENT),
// has the browser's window sized a pixel smaller and back.
//
// Full screen: the browser places its window over its monitor in screen
// coordinates, which a child reads as its parent's: the shell's window
// goes full screen with it (as Chromium's own full-screen handler does:
// the caption and borders go, the window covers the monitor; both come
// back when it leaves), and the browser's window is kept at the
// container's origin. Any other move or size the browser gives its window
// is undone the same way, so the page always fills the container.
//
// File drops: OLE lets a process register drop targets on its own windows
// only, so the targets sit on the container, where OLE's search from the
// window under the pointer up through its parents ends when the browser's
// windows take no drop themselves, and on the drop shield, which is laid
// over the browser's frame while something is dragged in from another
// program (the real browser takes drops on its own windows).
//
// Threads: main thread; the hooks are out of context, so Windows calls
// them on this thread from its message pump.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>

#include "base/main_thread.h"
#include "browser/chromium/embedder_rules.h"
#include "browser/chromium/window_embedder.h"
#include "browser/win32/drop_shield.h"
#include "browser/win32/drop_target.h"

namespace quilmar::browser::chromium::win32 {

// The class of a Chromium browser's top-level windows; its frame is the
// one without owner and with a caption or a sizing border.
inline constexpr wchar_t kBrowserFrameClass[] = L"Chrome_WidgetWin_1";

class Win32Embedder final : public WindowEmbedder {
 public:
  explicit Win32Embedder(base::MainThread& port);
  ~Win32Embedder() override;
  Win32Embedder(const Win32Embedder&) = delete;
  Win32Embedder& operator=(const Win32Embedder&) = delete;

  // Creates the container window inside `parent`.
  base::Status set_parent(std::uint64_t parent, bool visible) override;
  base::Status prepare() override;
  void attach(int pid) override;
  void detach() override;
  void set_bounds(Bounds bounds) override;
  void set_visible(bool visible) override;
  void focus() override;
  void parent_moved() override;
  void on_focus_changed(std::function<void(bool focused)> handler) override;
  void on_window_lost(std::function<void()> handler) override;
  base::Status install_drop_targets(DropHandler handler) override;
  [[nodiscard]] bool wants_viewport_reports() const override { return true; }
  void viewport_reported(const ViewportReport& report) override;

  [[nodiscard]] HWND container() const { return container_; }
  // The browser's frame once it sits in the container (null before).
  [[nodiscard]] HWND browser_window() const { return browser_; }

  // Called by the hooks.
  void on_window_event(DWORD event, HWND window);
  // Called by the container's subclass: our window's DPI changed.
  void scale_changed();

 private:
  // Hands `input` to the rules and carries out what they decide.
  void feed(const embedder::Input& input);
  void carry_out(const embedder::Action& action);
  // Takes `window` when it is the frame of the browser being waited for.
  bool consider(HWND window);
  void take(HWND window);
  // A top-level window of the browser's process, on the desktop.
  [[nodiscard]] bool browsers_top_level(HWND window) const;
  // The frame the browser draws inside its window; none in full screen.
  [[nodiscard]] RECT own_frame() const;
  void look_for_frame();
  void poll(unsigned generation, int left);
  // Another top-level window of the browser's process before its frame is
  // taken: closed when its title names the developer tools (which may come
  // first on a busy machine and must never be taken for the frame); true
  // when it was.
  bool developer_tools(HWND window);
  // Another top-level window once the frame is ours: hidden and closed
  // when the shared rule calls it the browser's own.
  void other_window(HWND window);
  void hide_and_close(HWND window);
  // The browser moved or sized its window itself.
  void browser_window_moved();
  void set_parent_fullscreen(bool fullscreen);
  void install_drops();
  void unhook_process();
  void unhook();

  base::MainThread& port_;
  HWND parent_ = nullptr;
  HWND container_ = nullptr;
  HWND browser_ = nullptr;
  HWND holder_ = nullptr;
  DWORD pid_ = 0;
  // Where the browser's window was last put, in the container.
  RECT placed_{};
  // The browser's own frame inside its window, in pixels on each side.
  RECT frame_{};
  // The shell's window is full screen for the browser's sake; what it was.
  bool fullscreen_ = false;
  struct Saved {
    LONG style = 0;
    LONG ex_style = 0;
    bool maximized = false;
    RECT rect{};
  } saved_;
  // Counts attaches: a poll of an earlier browser stops.
  unsigned generation_ = 0;
  embedder::EmbedderRules rules_{embedder::Mapping::kByEmbedder};
  // On the browser's process: its windows' creation and showing; their
  // titles.
  HWINEVENTHOOK window_hook_ = nullptr;
  HWINEVENTHOOK name_hook_ = nullptr;
  HWINEVENTHOOK location_hook_ = nullptr;
  HWINEVENTHOOK focus_hook_ = nullptr;
  std::function<void(bool)> on_focus_;
  std::function<void()> on_lost_;
  DropHandler on_drop_;
  browser::win32::DropTargets drops_;
  browser::win32::DropShield shield_;
  // Scheduled polls hold it weakly: they may outlive the embedder.
  std::shared_ptr<Win32Embedder*> self_;
};

}  // namespace quilmar::browser::chromium::win32
