/*
 * Table-driven tests of MediaType. Each accepted input is checked through its serialisation and by
 * re-parsing that serialisation to an equal value. Accessors are checked on one header-like input.
 * Each refused input must fail with a message that starts with the common prefix.
 */
#include "base/media_type.h"

#include <gtest/gtest.h>

#include <string>

namespace quilmar::base {
namespace {

// Each row: input, then the serialised form (the parse result is checked
// through it, since serialisation shows type, subtype, order and values).
TEST(MediaTypeTest, ParsesAndSerialises) {
  // input is a std::string so that a row can carry an embedded NUL. name labels failures.
  const struct {
    const char* name;
    std::string input;
    const char* serialised;
  } cases[] = {
      {"plain", "text/html", "text/html"},
      {"lower_cases_type", "Text/HTML", "text/html"},
      {"outer_whitespace", " \t\r\ntext/html \n", "text/html"},
      {"parameter", "text/html;charset=utf-8", "text/html;charset=utf-8"},
      {"parameter_name_lowered_value_kept", "text/html; CharSet=UTF-8", "text/html;charset=UTF-8"},
      {"order_kept", "a/b;y=1;x=2", "a/b;y=1;x=2"},
      {"first_wins", "a/b;x=1;X=2", "a/b;x=1"},
      {"whitespace_before_name", "a/b;   x=1", "a/b;x=1"},
      {"whitespace_before_equals_breaks_name", "a/b;x =1", "a/b"},
      {"trailing_value_whitespace", "a/b;x=1  ;y=2", "a/b;x=1;y=2"},
      {"subtype_trailing_whitespace", "a/b \t;x=1", "a/b;x=1"},
      {"quoted", "a/b;x=\"1\"", "a/b;x=1"},
      {"quoted_needs_quotes", "a/b;x=\"a b\"", "a/b;x=\"a b\""},
      {"quoted_escapes", "a/b;x=\"a\\\"b\\\\c\"", "a/b;x=\"a\\\"b\\\\c\""},
      {"quoted_junk_after_ignored", "a/b;x=\"1\"junk;y=2", "a/b;x=1;y=2"},
      {"quoted_unterminated", "a/b;x=\"abc", "a/b;x=abc"},
      {"quoted_trailing_backslash", "a/b;x=\"abc\\", "a/b;x=\"abc\\\\\""},
      {"quoted_empty_kept", "a/b;x=\"\"", "a/b;x=\"\""},
      {"unquoted_empty_dropped", "a/b;x=;y=2", "a/b;y=2"},
      {"name_only_dropped", "a/b;x;y=2", "a/b;y=2"},
      {"name_at_end_dropped", "a/b;x", "a/b"},
      {"equals_at_end_dropped", "a/b;x=", "a/b"},
      {"empty_parameters", "a/b;;;", "a/b"},
      {"bad_name_dropped", "a/b;x@y=1;z=2", "a/b;z=2"},
      {"control_in_value_dropped",
       "a/b;x=a\x01"
       "b;z=2",
       "a/b;z=2"},
      {"latin1_value_kept", "a/b;x=\"caf\xe9\"", "a/b;x=\"caf\xe9\""},
      {"value_with_equals", "a/b;x=a=b", "a/b;x=\"a=b\""},
      {"semicolon_in_quotes", "a/b;x=\";\"", "a/b;x=\";\""},
      {"plus_in_subtype", "image/svg+xml", "image/svg+xml"},
  };
  // A failed ASSERT ends the whole test at the first bad row, so later rows go unchecked until
  // that row passes.
  for (const auto& c : cases) {
    auto parsed = MediaType::parse(c.input);
    // gtest streams the message only on failure, so error() is read only when parsing did fail.
    ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error().message();
    EXPECT_EQ(parsed->to_string(), c.serialised) << c.name;
    // Serialising is a fixed point: what we write parses back to the same.
    auto reparsed = MediaType::parse(parsed->to_string());
    ASSERT_TRUE(reparsed.ok()) << c.name;
    EXPECT_EQ(*reparsed, *parsed) << c.name;
  }
}

TEST(MediaTypeTest, Accessors) {
  // Covers lower-casing of the type and of a parameter name, removal of quotes around a value, and
  // whitespace before each parameter name.
  auto parsed = MediaType::parse("Application/JSON; Charset=\"utf-8\"; q=1");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->type(), "application");
  EXPECT_EQ(parsed->subtype(), "json");
  EXPECT_EQ(parsed->essence(), "application/json");
  EXPECT_EQ(parsed->parameter("charset"), "utf-8");
  EXPECT_EQ(parsed->parameter("q"), "1");
  EXPECT_EQ(parsed->parameter("missing"), std::nullopt);
  // Exactly two parameters are kept, in input order, so charset comes first.
  ASSERT_EQ(parsed->parameters().size(), 2u);
  EXPECT_EQ(parsed->parameters()[0].first, "charset");
}

TEST(MediaTypeTest, RefusesInvalid) {
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"empty", ""},
      {"whitespace_only", "  "},
      {"no_slash", "text"},
      {"empty_type", "/html"},
      {"empty_subtype", "text/"},
      {"empty_subtype_before_params", "text/;x=1"},
      {"space_in_type", "te xt/html"},
      {"space_in_subtype", "text/ht ml"},
      {"leading_space_in_subtype", "text/ html"},
      {"space_before_slash", "text /html"},
      {"two_slashes", "text/html/x"},
      {"non_ascii_type", "t\xe9xt/html"},
      {"nul", std::string("text/ht\0ml", 10)},
  };
  for (const auto& c : cases) {
    auto parsed = MediaType::parse(c.input);
    // The streamed to_string runs only when this assertion fails, which is exactly when parse
    // succeeded, so dereferencing parsed is valid there.
    ASSERT_FALSE(parsed.ok()) << c.name << " parsed as " << parsed->to_string();
    // rfind with start 0 can match only at the front, so this asserts that the message begins with
    // the prefix.
    EXPECT_EQ(parsed.error().message().rfind("invalid media type \"", 0), 0u) << c.name;
  }
}

}  // namespace
}  // namespace quilmar::base
