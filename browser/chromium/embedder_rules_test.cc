/*
 * Tests the embedder rules as a table. Each case builds fresh rules for one mapping and feeds a
 * list of inputs. It then compares only the actions of the last input, rendered as short strings,
 * with the expected list, so the earlier inputs just set the scene. A second table checks which of
 * the browser's other windows other_window_action closes by title.
 */
#include "browser/chromium/embedder_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/overloaded.h"

namespace quilmar::browser::chromium::embedder {
namespace {

using ::testing::ElementsAreArray;

// Renders bounds as "x,y widthxheight", e.g. kElsewhere as "10,20 800x600".
std::string bounds_text(const Bounds& b) {
  return std::to_string(b.x) + "," + std::to_string(b.y) + " " + std::to_string(b.width) + "x" +
         std::to_string(b.height);
}

// Turns each action into a short phrase so expected lists read as text; a Place without bounds
// reads "client area".
std::string text(const Action& action) {
  return std::visit(
      base::Overloaded{
          [](const StartWatching&) -> std::string { return "watch"; },
          [](const LookFor& a) -> std::string { return "look for " + std::to_string(a.pid); },
          [](const StopLooking&) -> std::string { return "stop looking"; },
          [](const Forget&) -> std::string { return "forget"; },
          [](const Place& a) -> std::string {
            return "place " + (a.bounds ? bounds_text(*a.bounds) : std::string("client area"));
          },
          [](const Show&) -> std::string { return "show"; },
          [](const Hide&) -> std::string { return "hide"; },
          [](const GiveFocus&) -> std::string { return "give focus"; },
          [](const TellPosition& a) -> std::string { return "tell " + bounds_text(a.bounds); },
          [](const ReportFocus& a) -> std::string {
            return a.focused ? "report focus" : "report blur";
          },
          [](const ReportLost&) -> std::string { return "report lost"; },
      },
      action);
}

// kArea is what every started() browser gets as its bounds; kElsewhere differs from it in all four
// fields, so a Place back to kArea is always a visible change.
constexpr Bounds kArea{0, 0, 1440, 960};
constexpr Bounds kElsewhere{10, 20, 800, 600};

// A browser being started for a shell window of kArea.
std::vector<Input> started() { return {SetParent{true}, Prepare{}, Attach{42}, SetBounds{kArea}}; }

// Joins input lists so a scene can be written as started() followed by more inputs.
std::vector<Input> operator+(std::vector<Input> a, const std::vector<Input>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(EmbedderRulesTest, WhatEachInputLeadsTo) {
  struct Case {
    const char* name;
    Mapping mapping;
    // The actions of the last input, the ones before it setting the scene.
    std::vector<Input> inputs;
    // Expected actions of the last input only, in order; an empty list means that input must
    // return nothing.
    std::vector<std::string> actions;
  };
  const WindowFound unmapped{};
  // With kByEmbedder the found window's mapped flag is ignored (state mapped stays false), so
  // apply_visibility still shows it.
  const WindowFound mapped{.mapped = true};
  const auto browser = Mapping::kByBrowser;
  const auto embedder = Mapping::kByEmbedder;
  // Example, "before any bounds": with no SetBounds, WindowFound places with no bounds ("place
  // client area"). The embedder then maps it ("show") and tells Bounds{} ("tell 0,0 0x0"). In
  // "took the focus before we listened", WindowFound already reported the gain, so the later
  // FocusChanged{true} matches focus_inside and yields nothing. In "hidden again when resized",
  // the browser-mapped window stays mapped after "hide", so SetBounds places it and hides it
  // again.
  const Case cases[] = {
      {"a browser about to start is watched for",
       browser,
       {SetParent{true}, Prepare{}},
       {"stop looking", "watch"}},
      {"its process is looked for",
       browser,
       {SetParent{true}, Prepare{}, Attach{42}},
       {"look for 42"}},
      {"its window is placed and told where it is; the browser maps it",
       browser,
       started() + std::vector<Input>{unmapped},
       {"place 0,0 1440x960", "tell 0,0 1440x960"}},
      {"before any bounds it keeps the parent's area",
       embedder,
       {SetParent{true}, Prepare{}, Attach{42}, unmapped},
       {"place client area", "show", "tell 0,0 0x0"}},
      {"where the embedder maps it, it is shown when found",
       embedder,
       started() + std::vector<Input>{unmapped},
       {"place 0,0 1440x960", "show", "tell 0,0 1440x960"}},
      {"focus asked for early goes in once the browser maps its window",
       browser,
       started() + std::vector<Input>{FocusWanted{}, unmapped, WindowMapped{}},
       {"give focus"}},
      {"focus asked for early goes in once the embedder shows it",
       embedder,
       started() + std::vector<Input>{FocusWanted{}, unmapped},
       {"place 0,0 1440x960", "show", "tell 0,0 1440x960", "give focus"}},
      {"focus waiting on the parent is handed in when the window is found",
       browser,
       started() + std::vector<Input>{WindowFound{.mapped = true, .parent_focused = true}},
       {"place 0,0 1440x960", "tell 0,0 1440x960", "give focus"}},
      {"focus waiting on the parent is handed in when the window maps",
       browser,
       started() + std::vector<Input>{unmapped, WindowMapped{.parent_focused = true}},
       {"give focus"}},
      {"a window that took the focus before we listened is reported once",
       browser,
       started() +
           std::vector<Input>{WindowFound{.mapped = true, .focused = true}, FocusChanged{true}},
       {}},
      {"focus wanted with a mapped window goes at once",
       browser,
       started() + std::vector<Input>{mapped, FocusWanted{}},
       {"give focus"}},
      {"hidden while the error page would show",
       browser,
       started() + std::vector<Input>{mapped, SetVisible{false}},
       {"hide"}},
      {"hidden again when it is resized meanwhile",
       browser,
       started() + std::vector<Input>{mapped, SetVisible{false}, SetBounds{kElsewhere}},
       {"place 10,20 800x600", "hide"}},
      {"shown again once our page replaces it",
       browser,
       started() +
           std::vector<Input>{mapped, SetVisible{false}, WindowUnmapped{}, SetVisible{true}},
       {"show"}},
      {"a window the browser maps while hidden goes again",
       browser,
       started() + std::vector<Input>{SetVisible{false}, unmapped, WindowMapped{}},
       {"hide"}},
      {"no focus for a window the browser has not mapped",
       browser,
       started() + std::vector<Input>{unmapped, FocusWanted{}},
       {}},
      {"the embedder hides and shows",
       embedder,
       started() + std::vector<Input>{unmapped, SetVisible{false}},
       {"hide"}},
      {"a size the browser gives itself is put back",
       browser,
       started() + std::vector<Input>{mapped, WindowConfigured{kElsewhere}},
       {"place 0,0 1440x960"}},
      {"the window at its bounds is left alone",
       browser,
       started() + std::vector<Input>{mapped, WindowConfigured{kArea}},
       {}},
      {"moves of the parent are told to the browser",
       browser,
       started() + std::vector<Input>{mapped, ParentMoved{}},
       {"tell 0,0 1440x960"}},
      {"moves before the window exists are not",
       browser,
       started() + std::vector<Input>{ParentMoved{}},
       {}},
      {"focus entering is reported",
       browser,
       started() + std::vector<Input>{mapped, FocusChanged{true}},
       {"report focus"}},
      {"and not again while it stays",
       browser,
       started() + std::vector<Input>{mapped, FocusChanged{true}, FocusChanged{true}},
       {}},
      {"focus leaving is reported",
       embedder,
       started() + std::vector<Input>{mapped, FocusChanged{true}, FocusChanged{false}},
       {"report blur"}},
      {"a browser that ends with the focus loses it",
       browser,
       started() + std::vector<Input>{mapped, FocusChanged{true}, Detach{}},
       {"report blur", "forget", "stop looking"}},
      {"and so on Windows",
       embedder,
       started() + std::vector<Input>{mapped, FocusChanged{true}, Detach{}},
       {"report blur", "forget", "stop looking"}},
      {"the next browser's gain is told",
       browser,
       started() + std::vector<Input>{mapped, FocusChanged{true}, Detach{}} + started() +
           std::vector<Input>{mapped, FocusChanged{true}},
       {"report focus"}},
      {"a window left by the last browser goes when the next starts",
       browser,
       started() + std::vector<Input>{mapped, FocusChanged{true}, Prepare{}},
       {"report blur", "forget", "stop looking", "watch"}},
      {"a window destroyed by another program is a lost browser",
       browser,
       started() + std::vector<Input>{mapped, FocusChanged{true},
                                      WindowGone{WindowGone::Cause::kDestroyed}},
       {"report blur", "forget", "report lost"}},
      {"and so is one taken into another parent",
       browser,
       started() + std::vector<Input>{mapped, WindowGone{WindowGone::Cause::kTakenAway}},
       {"forget", "report lost"}},
      {"going with our own window, nothing is told",
       browser,
       started() + std::vector<Input>{mapped, FocusChanged{true},
                                      WindowGone{WindowGone::Cause::kWithParent}},
       {"forget"}},
      {"a window that goes after its browser was detached is nobody's loss",
       browser,
       started() + std::vector<Input>{mapped, Detach{}, WindowGone{WindowGone::Cause::kDestroyed}},
       {}},
      {"a detached window takes no focus",
       browser,
       started() + std::vector<Input>{mapped, Detach{}, FocusWanted{}},
       {}},
  };
  // Fresh rules per case keep state from leaking between cases; SCOPED_TRACE names the case that
  // failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EmbedderRules rules(c.mapping);
    Actions last;
    // Each input's actions overwrite the last, so only the final input's actions are compared. For
    // example, in "going with our own window", kWithParent clears focus_inside without reporting
    // it, so the only action is "forget". In "goes after its browser was detached", Detach already
    // cleared the window flag, so WindowGone returns nothing.
    for (const auto& input : c.inputs) last = rules.handle(input);
    std::vector<std::string> seen;
    for (const auto& action : last) seen.push_back(text(action));
    EXPECT_THAT(seen, ElementsAreArray(c.actions));
  }
}

// A title is closed only when it starts with the developer tools' title. "About DevTools" is kept
// because the text sits later in the title, and an empty title is kept.
TEST(EmbedderRulesTest, TheBrowsersOtherWindowsByTheirTitle) {
  struct Case {
    const char* title;
    OtherWindowAction action;
  };
  const Case cases[] = {
      {"DevTools - 127.0.0.1:8080/play/", OtherWindowAction::kClose},
      {"DevTools", OtherWindowAction::kClose},
      {"QUILMAR", OtherWindowAction::kKeep},
      {"", OtherWindowAction::kKeep},
      {"About DevTools", OtherWindowAction::kKeep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(other_window_action(c.title), c.action);
  }
}

}  // namespace
}  // namespace quilmar::browser::chromium::embedder
