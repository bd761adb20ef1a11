/*
 * Adapts the application's page-event sink to the bridge's listener table. The shell's target
 * becomes a bridge target for listener lookups and a delivery for emitting. The table then
 * evaluates the event into the matching web views.
 */
#include "program/engine/page_events.h"

namespace quilmar::shell {

namespace {

// kAny has no bridge target of its own and falls through to a default-constructed one.
bridge::EventTarget listener_target(const EventTarget& target) {
  switch (target.kind) {
    case EventTarget::Kind::kWindow:
      return {bridge::EventTarget::Kind::kWindow, target.label};
    case EventTarget::Kind::kWebview:
      return {bridge::EventTarget::Kind::kWebview, target.label};
    case EventTarget::Kind::kAny:
      break;
  }
  return {};
}

// kAny falls through to delivery to every web view.
bridge::Delivery delivery_for(const EventTarget& target) {
  switch (target.kind) {
    case EventTarget::Kind::kWindow:
      return bridge::DeliverToWindow{target.label};
    case EventTarget::Kind::kWebview:
      return bridge::DeliverToWebview{target.label};
    case EventTarget::Kind::kAny:
      break;
  }
  return bridge::DeliverToAll{};
}

}  // namespace

bool BridgePageEvents::has_listener(std::string_view event, const EventTarget& target) {
  return listeners_->has(event, listener_target(target));
}

// The listener table gets every web view from the directory, and the delivery decides which of
// them it evaluates in.
void BridgePageEvents::emit(const EventTarget& target, const PageEvent& event) {
  // A page that cannot take the event misses it; the window goes on.
  (void)listeners_->deliver(event.name, event.payload.dump(), delivery_for(target),
                            webviews_.all());
}

}  // namespace quilmar::shell
