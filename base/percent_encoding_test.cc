/*
 * Checks each percent-encode set against the characters it adds, the space-as-plus form, lenient
 * and strict decoding of malformed escapes, and replacement of invalid UTF-8 in decoded text.
 */
#include "base/percent_encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace quilmar::base {
namespace {

struct EncodeCase {
  const char* name;
  const char* input;
  PercentEncodeSet set;
  const char* expected;
};

TEST(PercentEncodingTest, EncodeTable) {
  using P = PercentEncodeSet;
  // Each row feeds the characters a set adds over the set it extends, along with neighbours it
  // must leave alone, such as "#?" for the fragment set and "*-._" for the form set.
  const EncodeCase cases[] = {
      {"C0 keeps printable ASCII", " \"#<>?`{}", P::kC0Control, " \"#<>?`{}"},
      {"C0 encodes controls and DEL", "\x01\x1F\x7F", P::kC0Control, "%01%1F%7F"},
      {"non-ASCII always encoded", "\xC3\xBC", P::kC0Control, "%C3%BC"},
      {"fragment", " \"<>`#?", P::kFragment, "%20%22%3C%3E%60#?"},
      {"query", " \"#<>'?", P::kQuery, "%20%22%23%3C%3E'?"},
      {"special query adds apostrophe", "'", P::kSpecialQuery, "%27"},
      {"path", "?^`{}/", P::kPath, "%3F%5E%60%7B%7D/"},
      {"userinfo", "/:;=@[\\]|", P::kUserinfo, "%2F%3A%3B%3D%40%5B%5C%5D%7C"},
      {"component", "$%&+,", P::kComponent, "%24%25%26%2B%2C"},
      {"form", "!'()~*-._", P::kFormUrlencoded, "%21%27%28%29%7E*-._"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(percent_encode(c.input, c.set), c.expected);
  }
}

TEST(PercentEncodingTest, SpaceAsPlus) {
  // "+" is in the form set, so it is escaped to %2B. This keeps it apart from the "+" that a space
  // becomes.
  EXPECT_EQ(percent_encode("a b+c", PercentEncodeSet::kFormUrlencoded, /*space_as_plus=*/true),
            "a+b%2Bc");
}

TEST(PercentEncodingTest, DecodeTable) {
  // Malformed escapes such as "%zz", a trailing "%4" or "100%" come back unchanged. "%00" yields a
  // NUL byte, which is why expected is a std::string.
  const std::pair<const char*, std::string> cases[] = {
      {"%41%62", "Ab"},       {"%4a%4A", "JJ"}, {"100%", "100%"},
      {"%zz%4", "%zz%4"},     {"%%41", "%A"},   {"%00", std::string(1, '\0')},
      {"%C3%BC", "\xC3\xBC"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(percent_decode(input), expected);
  }
}

TEST(PercentEncodingTest, StrictDecodingRefusesAPercentThatStartsNoEscape) {
  // An empty optional means refused. "a%2Fb%2" fails on its final incomplete escape even though
  // its first escape is valid.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"%41%62", "Ab"}, {"plain", "plain"}, {"%00", std::string(1, '\0')},
      {"100%", {}},     {"%zz", {}},        {"%4", {}},
      {"%%41", {}},     {"a%2Fb%2", {}},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(percent_decode_strict(input), expected);
  }
}

TEST(PercentEncodingTest, DecodeToTextReplacesInvalidUtf8) {
  EXPECT_EQ(percent_decode_to_text("plugin%3Awindow%7Cclose"), "plugin:window|close");
  EXPECT_EQ(percent_decode_to_text("a%FFb"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated multi-byte sequence becomes a single U+FFFD, not one per byte.
  EXPECT_EQ(percent_decode_to_text("%E2%82"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quilmar::base
