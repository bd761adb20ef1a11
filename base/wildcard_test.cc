/*
 * Table tests for WildcardPattern. One table lists pattern, label and expected match. Another
 * lists malformed patterns whose error must contain both the reason and the pattern. A final case
 * pairs many stars with a long label to show that matching does not blow up.
 */
#include "base/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace quilmar::base {
namespace {

struct MatchCase {
  const char* name;
  const char* pattern;
  const char* label;
  bool matches;
};

// Every pattern here must parse, and ASSERT ends the whole test at the first one that does not.
// "a**b" matches "ab" because adjacent stars fold into one. "[!]]" rejects ']' because a ']' right
// after the negation marker is a member.
TEST(WildcardPatternTest, MatchesTable) {
  const MatchCase cases[] = {
      {"plain_self", "main", "main", true},
      {"plain_other", "main", "mainx", false},
      {"plain_prefix", "main", "mai", false},
      {"empty_pattern_empty_label", "", "", true},
      {"empty_pattern_label", "", "a", false},
      {"star_alone_empty", "*", "", true},
      {"star_alone", "*", "anything", true},
      {"star_suffix", "editor-*", "editor-12", true},
      {"star_suffix_empty_rest", "editor-*", "editor-", true},
      {"star_suffix_wrong_prefix", "editor-*", "viewer-1", false},
      {"star_middle", "a*z", "abcz", true},
      {"star_middle_no_end", "a*z", "abcza", false},
      {"stars_backtrack", "*ab*cd", "xabyabzcd", true},
      {"stars_adjacent", "a**b", "ab", true},
      {"question_one", "panel-?", "panel-7", true},
      {"question_none", "panel-?", "panel-", false},
      {"question_two", "panel-?", "panel-77", false},
      {"class_range", "panel-[0-9]", "panel-5", true},
      {"class_range_out", "panel-[0-9]", "panel-a", false},
      {"class_list", "[abc]", "b", true},
      {"class_multi_range", "[a-cx-z]", "y", true},
      {"class_negated_bang", "[!0-9]", "a", true},
      {"class_negated_bang_in", "[!0-9]", "3", false},
      {"class_negated_caret", "[^a]", "a", false},
      {"class_bracket_first", "[]a]", "]", true},
      {"class_negated_bracket_first", "[!]]", "]", false},
      {"class_dash_last", "[a-]", "-", true},
      {"class_dash_first", "[-a]", "-", true},
      {"class_escape", "[\\]]", "]", true},
      {"class_star_literal", "[*]", "*", true},
      {"class_star_literal_other", "[*]", "a", false},
      {"escape_star", "a\\*", "a*", true},
      {"escape_star_not_wild", "a\\*", "ab", false},
      {"escape_question", "\\?", "x", false},
      {"escape_plain", "\\a", "a", true},
      {"case_sensitive", "Main", "main", false},
      {"utf8_bytes", "caf\xc3\xa9-*", "caf\xc3\xa9-1", true},
  };
  for (const auto& c : cases) {
    auto pattern = WildcardPattern::parse(c.pattern);
    ASSERT_TRUE(pattern.ok()) << c.name << ": " << pattern.error().message();
    // The case name is streamed with each expectation because the loop has no SCOPED_TRACE.
    EXPECT_EQ(pattern->matches(c.label), c.matches) << c.name;
  }
}

// "[]" is unclosed rather than empty: its ']' is taken as a member and the pattern ends before a
// closing bracket. "[a\\" fails on the backslash inside the class before the missing bracket is
// noticed.
TEST(WildcardPatternTest, RefusesMalformed) {
  const struct {
    const char* name;
    const char* pattern;
    const char* why;
  } cases[] = {
      {"unclosed_class", "panel-[0-9", "unclosed character class"},
      {"unclosed_empty_class", "[", "unclosed character class"},
      {"only_bracket_member", "[]", "unclosed character class"},
      {"trailing_backslash", "abc\\", "trailing backslash"},
      {"trailing_backslash_in_class", "[a\\", "trailing backslash"},
      {"reversed_range", "[z-a]", "reversed range"},
  };
  for (const auto& c : cases) {
    auto pattern = WildcardPattern::parse(c.pattern);
    ASSERT_FALSE(pattern.ok()) << c.name;
    // find is used because the full message wraps the reason in text that quotes the pattern; the
    // check below requires that quoted pattern too.
    EXPECT_NE(pattern.error().message().find(c.why), std::string::npos)
        << c.name << ": " << pattern.error().message();
    EXPECT_NE(pattern.error().message().find(c.pattern), std::string::npos) << c.name;
  }
}

// A backtracking matcher takes exponential time here; this one answers at once.
TEST(WildcardPatternTest, ManyStarsStayFast) {
  auto pattern = WildcardPattern::parse("*a*a*a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(pattern.ok());
  const std::string label(20000, 'a');
  // After the last 'a' element, each mismatch only moves the latest star one byte on and tries 'b'
  // again, so the work grows with label length rather than exponentially.
  EXPECT_FALSE(pattern->matches(label));
  // With a trailing 'b', the last star absorbs the remaining run of 'a's and the final element
  // matches.
  EXPECT_TRUE(pattern->matches(label + "b"));
}

}  // namespace
}  // namespace quilmar::base
