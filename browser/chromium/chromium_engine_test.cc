/*
 * Checks the engine's small helpers as plain functions: glob matching of filter patterns, base64
 * in both directions, the host names taken from filter patterns, and splitting an argument string
 * at spaces.
 */
#include "browser/chromium/chromium_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace quilmar::browser::chromium {
namespace {

using ::testing::ElementsAre;

TEST(ChromiumEngineHelpers, GlobMatchesTheFilterForms) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"http://ipc.*", "http://ipc.localhost/cmd", true},
      {"http://ipc.*", "http://ipc.", true},
      {"http://ipc.*", "http://ipcx.localhost/", false},
      {"http://ipc.*", "http://ipc/", false},
      {"http://ipc.*", "https://ipc.localhost/", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"a?c", "abc", true},
      {"*", "", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

// The input grows by one byte per pass, so every length from 1 to 300, and with it every padding
// case, is round-tripped; i * 37 spreads the byte values. A '*' in the input must make decoding
// fail.
TEST(ChromiumEngineHelpers, Base64RoundTripsEveryLengthAndRejectsNoise) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    bytes.push_back(static_cast<char>(i * 37));
    auto decoded = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(*decoded, bytes);
  }
  EXPECT_EQ(base64_encode("hi!?"), "aGkhPw==");
  EXPECT_FALSE(base64_decode("aGk*"));
}

TEST(ChromiumEngineHelpers, TheRouteServesExactlyTheNamesPagesUse) {
  EXPECT_THAT(route_hosts({"http://shell.*", "http://ipc.*", "http://test.*"}),
              ::testing::ElementsAre("shell.localhost", "ipc.localhost", "test.localhost"));
  EXPECT_THAT(route_hosts({"http://ipc.localhost", "nonsense"}), ::testing::IsEmpty());
}

// A run of spaces separates arguments without giving empty ones, and commas stay inside their
// argument.
TEST(ChromiumEngineHelpers, ArgumentsSplitAtSpaces) {
  EXPECT_THAT(split_arguments("--a=1  --b --c=x,y"), ElementsAre("--a=1", "--b", "--c=x,y"));
}

}  // namespace
}  // namespace quilmar::browser::chromium
