/*
 * Checks the wildcard filters against a table of patterns and texts: prefix forms, several stars,
 * `?`, and a lone star on empty text. Each case uses a fresh filter set. Two filters then match
 * the union of both, and an empty set matches nothing.
 */
#include "browser/chromium/request_routes.h"

#include <gtest/gtest.h>

namespace quilmar::browser::chromium {
namespace {

TEST(ResourceFilters, MatchTheFilterForms) {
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
  for (const auto& c : cases) {
    ResourceFilters filters;
    ASSERT_TRUE(filters.add(c.pattern).ok()) << c.pattern;
    EXPECT_EQ(filters.matches(c.text), c.match) << c.pattern << " " << c.text;
  }
  // A URL matches when any one filter in the set matches it.
  ResourceFilters both;
  ASSERT_TRUE(both.add("http://ipc.*").ok());
  ASSERT_TRUE(both.add("http://shell.*").ok());
  EXPECT_TRUE(both.matches("http://shell.localhost/a"));
  EXPECT_FALSE(ResourceFilters().matches("http://ipc.localhost/"));
}

}  // namespace
}  // namespace quilmar::browser::chromium
