#include "browser/drop_shield.h"

namespace quilmar::browser {

using Action = DropShieldRules::Action;

Action DropShieldRules::lower() {
  grace_pending_ = false;
  if (!raised_) return Action::kNone;
  raised_ = false;
  return Action::kLower;
}

Action DropShieldRules::pressed(unsigned button, bool over_us) {
  const bool first = held_ == 0;
  held_ = static_cast<std::uint8_t>(held_ | (1u << (button & 7u)));
  if (!first) return Action::kNone;
  armed_ = !over_us;
  if (over_us) {
    // No drag is in progress when the user presses on us: one whose end
    // never reached our target (its program ended) is over.
    in_drag_ = false;
    return lower();
  }
  // A new drag from outside while the last one's shield waits to go down:
  // it stays up.
  grace_pending_ = false;
  return Action::kNone;
}

Action DropShieldRules::released(unsigned button) {
  held_ = static_cast<std::uint8_t>(held_ & ~(1u << (button & 7u)));
  if (held_ != 0) return Action::kNone;
  armed_ = false;
  if (!raised_ || in_drag_) return Action::kNone;
  grace_pending_ = true;
  return Action::kLowerLater;
}

Action DropShieldRules::moved(bool over_view) {
  if (!wants_moves() || !over_view) return Action::kNone;
  raised_ = true;
  return Action::kRaise;
}

Action DropShieldRules::drag_entered() {
  in_drag_ = true;
  grace_pending_ = false;
  return Action::kNone;
}

Action DropShieldRules::drag_ended() {
  in_drag_ = false;
  return lower();
}

Action DropShieldRules::grace_over() {
  if (!grace_pending_ || in_drag_) return Action::kNone;
  return lower();
}

}  // namespace quilmar::browser
