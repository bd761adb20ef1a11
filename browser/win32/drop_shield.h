// The drop shield on Windows: a window of ours inside the web view's
// container, laid over the browser's frame while something is dragged in
// from another program (browser/drop_shield.h decides when). OLE looks for
// a drop target from the window under the pointer up through its parents;
// the browser registers its own on its windows, so without the shield a
// drag from outside ends in the page. With it, the search finds the
// shield, which carries our drop target, and the browser's windows are
// never touched (OLE is called only on windows of this process).
//
// The shield paints nothing: a layered window at alpha 1 where Windows
// allows layered child windows, else a window that neither erases nor
// draws. It takes hit-testing (no WS_EX_TRANSPARENT), which is its job, so
// it is hidden but during such a drag. What the pointer does is seen
// through a low-level mouse hook, installed only while a browser frame is
// shielded; its procedure returns at once unless a drag from outside is
// waiting to reach the web view, since it delays every mouse event of the
// desktop.
//
// Threads: main thread only. Windows calls the hook on the thread that
// installed it, from its message pump, which the main thread runs.
#pragma once

#include <windows.h>

#include <memory>

#include "browser/drop_shield.h"
#include "browser/engine.h"
#include "browser/win32/drop_target.h"

namespace quilmar::browser::win32 {

inline constexpr wchar_t kDropShieldClassName[] = L"QUILMAR_DROP_SHIELD";

class DropShield {
 public:
  DropShield();
  ~DropShield();
  DropShield(const DropShield&) = delete;
  DropShield& operator=(const DropShield&) = delete;

  // Shields the frame of the browser process `browser_pid` inside
  // `container`: makes the (hidden) shield there with a drop target that
  // reports to `handler`, and watches the pointer. Starting again replaces
  // what an earlier start set up.
  void start(HWND container, DWORD browser_pid, DropHandler handler);
  // Lowers the shield, stops watching and destroys it.
  void stop();

  [[nodiscard]] HWND window() const { return window_; }

  // Called by the hook and the shield's window procedure.
  void on_pointer(WPARAM message, const MSLLHOOKSTRUCT& info);
  void on_grace_over();
  void on_click();

 private:
  void carry_out(DropShieldRules::Action action);
  [[nodiscard]] bool over_us(POINT point) const;
  [[nodiscard]] bool over_view(POINT point) const;

  HWND container_ = nullptr;
  HWND window_ = nullptr;
  DWORD browser_pid_ = 0;
  DropShieldRules rules_;
  DropTargets target_;
  // The target's events hold it weakly: OLE may call a target after its
  // registration is gone.
  std::shared_ptr<DropShield*> self_;
};

}  // namespace quilmar::browser::win32
