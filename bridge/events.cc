/*
 * Checks event names against a fixed character rule, converts listener targets to and from JSON,
 * decides which listeners a delivery selects, and builds the script that hands an event to a page.
 * PageListeners keeps a table keyed first by web-view label and then by event name, guarded by one
 * mutex: add and remove edit it, while collect and has read it. deliver refuses a name outside the
 * rule before touching the table. It then gathers the selected listener ids for each web view
 * while holding the lock, and evaluates one script per gathered web view only after the lock is
 * released.
 */
#include "bridge/events.h"

#include <array>
#include <utility>

#include "bridge/page_scripts.h"
#include "bridge/texts.h"

namespace quilmar::bridge {
namespace {

// from_json and to_json both scan this table linearly, so a kind left out of it would be written
// without "kind" and could never be parsed back.
constexpr std::array<std::pair<EventTarget::Kind, std::string_view>, 6> kKindNames = {{
    {EventTarget::Kind::kAny, "Any"},
    {EventTarget::Kind::kAnyLabel, "AnyLabel"},
    {EventTarget::Kind::kApp, "App"},
    {EventTarget::Kind::kWindow, "Window"},
    {EventTarget::Kind::kWebview, "Webview"},
    {EventTarget::Kind::kWebviewWindow, "WebviewWindow"},
}};

// Any and App carry no label. from_json demands a label for every other kind, and to_json writes
// one only for those, so {kApp, "ignored"} serializes as {"kind":"App"}.
bool has_label(EventTarget::Kind kind) {
  return kind != EventTarget::Kind::kAny && kind != EventTarget::Kind::kApp;
}

}  // namespace

// The check is byte by byte over ASCII ranges, so any UTF-8 multibyte character fails. The empty
// name passes because the loop never runs.
bool is_valid_event_name(std::string_view name) {
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

base::Status check_page_event_name(std::string_view name) {
  if (is_valid_event_name(name)) return {};
  // A page-side refusal has one fixed text. The emit refusal below instead appends the offending
  // name after its lead text, so "a b" ends the message with ": a b".
  return base::Error(std::string(kPageEventNameRule));
}

base::Status check_emit_event_name(std::string_view name) {
  if (is_valid_event_name(name)) return {};
  std::string text(kEmitEventNameRuleLead);
  text.append(name);
  return base::Error(std::move(text));
}

base::Result<EventTarget> EventTarget::from_json(const nlohmann::json& json) {
  if (!json.is_object()) return base::Error("event target must be an object");
  const auto kind = json.find("kind");
  if (kind == json.end() || !kind->is_string()) return base::Error("event target has no kind");
  // The first name that matches decides the kind. A string matching no entry falls through to the
  // "unknown" error, and a label sent with Any or App is ignored.
  for (const auto& [value, name] : kKindNames) {
    if (name != kind->get_ref<const std::string&>()) continue;
    EventTarget target{value, {}};
    if (has_label(value)) {
      const auto label = json.find("label");
      if (label == json.end() || !label->is_string()) {
        return base::Error("event target " + std::string(name) + " needs a label");
      }
      target.label = label->get<std::string>();
    }
    return target;
  }
  return base::Error("unknown event target kind");
}

nlohmann::json EventTarget::to_json() const {
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [value, name] : kKindNames) {
    // Each kind appears once in the table, so at most one write happens even though the loop does
    // not break.
    if (value == kind) json["kind"] = name;
  }
  if (has_label(kind)) json["label"] = label;
  return json;
}

bool selects(const Delivery& delivery, const EventTarget& target) {
  using Kind = EventTarget::Kind;
  // Any returns before the visitor runs, so even a DeliverWhere that says no, or an empty one,
  // reaches an Any listener.
  if (target.kind == Kind::kAny) return true;
  struct Visitor {
    const EventTarget& target;
    bool operator()(const DeliverToAll&) const { return true; }
    bool operator()(const DeliverToWindow& w) const {
      // A window delivery reaches Window and WebviewWindow listeners of the same label, never
      // Webview, AnyLabel or App.
      return (target.kind == Kind::kWindow || target.kind == Kind::kWebviewWindow) &&
             target.label == w.label;
    }
    bool operator()(const DeliverToWebview& v) const {
      return (target.kind == Kind::kWebview || target.kind == Kind::kWebviewWindow) &&
             target.label == v.label;
    }
    // This uses the defaulted equality, so both kind and label must match exactly.
    bool operator()(const DeliverToTarget& t) const { return target == t.target; }
    // An empty std::function selects nothing instead of throwing on the call.
    bool operator()(const DeliverWhere& rule) const { return rule && rule(target); }
  };
  return std::visit(Visitor{target}, delivery);
}

std::string event_delivery_script(std::string_view event, std::string_view payload_json,
                                  const std::vector<std::uint32_t>& ids) {
  // The event name is placed between single quotes without escaping, and payload_json is spliced
  // in raw. The `fn &&` guard makes a page without the dispatch function do nothing.
  std::string script = "(function () { const fn = window['";
  script.append(kListenersFunctionName)
      .append("']; fn && fn({event: '")
      .append(event)
      .append("', payload: ")
      .append(payload_json)
      .append("}, [");
  // Ids are comma-joined with no trailing comma: {3, 4294967295} becomes "[3,4294967295]", and no
  // ids becomes "[]".
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) script.push_back(',');
    script.append(std::to_string(ids[i]));
  }
  script.append("]) })()");
  return script;
}

// Both map levels are created on first use. Ids are not checked for duplicates, and the event name
// is not checked against the rule.
void PageListeners::add(std::string_view webview_label, std::string_view event, Listener listener) {
  std::lock_guard lock(mutex_);
  auto webview = table_.find(webview_label);
  if (webview == table_.end())
    webview = table_.emplace(std::string(webview_label), EventListeners{}).first;
  auto listeners = webview->second.find(event);
  if (listeners == webview->second.end()) {
    listeners = webview->second.emplace(std::string(event), std::vector<Listener>{}).first;
  }
  listeners->second.push_back(std::move(listener));
}

// Every web view is scanned. Emptied vectors stay in the table, so later deliveries still send
// those web views a script with an empty id list.
void PageListeners::remove(std::string_view event, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  for (auto& [label, events] : table_) {
    if (auto listeners = events.find(event); listeners != events.end()) {
      std::erase_if(listeners->second, [id](const Listener& l) { return l.id == id; });
    }
  }
}

std::vector<std::uint32_t> PageListeners::collect(std::string_view webview_label,
                                                  std::string_view event,
                                                  const Delivery& delivery) {
  std::lock_guard lock(mutex_);
  std::vector<std::uint32_t> ids;
  auto webview = table_.find(webview_label);
  // An unknown label or event yields an empty list rather than an error.
  if (webview == table_.end()) return ids;
  auto listeners = webview->second.find(event);
  if (listeners == webview->second.end()) return ids;
  for (const Listener& listener : listeners->second) {
    if (selects(delivery, listener.target)) ids.push_back(listener.id);
  }
  return ids;
}

// Matching here uses exact target equality, not selects, so an Any listener does not count for a
// Window target.
bool PageListeners::has(std::string_view event, const EventTarget& target) {
  std::lock_guard lock(mutex_);
  for (const auto& [label, events] : table_) {
    auto listeners = events.find(event);
    if (listeners == events.end()) continue;
    for (const Listener& listener : listeners->second) {
      if (listener.target == target) return true;
    }
  }
  return false;
}

base::Status PageListeners::deliver(std::string_view event, std::string_view payload_json,
                                    const Delivery& delivery,
                                    const std::vector<std::shared_ptr<PageWebview>>& webviews) {
  // The name goes into the script between quotes, unescaped.
  if (auto valid = check_emit_event_name(event); !valid) return valid;

  // The raw pointer stays valid because the caller's vector holds the shared_ptrs for the whole
  // call.
  struct Target {
    PageWebview* webview;
    std::vector<std::uint32_t> ids;
  };
  std::vector<Target> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& webview : webviews) {
      auto entry = table_.find(webview->label());
      if (entry == table_.end()) continue;
      auto listeners = entry->second.find(event);
      if (listeners == entry->second.end()) continue;
      Target target{webview.get(), {}};
      for (const Listener& listener : listeners->second) {
        if (selects(delivery, listener.target)) target.ids.push_back(listener.id);
      }
      // The entry is kept even when no id was selected, so every web view with listeners for the
      // event gets a script.
      targets.push_back(std::move(target));
    }
  }
  // Evaluation runs outside the lock. The first failure returns at once, leaving earlier web views
  // evaluated and later ones untouched.
  for (Target& target : targets) {
    if (auto done =
            target.webview->evaluate(event_delivery_script(event, payload_json, target.ids));
        !done) {
      return done;
    }
  }
  return {};
}

}  // namespace quilmar::bridge
