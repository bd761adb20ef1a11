/*
 * Covers listener selection through a case table, the JSON form of targets, the name rule with its
 * refusal texts, and the exact script text. It then drives PageListeners end to end against
 * recording web views, whose scripts vector shows what each one was asked to evaluate and whose
 * fail flag makes evaluation fail.
 */
#include "bridge/events.h"

#include <gtest/gtest.h>

#include "bridge/bridge_test_support.h"
#include "bridge/texts.h"

namespace quilmar::bridge {
namespace {

using Kind = EventTarget::Kind;

// Each case carries a name so that a failing expectation reports which row broke.
TEST(EventTargetTest, WhichListenersADeliveryReaches) {
  struct Case {
    const char* name;
    Delivery delivery;
    EventTarget target;
    bool selected;
  };
  // The first three rows show that Any wins regardless of the delivery, even against a rule that
  // returns false.
  const Case cases[] = {
      {"Any hears a window delivery", DeliverToWindow{"main"}, {Kind::kAny, ""}, true},
      {"Any hears an exact delivery", DeliverToTarget{{Kind::kApp, ""}}, {Kind::kAny, ""}, true},
      {"Any hears a custom rule that says no",
       DeliverWhere([](const EventTarget&) { return false; }),
       {Kind::kAny, ""},
       true},
      {"everyone reaches App", DeliverToAll{}, {Kind::kApp, ""}, true},
      {"everyone reaches a labelled window", DeliverToAll{}, {Kind::kWindow, "x"}, true},
      {"window reaches Window of its label",
       DeliverToWindow{"main"},
       {Kind::kWindow, "main"},
       true},
      {"window reaches WebviewWindow of its label",
       DeliverToWindow{"main"},
       {Kind::kWebviewWindow, "main"},
       true},
      {"window misses another label", DeliverToWindow{"main"}, {Kind::kWindow, "other"}, false},
      {"window misses Webview of its label",
       DeliverToWindow{"main"},
       {Kind::kWebview, "main"},
       false},
      {"window misses AnyLabel", DeliverToWindow{"main"}, {Kind::kAnyLabel, "main"}, false},
      {"window misses App", DeliverToWindow{"main"}, {Kind::kApp, ""}, false},
      {"web view reaches Webview of its label",
       DeliverToWebview{"main"},
       {Kind::kWebview, "main"},
       true},
      {"web view reaches WebviewWindow of its label",
       DeliverToWebview{"main"},
       {Kind::kWebviewWindow, "main"},
       true},
      {"web view misses Window", DeliverToWebview{"main"}, {Kind::kWindow, "main"}, false},
      {"exact target must be equal",
       DeliverToTarget{{Kind::kAnyLabel, "main"}},
       {Kind::kAnyLabel, "main"},
       true},
      {"exact target, other label",
       DeliverToTarget{{Kind::kAnyLabel, "main"}},
       {Kind::kAnyLabel, "x"},
       false},
      {"exact target, other kind",
       DeliverToTarget{{Kind::kWindow, "main"}},
       {Kind::kWebviewWindow, "main"},
       false},
      {"custom rule",
       DeliverWhere([](const EventTarget& t) { return t.label.size() == 1; }),
       {Kind::kWebview, "a"},
       true},
  };
  // The streamed name attaches the case description to any mismatch.
  for (const Case& c : cases) EXPECT_EQ(selects(c.delivery, c.target), c.selected) << c.name;
}

TEST(EventTargetTest, JsonForm) {
  EXPECT_EQ(EventTarget({Kind::kWebviewWindow, "main"}).to_json().dump(),
            R"({"kind":"WebviewWindow","label":"main"})");
  // A label given to App is dropped from the JSON.
  EXPECT_EQ(EventTarget({Kind::kApp, "ignored"}).to_json().dump(), R"({"kind":"App"})");
  auto parsed = EventTarget::from_json(nlohmann::json::parse(R"({"kind":"Window","label":"w"})"));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*parsed, (EventTarget{Kind::kWindow, "w"}));
  // A labelled kind without a label is refused, and so is a kind string that is not in the table.
  EXPECT_FALSE(EventTarget::from_json(nlohmann::json::parse(R"({"kind":"Window"})")).ok());
  EXPECT_FALSE(EventTarget::from_json(nlohmann::json::parse(R"({"kind":"Everyone"})")).ok());
}

TEST(EventNameTest, RuleAndTexts) {
  // The empty name is valid, since there is no character to reject.
  for (std::string_view name : {"shell://resize", "a-b_c:d/9", ""}) {
    EXPECT_TRUE(is_valid_event_name(name)) << name;
  }
  // These names cover a quote, a backslash, a space, a two-byte UTF-8 character, a dot, and a
  // quote-escaping injection; each one must also produce the fixed page refusal text.
  for (std::string_view name : {"it's", "a\\b", "sp ace", "caf\xC3\xA9", "a.b", "x'];alert(1)//"}) {
    EXPECT_FALSE(is_valid_event_name(name)) << name;
    EXPECT_EQ(check_page_event_name(name).error().message(), kPageEventNameRule);
  }
  EXPECT_EQ(check_emit_event_name("a b").error().message(),
            "only alphanumeric, '-', '/', ':', '_' permitted for event names: a b");
}

TEST(EventDeliveryTest, ScriptText) {
  // The largest uint32 value is printed in full, and the payload JSON appears unquoted.
  EXPECT_EQ(event_delivery_script("shell://resize", R"({"width":800})", {3, 4294967295u}),
            "(function () { const fn = window['__internal_unstable_listeners_function_id__']; "
            "fn && fn({event: 'shell://resize', payload: {\"width\":800}}, [3,4294967295]) })()");
  // With no ids the list is still emitted, as "[]".
  EXPECT_EQ(event_delivery_script("x", "null", {}),
            "(function () { const fn = window['__internal_unstable_listeners_function_id__']; "
            "fn && fn({event: 'x', payload: null}, []) })()");
}

TEST(EventDeliveryTest, ReachesOnlyWebviewsWithListenersForTheEvent) {
  auto main = std::make_shared<testing::RecordingWebview>("main");
  auto second = std::make_shared<testing::RecordingWebview>("second");
  auto third = std::make_shared<testing::RecordingWebview>("third");
  auto quiet = std::make_shared<testing::RecordingWebview>("quiet");
  const std::vector<std::shared_ptr<PageWebview>> all = {main, second, third, quiet};

  PageListeners listeners;
  // No listener anywhere: nothing is evaluated.
  ASSERT_TRUE(listeners.deliver("shell://resize", "1", DeliverToAll{}, all).ok());
  for (const auto& w : {main, second, third, quiet}) EXPECT_TRUE(w->scripts.empty());

  // Setup: main has three resize listeners, second has one whose target a window delivery cannot
  // reach, third listens only to another event, and quiet has none.
  listeners.add("main", "shell://resize", {5, {Kind::kWindow, "main"}, 50});
  listeners.add("main", "shell://resize", {6, {Kind::kWebview, "other"}, 60});
  listeners.add("main", "shell://resize", {7, {Kind::kAny, ""}, 70});
  listeners.add("second", "shell://resize", {1, {Kind::kWebview, "second"}, 10});
  listeners.add("third", "shell://moved", {2, {Kind::kAny, ""}, 20});

  // A window delivery to "main" selects 5 (Window main) and 7 (Any), but not 6 (Webview other),
  // keeping the order in which they were added.
  EXPECT_EQ(listeners.collect("main", "shell://resize", DeliverToWindow{"main"}),
            (std::vector<std::uint32_t>{5, 7}));
  ASSERT_TRUE(listeners.deliver("shell://resize", "{}", DeliverToWindow{"main"}, all).ok());
  EXPECT_EQ(main->scripts,
            std::vector<std::string>{event_delivery_script("shell://resize", "{}", {5, 7})});
  // Listeners for the event, none selected: an empty list is still sent.
  EXPECT_EQ(second->scripts,
            std::vector<std::string>{event_delivery_script("shell://resize", "{}", {})});
  // third has an entry, but not for this event, so it gets nothing, just as quiet does.
  EXPECT_TRUE(third->scripts.empty());
  EXPECT_TRUE(quiet->scripts.empty());

  // With 5 removed, a deliver-to-all selects 6 and 7 in insertion order.
  listeners.remove("shell://resize", 5);
  EXPECT_EQ(listeners.collect("main", "shell://resize", DeliverToAll{}),
            (std::vector<std::uint32_t>{6, 7}));

  // A failing evaluation stops the delivery and is reported.
  for (const auto& w : {main, second}) w->scripts.clear();
  // main comes first in the list, so its failure stops delivery before second is reached.
  main->fail = true;
  EXPECT_FALSE(listeners.deliver("shell://resize", "{}", DeliverToAll{}, all).ok());
  EXPECT_TRUE(second->scripts.empty());

  // A name that could break out of its quotes never reaches a script.
  main->fail = false;
  // add accepts a name outside the rule, but deliver refuses it before evaluating any script.
  listeners.add("main", "it's", {8, {Kind::kAny, ""}, 80});
  auto refused = listeners.deliver("it's", "{}", DeliverToAll{}, all);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), std::string(kEmitEventNameRuleLead) + "it's");
  EXPECT_TRUE(main->scripts.empty());
}

}  // namespace
}  // namespace quilmar::bridge
