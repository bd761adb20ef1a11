/*
 * Table-driven tests of the HTTP helpers and HeaderList: token and header-value character rules,
 * method parsing with standard and extension names, the status code range and reason phrases, and
 * the ordering, replacement, removal and refusal behaviour of HeaderList. Each table row carries a
 * name that is streamed into failures so the failing case can be identified.
 */
#include "base/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace quilmar::base {
namespace {

using ::testing::ElementsAre;

TEST(HttpTest, Tokens) {
  const struct {
    const char* name;
    // A std::string rather than a C string, so the row with an embedded NUL keeps all three bytes.
    std::string text;
    bool valid;
  } cases[] = {
      {"method", "GET", true},
      {"all_symbols", "!#$%&'*+-.^_`|~", true},
      {"alnum", "X-Custom9", true},
      {"empty", "", false},
      {"space", "GE T", false},
      {"separator", "a:b", false},
      {"quote", "a\"b", false},
      {"slash", "a/b", false},
      {"nul", std::string("a\0b", 3), false},
      {"del", "a\x7f", false},
      {"high_byte", "caf\xc3\xa9", false},
  };
  // Header names must agree with tokens row for row, since is_valid_header_name applies the token
  // rule.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_token(c.text), c.valid) << c.name;
    EXPECT_EQ(is_valid_header_name(c.text), c.valid) << c.name;
  }
}

// Empty passes, as does tilde at the top of the visible range; DEL, 0x80 and every control other
// than tab fail.
TEST(HttpTest, HeaderValues) {
  const struct {
    const char* name;
    std::string value;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"visible", "text/html; charset=utf-8", true},
      {"space_and_tab", " a\tb ", true},
      {"tilde_edge", "~", true},
      {"cr", "a\rb", false},
      {"lf", "a\nInjected: 1", false},
      {"nul", std::string("a\0b", 3), false},
      {"other_control", "a\x01", false},
      {"del", "a\x7f", false},
      {"high_byte", "caf\xc3\xa9", false},
      {"byte_0x80", "\x80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_header_value(c.value), c.valid) << c.name;
  }
}

TEST(HttpTest, Methods) {
  EXPECT_EQ(Method(StandardMethod::kPatch).name(), "PATCH");
  // The enum constructor and parse of the same spelling compare equal, since equality is by name.
  EXPECT_EQ(Method(StandardMethod::kGet), Method::parse("GET").value());

  const struct {
    const char* name;
    const char* token;
    std::optional<StandardMethod> standard;
    bool safe;
  } cases[] = {
      {"get", "GET", StandardMethod::kGet, true},
      {"head", "HEAD", StandardMethod::kHead, true},
      {"post", "POST", StandardMethod::kPost, false},
      {"delete", "DELETE", StandardMethod::kDelete, false},
      {"connect", "CONNECT", StandardMethod::kConnect, false},
      {"options", "OPTIONS", StandardMethod::kOptions, true},
      {"trace", "TRACE", StandardMethod::kTrace, true},
      {"patch", "PATCH", StandardMethod::kPatch, false},
      {"extension", "PROPFIND", std::nullopt, false},
      {"lower_case_is_extension", "get", std::nullopt, false},
  };
  // Every token in the table is valid, so parse must succeed even for the extension and lower-case
  // rows; only standard() and is_safe() tell them apart.
  for (const auto& c : cases) {
    auto method = Method::parse(c.token);
    ASSERT_TRUE(method.ok()) << c.name;
    EXPECT_EQ(method->name(), c.token) << c.name;
    EXPECT_EQ(method->standard(), c.standard) << c.name;
    EXPECT_EQ(method->is_safe(), c.safe) << c.name;
  }

  // Refused: the empty token, a trailing space, a slash, and bytes above ASCII.
  for (const char* bad : {"", "GET ", "G/T", "\xc3\xa9"}) {
    auto method = Method::parse(bad);
    ASSERT_FALSE(method.ok()) << '"' << bad << '"';
    EXPECT_THAT(method.error().message(), ::testing::HasSubstr("invalid HTTP method"));
  }
}

TEST(HttpTest, StatusCodes) {
  const struct {
    const char* name;
    int code;
    std::optional<std::string_view> reason;
  } cases[] = {
      {"first", 100, "Continue"},
      {"early_hints", 103, "Early Hints"},
      {"ok", 200, "OK"},
      {"im_used", 226, "IM Used"},
      {"unused_306", 306, std::nullopt},
      {"permanent_redirect", 308, "Permanent Redirect"},
      {"not_found", 404, "Not Found"},
      {"content_too_large", 413, "Content Too Large"},
      {"teapot", 418, "I'm a teapot"},
      {"misdirected", 421, "Misdirected Request"},
      {"unprocessable", 422, "Unprocessable Content"},
      {"too_early", 425, "Too Early"},
      {"legal", 451, "Unavailable For Legal Reasons"},
      {"server_error", 500, "Internal Server Error"},
      {"last_registered", 511, "Network Authentication Required"},
      {"unregistered", 299, std::nullopt},
      {"beyond_classes", 999, std::nullopt},
  };
  // Every row lies inside 100..999, so from_int must succeed; 299 and 999 then have no phrase, and
  // neither has 306, which sits between 305 and 307.
  for (const auto& c : cases) {
    auto status = StatusCode::from_int(c.code);
    ASSERT_TRUE(status.ok()) << c.name;
    EXPECT_EQ(status->code(), c.code) << c.name;
    EXPECT_EQ(status->code_class(), c.code / 100) << c.name;
    EXPECT_EQ(status->reason_phrase(), c.reason) << c.name;
  }
  // Negative, zero, just below 100 and just above 999 are refused, with the code in the message.
  for (int bad : {-200, 0, 99, 1000}) {
    auto status = StatusCode::from_int(bad);
    ASSERT_FALSE(status.ok()) << bad;
    EXPECT_EQ(status.error().message(), "invalid HTTP status code " + std::to_string(bad));
  }
}

// Copies the list into a vector of pairs so whole contents can be compared with EXPECT_EQ.
std::vector<std::pair<std::string, std::string>> entries(const HeaderList& list) {
  return {list.begin(), list.end()};
}

using Entries = std::vector<std::pair<std::string, std::string>>;

TEST(HeaderListTest, KeepsOrderAndDuplicates) {
  HeaderList list;
  ASSERT_TRUE(list.append("Set-Cookie", "a=1").ok());
  ASSERT_TRUE(list.append("Content-Type", "text/html").ok());
  // A second cookie under a different spelling is kept as its own entry with its own spelling.
  ASSERT_TRUE(list.append("set-cookie", "b=2").ok());

  EXPECT_EQ(entries(list),
            (Entries{{"Set-Cookie", "a=1"}, {"Content-Type", "text/html"}, {"set-cookie", "b=2"}}));
  // get returns the first match whatever the case; get_all returns both in order.
  EXPECT_EQ(list.get("SET-COOKIE"), "a=1");
  EXPECT_THAT(list.get_all("Set-cookie"), ElementsAre("a=1", "b=2"));
  EXPECT_EQ(list.get("Missing"), std::nullopt);
  EXPECT_TRUE(list.get_all("Missing").empty());
}

TEST(HeaderListTest, SetReplacesFirstAndDropsTheRest) {
  HeaderList list;
  ASSERT_TRUE(list.append("A", "1").ok());
  ASSERT_TRUE(list.append("X", "old1").ok());
  ASSERT_TRUE(list.append("B", "2").ok());
  ASSERT_TRUE(list.append("x", "old2").ok());

  // The stored "X" is updated in place at position 1; the later "x" is dropped, and B keeps its
  // place.
  ASSERT_TRUE(list.set("X", "new").ok());
  EXPECT_EQ(entries(list), (Entries{{"A", "1"}, {"X", "new"}, {"B", "2"}}));

  // A name not yet present is appended at the end.
  ASSERT_TRUE(list.set("C", "3").ok());
  EXPECT_EQ(entries(list), (Entries{{"A", "1"}, {"X", "new"}, {"B", "2"}, {"C", "3"}}));
}

TEST(HeaderListTest, RemoveDropsEveryMatch) {
  HeaderList list;
  ASSERT_TRUE(list.append("A", "1").ok());
  ASSERT_TRUE(list.append("X", "2").ok());
  ASSERT_TRUE(list.append("x", "3").ok());
  EXPECT_EQ(list.remove("X"), 2u);
  // Removing again finds nothing and returns zero.
  EXPECT_EQ(list.remove("X"), 0u);
  EXPECT_EQ(entries(list), (Entries{{"A", "1"}}));
}

TEST(HeaderListTest, RefusesInvalidFieldsAndStaysUnchanged) {
  HeaderList list;
  ASSERT_TRUE(list.append("A", "1").ok());
  const struct {
    const char* name;
    const char* header;
    const char* value;
    const char* error;
  } cases[] = {
      {"bad_name", "Bad Name", "v", "invalid HTTP header name \"Bad Name\""},
      {"empty_name", "", "v", "invalid HTTP header name \"\""},
      {"crlf_value", "A", "1\r\nEvil: yes", "invalid value for HTTP header \"A\""},
  };
  // Both append and set must refuse each field with the same message; the empty name shows as a
  // pair of quotes.
  for (const auto& c : cases) {
    auto appended = list.append(c.header, c.value);
    ASSERT_FALSE(appended.ok()) << c.name;
    EXPECT_EQ(appended.error().message(), c.error) << c.name;
    auto set = list.set(c.header, c.value);
    ASSERT_FALSE(set.ok()) << c.name;
    EXPECT_EQ(set.error().message(), c.error) << c.name;
  }
  // After six refused calls the list still holds only its first entry.
  EXPECT_EQ(entries(list), (Entries{{"A", "1"}}));
}

}  // namespace
}  // namespace quilmar::base
