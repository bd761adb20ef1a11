/*
 * Checks base64_encode and base64_decode against each other and against fixed texts: every input
 * length from 1 to 300 bytes must round-trip, and a table of inputs pins down which texts decode
 * and which are refused as not canonical.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quilmar::base {
namespace {

TEST(Base64, RoundTripsEveryLength) {
  std::string bytes;
  // Growing the input one byte at a time covers all three remainders of the length by three, so
  // unpadded, one "=" and two "=" endings all round-trip.
  for (int i = 0; i < 300; ++i) {
    bytes.push_back(static_cast<char>(i * 37));
    auto decoded = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(decoded) << i;
    ASSERT_EQ(*decoded, bytes) << i;
  }
  // The round trip alone would pass a consistent but nonstandard encoder, so one fixed output is
  // checked too.
  EXPECT_EQ(base64_encode("hi!?"), "aGkhPw==");
}

TEST(Base64, DecodesOnlyTheCanonicalForm) {
  struct Case {
    const char* name;
    std::string_view text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"empty", "", ""},
      {"no padding", "aGkh", "hi!"},
      {"one =", "aGk=", "hi"},
      {"two =", "aGkhPw==", "hi!?"},
      {"every value", "+/+/", "\xfb\xff\xbf"},
      {"a NUL byte", "AA==", std::string(1, '\0')},
      {"not in the alphabet", "aGk*", std::nullopt},
      {"URL-safe alphabet", "-_-_", std::nullopt},
      {"white space", "aGkh Pw==", std::nullopt},
      {"line break", "aGkh\nPw==", std::nullopt},
      {"length not a multiple of four", "aGkhPw", std::nullopt},
      {"one character", "a", std::nullopt},
      {"padding missing a character", "aGk", std::nullopt},
      {"three =", "aG==", std::nullopt},
      {"only padding", "====", std::nullopt},
      {"a run of = at the end", "aGk=====", std::nullopt},
      {"= inside", "aG=k", std::nullopt},
      {"= in an earlier group", "aG==aGkh", std::nullopt},
      {"one = where two are needed", "aG=", std::nullopt},
      {"leftover bits after two =", "aR==", std::nullopt},
      {"leftover bits after one =", "aGl=", std::nullopt},
      {"the lowest leftover bit after one =", "aGh=", std::nullopt},
      {"a byte above ASCII", "aGk\xc3", std::nullopt},
  };
  // A std::nullopt in the table means the text must be refused; each mismatch names its case.
  for (const Case& c : cases) {
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.name;
  }
}

}  // namespace
}  // namespace quilmar::base
