/*
 * Checks the three things InvokeKey lets out: generated text has the Z85 length and alphabet,
 * matches accepts only the exact text, and redact replaces each non-overlapping occurrence. A
 * fixed key built with from_bytes gives readable expected strings, and the random path is
 * exercised only by generate.
 */
#include "bridge/invoke_key.h"

#include <gtest/gtest.h>

#include <string>

namespace quilmar::bridge {
namespace {

TEST(InvokeKeyTest, GeneratedKeysAreTwentyZ85CharactersAndDiffer) {
  auto a = InvokeKey::generate();
  auto b = InvokeKey::generate();
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  const std::string& text = a->text_for_invoke_script();
  EXPECT_EQ(text.size(), InvokeKey::kTextLength);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   ".-:+=^!/*?&<>()[]{}@%$#"),
            std::string::npos);
  // Two separate draws are expected to differ; with 16 random bytes each, equal keys would point
  // to a broken random source.
  EXPECT_NE(text, b->text_for_invoke_script());
}

TEST(InvokeKeyTest, MatchesOnlyTheExactKey) {
  // The RFC's example bytes encode to "HelloWorld", repeated.
  const InvokeKey key = InvokeKey::from_bytes({0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B, 0x86,
                                               0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B});
  ASSERT_EQ(key.text_for_invoke_script(), "HelloWorldHelloWorld");

  struct Case {
    const char* name;
    std::string received;
    bool matches;
  };
  const Case cases[] = {
      {"exact", "HelloWorldHelloWorld", true},
      {"last byte differs", "HelloWorldHelloWorlD", false},
      {"first byte differs", "helloWorldHelloWorld", false},
      {"prefix", "HelloWorldHelloWorl", false},
      {"longer", "HelloWorldHelloWorld!", false},
      {"empty", "", false},
      {"embedded NUL", std::string("HelloWorldHelloWorl\0", 20), false},
  };
  // Each case prints its name on failure, so the loop still reports which input broke. The
  // embedded-NUL input has the key's full 20 characters, so it passes the length check and is
  // refused by the byte comparison.
  for (const Case& c : cases) EXPECT_EQ(key.matches(c.received), c.matches) << c.name;
}

TEST(InvokeKeyTest, RedactsEveryOccurrence) {
  const InvokeKey key = InvokeKey::from_bytes({0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B, 0x86,
                                               0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B});
  EXPECT_EQ(key.redact(R"({"k":"HelloWorldHelloWorld","h":["Shell-Invoke-Key","HelloWorldHelloWorld"]})"),
            R"({"k":"<invoke key>","h":["Shell-Invoke-Key","<invoke key>"]})");
  // Matches do not overlap: the first key is found at 0, the search restarts at 20, and only ten
  // characters remain, so the tail is copied unchanged.
  EXPECT_EQ(key.redact("HelloWorldHelloWorldHelloWorld"), "<invoke key>HelloWorld");
  EXPECT_EQ(key.redact("no key here"), "no key here");
}

}  // namespace
}  // namespace quilmar::bridge
