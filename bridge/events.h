// Native events to page listeners: the table of listeners that pages
// registered, which of them an event reaches, and the scripts that hand the
// event to the page's dispatch function.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "bridge/webview.h"

namespace quilmar::bridge {

// Letters, digits, "-", "/", ":" and "_" only. This keeps quotes and
// backslashes out of the names that scripts carry unescaped.
// Threads: pure; any thread.
[[nodiscard]] bool is_valid_event_name(std::string_view name);
// The refusals for a name taken from the page, and for a native emit.
[[nodiscard]] base::Status check_page_event_name(std::string_view name);
[[nodiscard]] base::Status check_emit_event_name(std::string_view name);

// Whom a listener listens to.
struct EventTarget {
  enum class Kind { kAny, kAnyLabel, kApp, kWindow, kWebview, kWebviewWindow };
  Kind kind = Kind::kAny;
  std::string label;  // all kinds but Any and App

  static base::Result<EventTarget> from_json(const nlohmann::json& json);
  [[nodiscard]] nlohmann::json to_json() const;
  friend bool operator==(const EventTarget&, const EventTarget&) = default;
};

// To whom one delivery is addressed.
struct DeliverToAll {};
struct DeliverToWindow {
  std::string label;
};
struct DeliverToWebview {
  std::string label;
};
struct DeliverToTarget {
  EventTarget target;
};
using DeliverWhere = std::function<bool(const EventTarget&)>;
using Delivery =
    std::variant<DeliverToAll, DeliverToWindow, DeliverToWebview, DeliverToTarget, DeliverWhere>;

// Whether a delivery reaches a listener of `target`. A listener of Any is
// reached by every delivery.
// Threads: pure; any thread.
[[nodiscard]] bool selects(const Delivery& delivery, const EventTarget& target);

// "(function () { const fn = window['<dispatch>']; fn && fn({event: '<name>',
// payload: <payload>}, <ids>) })()". `event` must obey the name rule and
// `payload_json` must be JSON text.
[[nodiscard]] std::string event_delivery_script(std::string_view event,
                                                std::string_view payload_json,
                                                const std::vector<std::uint32_t>& ids);

// Threads: any thread; one mutex guards the table. deliver() runs on the
// main thread (it evaluates scripts).
class PageListeners {
 public:
  struct Listener {
    std::uint32_t id = 0;
    EventTarget target;
    std::uint32_t handler_id = 0;
  };

  void add(std::string_view webview_label, std::string_view event, Listener listener);
  // Removes listener `id` of `event` from every web view.
  void remove(std::string_view event, std::uint32_t id);

  // The ids of the listeners of `webview_label` for `event` that `delivery`
  // selects, in the order they were added; none when it has none.
  [[nodiscard]] std::vector<std::uint32_t> collect(std::string_view webview_label,
                                                   std::string_view event,
                                                   const Delivery& delivery);

  // Whether any web view has a listener for `event` whose target is exactly
  // `target` (the close request is held back by such a listener).
  [[nodiscard]] bool has(std::string_view event, const EventTarget& target);

  // Evaluates the delivery script in each web view that has listeners for
  // `event`, in the order given. The first failing evaluation stops the
  // delivery and is returned. A name outside the rule is refused.
  base::Status deliver(std::string_view event, std::string_view payload_json,
                       const Delivery& delivery,
                       const std::vector<std::shared_ptr<PageWebview>>& webviews);

 private:
  // web-view label -> event name -> listeners
  using EventListeners = std::map<std::string, std::vector<Listener>, std::less<>>;
  std::mutex mutex_;
  std::map<std::string, EventListeners, std::less<>> table_;
};

}  // namespace quilmar::bridge
