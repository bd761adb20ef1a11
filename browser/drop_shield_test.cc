/*
 * Drives DropShieldRules through sequences of facts spelt as words and checks the name of each
 * Action returned, then whether the shield is still up after the last fact. feed turns one word
 * into one call and the returned Action into a short word, so each case reads as two parallel
 * lists. Each case starts from a fresh DropShieldRules, so the order of facts within a case is all
 * that shapes the state. The second test checks wants_moves on its own, because moved answers
 * kNone both when moves do not matter and when the pointer is not over the view.
 */
#include "browser/drop_shield.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilmar::browser {
namespace {

// One fact as a word: "down-out" / "down-in" (left button over another
// program's window / over ours), "down2-out" (a second button), "up",
// "up2", "move-in" / "move-out" (over the web view or not), "enter",
// "end" (a drop, a leave or a cancel at our target), "grace".
std::string feed(DropShieldRules& rules, const std::string& fact) {
  using Action = DropShieldRules::Action;
  // A word that matches none of the facts below makes no call and reads as "-", so a misspelt fact
  // looks like a quiet kNone rather than a failure.
  Action action = Action::kNone;
  // "down2-in" is accepted here as well, though the list above does not name it.
  if (fact == "down-out") action = rules.pressed(0, false);
  if (fact == "down-in") action = rules.pressed(0, true);
  if (fact == "down2-out") action = rules.pressed(1, false);
  if (fact == "down2-in") action = rules.pressed(1, true);
  if (fact == "up") action = rules.released(0);
  if (fact == "up2") action = rules.released(1);
  if (fact == "move-in") action = rules.moved(true);
  if (fact == "move-out") action = rules.moved(false);
  if (fact == "enter") action = rules.drag_entered();
  if (fact == "end") action = rules.drag_ended();
  if (fact == "grace") action = rules.grace_over();
  switch (action) {
    case Action::kNone:
      return "-";
    case Action::kRaise:
      return "raise";
    case Action::kLower:
      return "lower";
    case Action::kLowerLater:
      return "lower later";
  }
  // Reached only by a value outside the four enumerators, since every enumerator returns inside
  // the switch.
  return "?";
}

TEST(DropShieldRulesTest, RaisesOnlyForDragsFromOutsideAndLowersWhenTheyEnd) {
  struct Case {
    const char* name;
    std::vector<std::string> facts;
    std::vector<std::string> actions;
    // The state after the last fact. In the new-drag-during-grace case it is true: the second
    // down-out clears grace_pending_, so "grace" does nothing, and the final move-in gives "-"
    // because raised_ is still set and wants_moves is false.
    bool raised_at_end;
  };
  const Case cases[] = {
      {"a drag from another program is dropped on us",
       {"down-out", "move-out", "move-in", "move-in", "enter", "up", "end"},
       {"-", "-", "raise", "-", "-", "-", "lower"},
       false},
      {"the release is seen before the drop: the shield waits for it, however long",
       {"down-out", "move-in", "enter", "up", "grace", "end"},
       {"-", "raise", "-", "-", "-", "lower"},
       false},
      {"a release with no drag at our target lowers after the grace period",
       {"down-out", "move-in", "up", "grace"},
       {"-", "raise", "lower later", "lower"},
       false},
      {"a drag that reaches our target within the grace period ends there",
       {"down-out", "move-in", "up", "enter", "grace", "end"},
       {"-", "raise", "lower later", "-", "-", "lower"},
       false},
      {"a press over our window during the grace period lowers at once",
       {"down-out", "move-in", "up", "down-in", "grace"},
       {"-", "raise", "lower later", "lower", "-"},
       false},
      {"a new drag from outside during the grace period keeps it up",
       {"down-out", "move-in", "up", "down-out", "grace", "move-in"},
       {"-", "raise", "lower later", "-", "-", "-"},
       true},
      {"a drag that starts in the page is the page's own",
       {"down-in", "move-out", "move-in", "up"},
       {"-", "-", "-", "-"},
       false},
      {"a second button does not change where the drag started",
       {"down-in", "down2-out", "move-in", "up", "up2"},
       {"-", "-", "-", "-", "-"},
       false},
      {"the drag lasts until the last button is released",
       {"down-out", "down2-in", "up", "move-in", "up2", "grace"},
       {"-", "-", "-", "raise", "lower later", "lower"},
       false},
      {"the pointer leaves and comes back while the button is held",
       {"down-out", "move-in", "enter", "end", "move-out", "move-in", "enter", "up", "end"},
       {"-", "raise", "-", "lower", "-", "raise", "-", "-", "lower"},
       false},
      {"a moved pointer without a pressed button raises nothing",
       {"move-in", "up", "move-in"},
       {"-", "-", "-"},
       false},
      {"a drag whose end never came is over at the next press on us",
       {"down-out", "move-in", "enter", "up", "down-in", "up", "down-out", "move-in", "up"},
       {"-", "raise", "-", "-", "lower", "-", "-", "raise", "lower later"},
       true},
      {"a late grace period after the drag ended does nothing",
       {"down-out", "move-in", "up", "end", "grace"},
       {"-", "raise", "lower later", "lower", "-"},
       false},
  };
  for (const auto& c : cases) {
    // A new object for each case, so no held buttons, armed or raised state leaks from one case
    // into the next.
    DropShieldRules rules;
    std::vector<std::string> actions;
    for (const auto& fact : c.facts) actions.push_back(feed(rules, fact));
    // The case name labels a failing expectation, since all cases run inside one TEST.
    EXPECT_THAT(actions, ::testing::ElementsAreArray(c.actions)) << c.name;
    EXPECT_EQ(rules.raised(), c.raised_at_end) << c.name;
  }
}

TEST(DropShieldRulesTest, MovesMatterOnlyWhileAnOutsideDragWaitsForTheView) {
  DropShieldRules rules;
  EXPECT_FALSE(rules.wants_moves());
  rules.pressed(0, true);
  EXPECT_FALSE(rules.wants_moves()) << "the page's own drag";
  // The release brings held_ back to 0, so the next press counts as the first one and sets armed_
  // again. Without it, pressed(0, false) would only add a bit and leave the page's drag state.
  rules.released(0);
  rules.pressed(0, false);
  EXPECT_TRUE(rules.wants_moves());
  rules.moved(true);
  EXPECT_FALSE(rules.wants_moves()) << "already up";
}

}  // namespace
}  // namespace quilmar::browser
