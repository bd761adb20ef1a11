/*
 * Checks repair_utf8 on valid and malformed input, and append_utf8 on every encoded length and on
 * values it must replace.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace quilmar::base {
namespace {

// The three bytes append_utf8 writes for the replacement character: EF, BF and BD, computed as for
// any three-byte value.
constexpr const char* kFffd = "\xEF\xBF\xBD";

// The counts follow the decoder. C0 never leads and AF is then a stray continuation, giving two
// replacements. ED A0 80 and F4 90 80 80 fail at their first continuation because of the narrowed
// range, so every byte costs one.
TEST(Utf8Test, RepairTable) {
  // Each maximal invalid subpart becomes one U+FFFD (Encoding Standard).
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\x80"
       "b",
       std::string("a") + kFffd + "b"},
      {"\xE2\x82", kFffd},
      {"\xE2\x82"
       "A",
       std::string(kFffd) + "A"},
      {"\xC0\xAF", std::string(kFffd) + kFffd},
      {"\xED\xA0\x80", std::string(kFffd) + kFffd + kFffd},
      {"\xF4\x90\x80\x80", std::string(kFffd) + kFffd + kFffd + kFffd},
      {"\xF0\x9F\x98", kFffd},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(input));
    EXPECT_EQ(repair_utf8(input), expected);
  }
}

TEST(Utf8Test, AppendEncodesEachLength) {
  std::string out;
  for (const char32_t c : {U'a', char32_t{0xFC}, char32_t{0x20AC}, char32_t{0x1F600}}) {
    append_utf8(out, c);
  }
  EXPECT_EQ(out, "a\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(Utf8Test, AppendReplacesSurrogatesAndOutOfRange) {
  std::string out;
  // 0xD800 is a surrogate and 0x110000 lies past the last code point, so each becomes the
  // three-byte replacement.
  append_utf8(out, 0xD800);
  append_utf8(out, 0x110000);
  EXPECT_EQ(out, std::string(kFffd) + kFffd);
}

}  // namespace
}  // namespace quilmar::base
