/*
 * Tests the URL pattern API in two parts. The hand-written cases check that matches() on a parsed
 * Url agrees with test() on the same text, that exec() reports groups in pattern order, and that
 * translated regular expressions take whole code points. They also check that invalid patterns
 * fail with an "invalid URL pattern" message, that random or hostile constructor strings come back
 * as values in bounded time, and that over-long inputs are refused. The second part replays the
 * web-platform-tests JSON data: replace_lone_surrogates makes the file parseable, run_entry
 * replays each entry and returns a failure class, and the driver checks the results against
 * kKnownFailures and requires 95 % to pass.
 */
#include "base/url_pattern.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quilmar::base {
namespace {

using Json = nlohmann::json;

// A failed create() is recorded as a non-fatal failure together with its message. The "*:*"
// pattern is then returned so the calling test can still run to its end instead of calling value()
// on an error.
UrlPattern make(std::string_view input, std::optional<std::string_view> base = {},
                UrlPatternOptions options = {}) {
  auto pattern = UrlPattern::create(input, base, options);
  EXPECT_TRUE(pattern.ok()) << input << ": " << (pattern.ok() ? "" : pattern.error().message());
  if (!pattern.ok()) return UrlPattern::create("*:*").value();
  return std::move(pattern).value();
}

// Builds a dictionary that sets only the pathname and, if given, a base URL. Every other component
// is left unset.
UrlPatternInit pathname_init(std::string pathname,
                             std::optional<std::string> base_url = std::nullopt) {
  UrlPatternInit init;
  init.pathname = std::move(pathname);
  init.base_url = std::move(base_url);
  return init;
}

// The grant table's use: matches() on a parsed URL must agree with test()
// on its text.
TEST(UrlPatternTest, MatchesParsedUrlsLikeTest) {
  // Each case is run twice, once through matches() on the parsed Url and once through test() on
  // the URL text. Both must give `expected`.
  struct Case {
    const char* name;
    const char* pattern;
    const char* url;
    bool ignore_case;
    bool expected;
  };
  const Case cases[] = {
      {"subdomain wildcard", "https://*.example.com/app/*", "https://a.b.example.com/app/x?y#z",
       false, true},
      {"bare domain is not a subdomain", "https://*.example.com/*", "https://example.com/", false,
       false},
      {"other scheme", "https://example.com/*", "http://example.com/", false, false},
      {"default port dropped", "https://example.com:443/*", "https://example.com/a", false, true},
      {"explicit port", "https://example.com:8443/*", "https://example.com/a", false, false},
      {"named segment", "https://example.com/u/:id", "https://example.com/u/42", false, true},
      {"named segment stops at slash", "https://example.com/u/:id", "https://example.com/u/4/2",
       false, false},
      {"custom scheme", "quilmar://app/*", "quilmar://app/index.html", false, true},
      {"opaque path", "data:*", "data:text/plain,hi", false, true},
      {"case differs", "https://example.com/App", "https://example.com/app", false, false},
      {"case ignored", "https://example.com/App", "https://example.com/app", true, true},
      {"search must match", "https://example.com/?a=1", "https://example.com/?a=2", false, false},
      {"userinfo wildcard by default", "https://example.com/", "https://u:p@example.com/", false,
       true},
  };
  // SCOPED_TRACE adds the case name to any failure inside the loop, so a failing row can be
  // identified.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UrlPattern pattern = make(c.pattern, {}, {c.ignore_case});
    auto url = parse_url(c.url);
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(pattern.matches(*url), c.expected);
    EXPECT_EQ(pattern.test(c.url), c.expected);
  }
}

TEST(UrlPatternTest, ExecGivesGroupsInPatternOrder) {
  // Trace for "/books/7/": ":id" takes "7". The optional "{/:section}" is skipped, so section is
  // nullopt (JavaScript's undefined). The trailing "*" matches the empty rest after the last
  // slash, so group "0" is "". The hostname is fixed text from the base URL, so it has no groups.
  const UrlPattern pattern = make("/books/:id{/:section}?/*", "https://example.com");
  auto result = pattern.exec("https://example.com/books/7/");
  ASSERT_TRUE(result.has_value());
  using Groups = std::vector<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ(result->pathname.input, "/books/7/");
  EXPECT_EQ(result->pathname.groups, (Groups{{"id", "7"}, {"section", std::nullopt}, {"0", ""}}));
  EXPECT_EQ(result->hostname.groups, Groups{});
  // A string input is echoed back unchanged as the only entry of `inputs`.
  ASSERT_EQ(result->inputs.size(), 1u);
  EXPECT_EQ(std::get<std::string>(result->inputs[0]), "https://example.com/books/7/");

  // A dictionary input is canonicalised before matching.
  UrlPatternInit init;
  init.protocol = "HTTPS";
  init.hostname = "EXAMPLE.com";
  // After canonicalisation the space in "x y" becomes "%20", so id is "x%20y". The optional group
  // takes "/intro" and "*" takes "more".
  init.pathname = "/books/x y/intro/more";
  result = pattern.exec(init);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->pathname.groups,
            (Groups{{"id", "x%20y"}, {"section", "intro"}, {"0", "more"}}));
}

// Canonical URL components are ASCII, but a Url built by hand (or an opaque
// component) may carry raw UTF-8: wildcards and classes must still take
// whole code points, as JavaScript's unicode mode does.
TEST(UrlPatternTest, RegularExpressionsMatchCodePoints) {
  // `segment` holds raw UTF-8 bytes. They are placed directly into the Url's path, bypassing
  // parsing, so non-ASCII text reaches the matcher unencoded.
  struct Case {
    const char* name;
    const char* pathname;
    const char* segment;
    bool ignore_case;
    bool expected;
  };
  const Case cases[] = {
      {"dot takes a two-byte character", "/(.)", "\xC3\xA9", false, true},
      {"two dots need two characters", "/(..)", "\xC3\xA9", false, false},
      {"dot takes a four-byte character", "/(.)", "\xF0\x9F\x9A\xB2", false, true},
      {"segment wildcard", "/:name", "caf\xC3\xA9", false, true},
      {"counted code points", "/([^\\/]{4})", "caf\xC3\xA9", false, true},
      {"negated class takes a non-ASCII character", "/([^a])", "\xC3\xA9", false, true},
      {"non-ASCII range", "/([\\u00e0-\\u00ff])", "\xC3\xA9", false, true},
      {"non-ASCII range excludes ASCII", "/([\\u00e0-\\u00ff])", "a", false, false},
      {"astral escape", "/(\\u{1F6B2})", "\xF0\x9F\x9A\xB2", false, true},
      {"surrogate pair escape", "/(\\uD83D\\uDEB2)", "\xF0\x9F\x9A\xB2", false, true},
      {"class subtraction keeps", "/([[a-z]--[aeiou]])", "b", false, true},
      {"class subtraction removes", "/([[a-z]--[aeiou]])", "e", false, false},
      {"class intersection", "/([\\w&&[0-4]])", "3", false, true},
      {"class intersection excludes", "/([\\w&&[0-4]])", "7", false, false},
      {"not a digit takes a character", "/(\\D)", "\xC3\xA9", false, true},
      {"class folds case", "/([a-c])", "B", true, true},
      {"negated class folds case", "/([^a])", "A", true, false},
      {"literal folds case", "/(x)", "X", true, true},
  };
  // The URL is parsed once. Each case copies it and replaces the whole path, so the pathname
  // becomes "/" followed by the case's bytes.
  auto url = parse_url("https://example.com/");
  ASSERT_TRUE(url.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pattern is built from a dictionary, which succeeds without a base URL, unlike the
    // relative string form checked further down.
    auto pattern = UrlPattern::create(pathname_init(c.pathname), {c.ignore_case});
    ASSERT_TRUE(pattern.ok()) << pattern.error().message();
    Url input = *url;
    // Example: "café" is five bytes but four code points, so "[^\/]{4}" must count code points to
    // match it.
    input.path = {c.segment};
    EXPECT_EQ(pattern->matches(input), c.expected);
  }
}

TEST(UrlPatternTest, InvalidPatternsAreErrors) {
  struct Case {
    const char* name;
    UrlPatternInit init;
  };
  // Builds "(" plus 40 "(?:" around "a", closed by 41 ")". That is 41 nested groups, beyond the
  // 32-level limit the regex translation enforces.
  std::string nested = "(";
  for (int i = 0; i < 40; ++i) nested += "(?:";
  nested += "a";
  for (int i = 0; i < 41; ++i) nested += ")";
  // Each case covers one refusal: unsupported JavaScript syntax, a "v"-mode class rule, a limit, a
  // pattern-syntax error or an unparsable base URL.
  const Case cases[] = {
      {"lookbehind is not supported", pathname_init("/((?<=a)b)")},
      {"property escapes are not supported", pathname_init("/(\\p{L})")},
      {"identity escape of a letter", pathname_init("/(\\m)")},
      {"repetition out of order", pathname_init("/(a{2,1})")},
      {"repetition too large", pathname_init("/(a{1001})")},
      {"lone bracket", pathname_init("/(a])")},
      {"unescaped slash in a class", pathname_init("/([^/])")},
      {"reserved double punctuator", pathname_init("/([a&&&b])")},
      {"nesting too deep", pathname_init(nested)},
      {"duplicate name", pathname_init("/:a/:a")},
      {"unclosed group", pathname_init("/{a")},
      {"invalid base URL", pathname_init("/a", "not a url")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pattern = UrlPattern::create(c.init);
    ASSERT_FALSE(pattern.ok());
    // Every refusal must carry the common "invalid URL pattern" prefix, whichever stage rejected
    // it.
    EXPECT_NE(pattern.error().message().find("invalid URL pattern"), std::string::npos)
        << pattern.error().message();
  }
  // The string form with no base URL is checked against its exact message.
  auto relative = UrlPattern::create("/app/*");
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error().message(), "invalid URL pattern: a relative pattern needs a base URL");
}

// The constructor string will be fuzzed; every input must come back as a
// value, quickly. Random strings over the pattern syntax, invalid UTF-8 and
// a few inputs built to exhaust recursion or the regex engine.
TEST(UrlPatternTest, ArbitraryInputNeverCrashes) {
  // The fixed inputs target specific limits. They include 20000 unmatched openers and a run of
  // backslashes. They also include 5000 nested groups, repetition counts each within 1000 but
  // multiplying to 10^9, 40 nested classes, and invalid UTF-8 lead and continuation bytes.
  std::vector<std::string> inputs = {
      std::string(20000, '('),
      std::string(20000, '{'),
      std::string(20000, ':'),
      "https://example.com/" + std::string(5000, '\\'),
      [] {
        std::string s = "https://h/(";
        for (int i = 0; i < 5000; ++i) s += "(?:";
        return s;
      }(),
      "https://h/((?:(?:a{1000}){1000}){1000})",
      "https://h/"
      "([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[a]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]])",
      "\xFF\xFE:\xC3(\x80)",
  };
  // A fixed seed makes every run produce the same 3000 strings, so a failure can be reproduced.
  std::mt19937 random(20261213);
  // The alphabet mixes pattern punctuation with a valid two-byte character, a lone continuation
  // byte (\x80) and an invalid byte (\xFF).
  const std::string alphabet = "htps:/.?#@[]{}()*+\\:-^$|&!abc09\xC3\xA9\x80\xFF ";
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    // Lengths range from 0 to 23 characters.
    const int length = static_cast<int>(random() % 24);
    for (int k = 0; k < length; ++k) s.push_back(alphabet[random() % alphabet.size()]);
    // Even-numbered strings are prefixed with a full URL so they reach pathname parsing. The
    // odd-numbered ones are whole constructor strings resolved against the base.
    inputs.push_back(i % 2 == 0 ? "https://example.com/" + s : s);
  }
  const auto start = std::chrono::steady_clock::now();
  int created = 0;
  for (const std::string& input : inputs) {
    // The base URL lets relative strings succeed, so more of them reach the matcher.
    auto pattern = UrlPattern::create(input, "https://example.com/base/");
    if (!pattern.ok()) {
      // A refused input must still explain itself with a non-empty message.
      EXPECT_FALSE(pattern.error().message().empty());
      continue;
    }
    ++created;
    (void)pattern->test("https://example.com/abc/d?e#f");
  }
  // This guards against a generator that only produces errors and so never exercises matching.
  EXPECT_GT(created, 100);  // the random inputs do reach the matcher
  // This is a wall-clock bound for all inputs together, covering both construction and one test()
  // call each.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(UrlPatternTest, LongInputs) {
  // The ":first" segment needs the regex engine. The search "*" matches without it.
  const UrlPattern pattern = make("https://example.com/:first/*\\?*");
  const std::string segment(60000, 'a');
  // The pathname here is about 60000 bytes and must stay within kUrlPatternMaxMatchInput to match.
  // The 200000-byte query goes only to the "*" component, which has no length limit.
  auto url = parse_url("https://example.com/" + segment + "/x?" + std::string(200000, 'q'));
  ASSERT_TRUE(url.ok());
  // Within the limit the engine runs without deep recursion; "*" has no
  // limit at all.
  EXPECT_TRUE(pattern.matches(*url));
  // The pathname is kUrlPatternMaxMatchInput 'a's plus "/" and "/x", so it is longer than the
  // limit. It is refused, and a refused input does not match.
  url = parse_url("https://example.com/" + std::string(kUrlPatternMaxMatchInput, 'a') + "/x");
  ASSERT_TRUE(url.ok());
  EXPECT_FALSE(pattern.matches(*url));
}

// ---------------------------------------------------------------------------
// web-platform-tests' conformance data.

// nlohmann-json refuses lone surrogate escapes, which the data uses on
// purpose; JavaScript turns them into U+FFFD on the way into the API.
std::string replace_lone_surrogates(const std::string& text) {
  auto hex4 = [&](std::size_t at, unsigned& value) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
    value = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
      const char c = text[k];
      unsigned digit = 0;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        digit = (c | 0x20) - 'a' + 10;
      } else {
        return false;
      }
      value = value * 16 + digit;
    }
    return true;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned value = 0;
    if (text[i] == '\\' && hex4(i, value)) {
      unsigned low = 0;
      if (value >= 0xD800 && value <= 0xDBFF && hex4(i + 6, low) && low >= 0xDC00 &&
          low <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
      } else if (value >= 0xD800 && value <= 0xDFFF) {
        out += "\\ufffd";
        i += 6;
      } else {
        out.append(text, i, 6);
        i += 6;
      }
    } else if (text[i] == '\\' && i + 1 < text.size()) {
      out.append(text, i, 2);
      i += 2;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

// The order of this list fixes the index 0–7 that init_from, getter, component_result and
// default_expected all share.
constexpr const char* kComponents[] = {"protocol", "username", "password", "hostname",
                                       "port",     "pathname", "search",   "hash"};

// Only keys that are present are copied, so absent components stay nullopt. nlohmann's
// get<std::string>() throws if a value is not a string.
UrlPatternInit init_from(const Json& object) {
  UrlPatternInit init;
  std::optional<std::string>* fields[] = {&init.protocol, &init.username, &init.password,
                                          &init.hostname, &init.port,     &init.pathname,
                                          &init.search,   &init.hash};
  for (std::size_t i = 0; i < 8; ++i) {
    if (object.contains(kComponents[i])) *fields[i] = object[kComponents[i]].get<std::string>();
  }
  if (object.contains("baseURL")) init.base_url = object["baseURL"].get<std::string>();
  return init;
}

// Index 7 and anything above it fall to the default case, the hash.
const std::string& getter(const UrlPattern& pattern, std::size_t i) {
  switch (i) {
    case 0:
      return pattern.protocol();
    case 1:
      return pattern.username();
    case 2:
      return pattern.password();
    case 3:
      return pattern.hostname();
    case 4:
      return pattern.port();
    case 5:
      return pattern.pathname();
    case 6:
      return pattern.search();
    default:
      return pattern.hash();
  }
}

// Uses the same 0–7 order as kComponents. There is no bounds check, so `i` must be below 8.
const UrlPatternComponentResult& component_result(const UrlPatternResult& result, std::size_t i) {
  const UrlPatternComponentResult* all[] = {&result.protocol, &result.username, &result.password,
                                            &result.hostname, &result.port,     &result.pathname,
                                            &result.search,   &result.hash};
  return *all[i];
}

// A non-array value, such as the null given for a missing key, counts as not containing anything.
bool contains(const Json& list, const std::string& value) {
  if (!list.is_array()) return false;
  for (const auto& item : list) {
    if (item == value) return true;
  }
  return false;
}

// The pattern string the conformance harness expects when the data gives
// none (urlpattern.any.js's defaults).
std::string default_expected(const Json& entry, std::size_t i) {
  // Components listed in exactly_empty_components expect "". If the pattern is a dictionary, a
  // component it gives is expected as written.
  const std::string component = kComponents[i];
  const Json& pattern = entry["pattern"];
  if (contains(entry.value("exactly_empty_components", Json()), component)) return "";
  if (!pattern.empty() && pattern[0].is_object()) {
    if (pattern[0].contains(component)) return pattern[0][component].get<std::string>();
    // For each component, the components that come before it in the order used here. If any of
    // them is given, the missing component defaults to "*" instead of being taken from the base.
    // The username and password never inherit.
    static const std::map<std::string, std::vector<std::string>> kEarlier{
        {"protocol", {}},
        {"hostname", {"protocol"}},
        {"port", {"protocol", "hostname"}},
        {"username", {}},
        {"password", {}},
        {"pathname", {"protocol", "hostname", "port"}},
        {"search", {"protocol", "hostname", "port", "pathname"}},
        {"hash", {"protocol", "hostname", "port", "pathname", "search"}}};
    for (const auto& earlier : kEarlier.at(component)) {
      if (pattern[0].contains(earlier)) return "*";
    }
  }
  std::optional<std::string> base_text;
  // A dictionary's own baseURL is used first. Otherwise the second constructor argument is used
  // when it is a string.
  if (!pattern.empty() && pattern[0].is_object() && pattern[0].contains("baseURL")) {
    base_text = pattern[0]["baseURL"].get<std::string>();
  } else if (pattern.size() > 1 && pattern[1].is_string()) {
    base_text = pattern[1].get<std::string>();
  }
  // The username and password never come from the base URL. A base that fails to parse leaves
  // every component at "*".
  if (base_text && component != "username" && component != "password") {
    auto base = parse_url(*base_text);
    if (base.ok()) {
      switch (i) {
        case 0:
          return base->scheme;
        case 3:
          return base->hostname();
        case 4:
          return base->port_text();
        case 5:
          return base->pathname();
        case 6:
          // A base URL without a query or fragment gives "".
          return base->query.value_or("");
        case 7:
          return base->fragment.value_or("");
        default:
          break;
      }
    }
  }
  return "*";
}

// Formats a group value for failure messages. A missing value prints as JavaScript's "undefined".
std::string describe(const std::optional<std::string>& value) {
  return value ? "\"" + *value + "\"" : "undefined";
}

// Runs one entry; returns "" on success or the failure's class.
std::string run_entry(const Json& entry, std::string& detail) {
  // The failure class is one of a fixed set of strings, which the driver tallies. `detail` is
  // filled only for some of them and only appears in messages.
  const Json& args = entry["pattern"];
  // Argument handling as WebIDL overload resolution does it.
  std::optional<std::string> base;
  UrlPatternOptions options;
  bool type_error = false;
  // With three arguments the second is always the base. A non-string base is stringified the way
  // JavaScript would do it, and a non-dictionary third argument is a TypeError. With two
  // arguments, a string is the base and anything else is the options dictionary.
  if (args.size() >= 2) {
    const Json& second = args[1];
    if (args.size() == 3) {
      base = second.is_string() ? second.get<std::string>() : std::string("[object Object]");
      if (args[2].is_object()) {
        options.ignore_case = args[2].value("ignoreCase", false);
      } else {
        type_error = true;  // options that are not a dictionary
      }
    } else if (second.is_string()) {
      base = second.get<std::string>();
    } else {
      options.ignore_case = second.value("ignoreCase", false);
    }
  }
  // No argument at all is JavaScript's default, an empty dictionary.
  const Json first = args.empty() ? Json::object() : args[0];
  // Result has no empty state, so it starts as an error that every path without a type error
  // overwrites.
  Result<UrlPattern> created = Error("unset");
  if (first.is_string()) {
    created = UrlPattern::create(first.get<std::string>(), base, options);
  } else if (base) {
    type_error = true;  // a dictionary together with a base URL
  } else {
    created = UrlPattern::create(init_from(first), options);
  }
  // An expected error is met by either a TypeError or a create() failure.
  const bool expect_error = entry.value("expected_obj", Json()) == "error";
  if (type_error || !created.ok()) {
    if (expect_error) return "";
    detail = type_error ? "type error" : created.error().message();
    return "constructor fails";
  }
  if (expect_error) return "constructor accepts";
  const UrlPattern& pattern = *created;
  // Without an expected_obj, every component's string comes from default_expected.
  const Json expected_obj = entry.value("expected_obj", Json::object());
  for (std::size_t i = 0; i < 8; ++i) {
    const std::string expected = expected_obj.contains(kComponents[i])
                                     ? expected_obj[kComponents[i]].get<std::string>()
                                     : default_expected(entry, i);
    if (getter(pattern, i) != expected) {
      detail = std::string(kComponents[i]) + " is \"" + getter(pattern, i) + "\", expected \"" +
               expected + "\"";
      return "pattern string";
    }
  }
  // Entries without inputs check only the constructor and the pattern strings.
  if (!entry.contains("inputs")) return "";
  // No input at all is JavaScript's default, an empty dictionary.
  const Json inputs = entry["inputs"].empty() ? Json::array({Json::object()}) : entry["inputs"];
  const Json expected_match = entry.value("expected_match", Json());
  // A dictionary input followed by a base URL has no overload here, just as JavaScript throws for
  // it. This entry can therefore pass only when an error is expected.
  if (inputs[0].is_object() && inputs.size() > 1) {
    // JavaScript throws for a dictionary with a base URL.
    if (expected_match == "error") return "";
    return "match throws";
  }
  if (expected_match == "error") return "match does not throw";
  std::optional<UrlPatternResult> result;
  bool tested = false;
  // exec() and test() get the same input and the same optional base, so their answers can be
  // compared.
  if (inputs[0].is_string()) {
    std::optional<std::string> input_base;
    if (inputs.size() > 1) input_base = inputs[1].get<std::string>();
    result = pattern.exec(inputs[0].get<std::string>(), input_base);
    tested = pattern.test(inputs[0].get<std::string>(), input_base);
  } else {
    result = pattern.exec(init_from(inputs[0]));
    tested = pattern.test(init_from(inputs[0]));
  }
  if (tested != result.has_value()) return "test disagrees with exec";
  // A null expected_match means the input must not match.
  if (expected_match.is_null()) {
    if (!result) return "";
    detail = "matched";
    return "match result";
  }
  if (!result) {
    detail = "no match";
    return "match result";
  }
  // When the data gives no expected inputs, the result must echo the inputs that were passed. Each
  // entry must match in both kind (string or dictionary) and value.
  const Json expected_inputs = expected_match.value("inputs", inputs);
  if (expected_inputs.size() != result->inputs.size()) return "result inputs";
  for (std::size_t k = 0; k < expected_inputs.size(); ++k) {
    const UrlPatternInput& got = result->inputs[k];
    if (expected_inputs[k].is_string()) {
      if (!std::holds_alternative<std::string>(got) ||
          std::get<std::string>(got) != expected_inputs[k].get<std::string>()) {
        return "result inputs";
      }
    } else if (!std::holds_alternative<UrlPatternInit>(got) ||
               std::get<UrlPatternInit>(got) != init_from(expected_inputs[k])) {
      return "result inputs";
    }
  }
  const Json empty_list = entry.value("exactly_empty_components", Json::array());
  // A component missing from expected_match defaults to input "" with group "0" = "", the empty
  // wildcard match. If it is listed in exactly_empty_components, it has no groups at all.
  for (std::size_t i = 0; i < 8; ++i) {
    Json expected = expected_match.value(kComponents[i], Json());
    if (expected.is_null()) {
      expected = {{"input", ""}, {"groups", Json::object()}};
      if (!contains(empty_list, kComponents[i])) expected["groups"]["0"] = "";
    }
    const UrlPatternComponentResult& got = component_result(*result, i);
    // Copying into maps makes the comparison ignore group order. The extra size check catches
    // duplicate names, which the map would merge.
    std::map<std::string, std::optional<std::string>> got_groups(got.groups.begin(),
                                                                 got.groups.end());
    std::map<std::string, std::optional<std::string>> want_groups;
    for (const auto& [name, value] : expected["groups"].items()) {
      want_groups[name] = value.is_null() ? std::nullopt : std::optional(value.get<std::string>());
    }
    if (got.input != expected["input"].get<std::string>() || got_groups != want_groups ||
        got_groups.size() != got.groups.size()) {
      detail = std::string(kComponents[i]) + " input \"" + got.input + "\" groups";
      for (const auto& [name, value] : got.groups) detail += " " + name + "=" + describe(value);
      return "match result";
    }
  }
  return "";
}

// Entries that fail for a known reason, by index in the data file.
const std::map<int, std::string> kKnownFailures = {};

TEST(UrlPatternConformance, WebPlatformTests) {
  // The data lives under the shared test-data directory. If it is missing, the test is skipped
  // instead of failing.
  const std::string path = std::string(QUILMAR_SHARED_TESTDATA) + "/wpt/urlpatterntestdata.json";
  std::ifstream file(path, std::ios::binary);
  if (!file) GTEST_SKIP() << "conformance data not found at " << path;
  std::stringstream buffer;
  buffer << file.rdbuf();
  // Lone surrogate escapes must be replaced before parsing, or nlohmann-json refuses the whole
  // file.
  const Json data = Json::parse(replace_lone_surrogates(buffer.str()));
  int passed = 0;
  int total = 0;
  std::map<std::string, int> classes;
  for (std::size_t index = 0; index < data.size(); ++index) {
    const Json& entry = data[index];
    ++total;
    std::string detail;
    const std::string failure = run_entry(entry, detail);
    // An entry listed as a known failure that now passes is itself reported, so the list stays
    // accurate.
    const auto known = kKnownFailures.find(static_cast<int>(index));
    if (failure.empty()) {
      ++passed;
      EXPECT_TRUE(known == kKnownFailures.end())
          << "entry " << index << " now passes; drop it from kKnownFailures";
      continue;
    }
    // Failures are counted per class for the summary printed after the loop.
    ++classes[failure];
    EXPECT_TRUE(known != kKnownFailures.end()) << "entry " << index << ": " << failure << " ("
                                               << detail << ")\n  " << entry.dump().substr(0, 400);
  }
  std::printf("URL pattern conformance: %d of %d entries pass (%.1f %%)\n", passed, total,
              100.0 * passed / total);
  for (const auto& [name, count] : classes) std::printf("  failing, %s: %d\n", name.c_str(), count);
  // Integer form of "at least 95 % pass". For example, 190 of 200 gives 19000 >= 19000 and passes,
  // while 189 of 200 fails.
  EXPECT_GE(passed * 100, total * 95);
}

}  // namespace
}  // namespace quilmar::base
