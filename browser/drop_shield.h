// When the drop shield goes up and down: a window of ours laid over the
// browser's while something is dragged in from another program, so that
// the drag ends at our drop target and never at the browser's own (which
// would put dropped text into the page, or follow a dropped link away from
// it). The shield takes the pointer from the page while it is up, so it is
// up only while such a drag may be in progress.
//
// The facts come from the pointer as the whole desktop sees it (buttons
// and moves) and from our drop target on the shield. A drag from outside
// starts with a button pressed over a window that is neither ours nor the
// browser's; the shield goes up when the pointer then reaches the web view
// with that button still held. A drag that starts in the page is the
// page's own and is left alone.
//
// Lowering waits for the drag to end at our target: the last button's
// release is seen before the dragging program sees it, and a shield
// lowered then would hand the drop to the browser after all. A release
// with no drag at our target lowers it after a grace period (a drag that
// reached us only at its last moment still ends at ours); a press over our
// window lowers it at once, so the click reaches the page.
//
// Threads: any one thread (the Windows shield uses it on the main thread).
#pragma once

#include <cstdint>

namespace quilmar::browser {

class DropShieldRules {
 public:
  enum class Action {
    kNone,
    kRaise,
    kLower,
    // Lower when the grace period has passed (grace_over), unless the
    // rules decide otherwise meanwhile.
    kLowerLater,
  };

  // A button went down; `over_us` when the pointer is over a window of
  // ours or of the browser. `button` is a small index (0 to 7).
  Action pressed(unsigned button, bool over_us);
  Action released(unsigned button);
  // Whether the position of moves matters now: the carrier may skip
  // finding out where the pointer is otherwise.
  [[nodiscard]] bool wants_moves() const { return armed_ && !raised_; }
  Action moved(bool over_view);
  // Our target on the shield: a drag entered it, and it ended there (a
  // drop, or the pointer left, or the drag was cancelled).
  Action drag_entered();
  Action drag_ended();
  Action grace_over();

  [[nodiscard]] bool raised() const { return raised_; }

 private:
  Action lower();

  std::uint8_t held_ = 0;
  bool armed_ = false;
  bool raised_ = false;
  bool in_drag_ = false;
  bool grace_pending_ = false;
};

}  // namespace quilmar::browser
