/*
 * Tests the URL parser against web-platform-tests' urltestdata.json and against hand-written
 * tables for the host parser, the state-override setters, serialisation, origins and scheme
 * helpers. The conformance test runs each object entry through check_conformance_case and collects
 * the inputs that fail. Inputs in kKnownFailures are not reported, but each must still fail, so
 * that list cannot go stale. Table tests run each row under SCOPED_TRACE so that a failure names
 * its row. must_parse wraps parse_url for inputs that are expected to succeed.
 */
#include "base/url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace quilmar::base {
namespace {

// Records a non-fatal failure naming the input when parsing fails, then returns a
// default-constructed Url so the caller keeps running and its own checks report against that empty
// record.
Url must_parse(std::string_view input, const Url* base = nullptr) {
  Result<Url> url = parse_url(input, base);
  EXPECT_TRUE(url.ok()) << input;
  return url.ok() ? std::move(url).value() : Url{};
}

// --- Conformance: web-platform-tests' urltestdata.json ----------------------

// Inputs whose expected results this platform's IDNA does not reproduce. Only
// non-ASCII domains may appear here; the list is exact (a listed case that
// starts passing fails the test, so the list shrinks with it).
#ifdef _WIN32
const std::set<std::string> kKnownFailures = {
    // IdnToAscii under Wine maps the deviation character U+00DF to "ss", as
    // IDNA2003 did, where UTS #46 non-transitional processing keeps it.
    "https://fa\xC3\x9F.ExAmPlE/",
};
#else
// Left empty here, so every conformance difference is reported as a failure and the final loop
// over known failures has nothing to check.
const std::set<std::string> kKnownFailures = {};
#endif

// Compares one case; returns what differs, empty when it matches.
std::vector<std::string> check_conformance_case(const nlohmann::json& entry) {
  // A case marked failure passes if either its base or its input fails to parse. Otherwise each
  // key present in the entry is compared with the matching getter, and the result must also
  // survive a serialise-then-parse round trip.
  const std::string input = entry.at("input").get<std::string>();
  std::optional<Url> base;
  if (!entry.at("base").is_null()) {
    Result<Url> parsed_base = parse_url(entry.at("base").get<std::string>());
    // A base that does not parse makes the whole case a failure.
    if (!parsed_base) {
      // Some expected-failure cases fail because of their base alone, so a base that does not
      // parse satisfies them.
      if (entry.value("failure", false)) return {};
      return {"base does not parse"};
    }
    base = std::move(parsed_base).value();
  }
  // With a null base in the data, parse_url gets nullptr, so a relative input fails with "relative
  // URL without a base", as FailureNamesTheReason shows.
  const Result<Url> url = parse_url(input, base ? &*base : nullptr);
  if (entry.value("failure", false)) {
    // Success is wrong here; the serialised result goes into the report so the stray parse can be
    // seen.
    if (url) return {"parsed as <" + url->serialize() + "> but must fail"};
    return {};
  }
  if (!url) return {"failed: " + url.error().message()};

  std::vector<std::string> differences;
  // Keys the entry omits are skipped, so entries check only what they list; each mismatch adds one
  // line such as "port <81>, expected <>".
  auto compare = [&](const char* key, const std::string& actual) {
    if (!entry.contains(key)) return;
    const std::string expected = entry.at(key).get<std::string>();
    if (actual != expected) {
      differences.push_back(std::string(key) + " <" + actual + ">, expected <" + expected + ">");
    }
  };
  compare("href", url->serialize());
  compare("origin", url->origin());
  compare("protocol", url->protocol());
  // username and password are compared as stored fields rather than through getters.
  compare("username", url->username);
  compare("password", url->password);
  compare("host", url->host_with_port());
  compare("hostname", url->hostname());
  compare("port", url->port_text());
  compare("pathname", url->pathname());
  compare("search", url->search());
  compare("hash", url->hash());
  // The serialisation parses back to the same record.
  const Result<Url> again = parse_url(url->serialize());
  // The whole record must be equal, not just href: a second parse that serialises the same but
  // stores its fields differently still counts as a difference.
  if (!again || !(*again == *url)) differences.emplace_back("href does not round-trip");
  return differences;
}

TEST(UrlConformanceTest, WebPlatformTestsUrlTestData) {
  // QUILMAR_SHARED_TESTDATA names the data directory; when the file is missing the test is skipped
  // rather than failed.
  const std::string path = std::string(QUILMAR_SHARED_TESTDATA) + "/wpt/urltestdata.json";
  // Binary mode hands the JSON bytes, including non-ASCII inputs, to the parser without newline
  // translation.
  std::ifstream file(path, std::ios::binary);
  if (!file) GTEST_SKIP() << "conformance data not found at " << path;
  std::stringstream text;
  text << file.rdbuf();
  const nlohmann::json data = nlohmann::json::parse(text.str());

  int cases = 0;
  std::set<std::string> failing;
  for (const nlohmann::json& entry : data) {
    if (!entry.is_object()) continue;  // a comment
    ++cases;
    const std::vector<std::string> differences = check_conformance_case(entry);
    if (differences.empty()) continue;
    const std::string input = entry.at("input").get<std::string>();
    // Every failing input is recorded, known or not, so the later loop can confirm that each known
    // failure still fails.
    failing.insert(input);
    // Known failures are not reported but stay in failing, which lowers the printed pass count.
    if (kKnownFailures.count(input) != 0) continue;
    std::string report;
    for (const std::string& d : differences) report += "\n  " + d;
    // A null base is shown as an empty string in the report.
    const std::string base = entry.at("base").is_null() ? "" : entry.at("base").get<std::string>();
    ADD_FAILURE() << "input <" << input << "> base <" << base << ">" << report;
  }
  // failing is a set, so each count is 0 or 1. A count of 0 means the listed input now passes or
  // is absent from the data, and the entry must be removed.
  for (const std::string& input : kKnownFailures) {
    EXPECT_EQ(failing.count(input), 1U) << "known failure now passes; drop it: <" << input << ">";
  }
  // SOURCE.md beside the data counts 866 cases; a short read must not pass.
  EXPECT_EQ(cases, 866);
  // Informational only; with 866 cases and one failing input it prints "865 of 866 cases pass".
  std::printf("urltestdata.json: %d of %d cases pass\n", cases - static_cast<int>(failing.size()),
              cases);
}

// --- The host parser ---------------------------------------------------------

struct HostCase {
  const char* name;
  const char* input;
  // True selects opaque-host parsing. As the rows show, that keeps case and percent-encodes where
  // domain parsing would lowercase or apply IDNA.
  bool is_opaque;
  const char* expected;  // nullptr: failure
};

// A nullptr expectation demands failure; otherwise the exact serialised host must come back.
// Worked IPv4 rows: in "0xC0.0250.1", hex 0xC0 is 192 and octal 0250 is 168, and the last part 1
// fills the remaining two bytes, giving 192.168.0.1. "3232235521" is 192*2^24 + 168*2^16 + 1. In
// the IPv6 tail row, 192.168 becomes c0a8 and 0.1 becomes 1.
TEST(UrlHostTest, Table) {
  const HostCase cases[] = {
      {"lowercases ASCII", "ExAmPle.COM", false, "example.com"},
      {"IPv4 dotted", "192.168.0.1", false, "192.168.0.1"},
      {"IPv4 one number", "3232235521", false, "192.168.0.1"},
      {"IPv4 hex and octal", "0xC0.0250.1", false, "192.168.0.1"},
      {"IPv4 trailing dot", "1.2.3.4.", false, "1.2.3.4"},
      {"IPv4 last part too big", "1.2.3.256", false, nullptr},
      {"IPv4 inner part too big", "1.256.3.4", false, nullptr},
      {"IPv4 five parts", "1.2.3.4.5", false, nullptr},
      {"IPv4 huge number", "99999999999999999999", false, nullptr},
      {"ends in a number but not IPv4", "foo.09", false, nullptr},
      {"bare 0x is a number", "foo.0x", false, nullptr},
      {"IPv6 compressed", "[0:0:0:0:0:0:0:1]", false, "[::1]"},
      {"IPv6 first longest run", "[1:0:0:2:0:0:0:3]", false, "[1:0:0:2::3]"},
      {"IPv6 single zero not compressed", "[1:0:2:3:4:5:6:7]", false, "[1:0:2:3:4:5:6:7]"},
      {"IPv6 with IPv4 tail", "[::ffff:192.168.0.1]", false, "[::ffff:c0a8:1]"},
      {"IPv6 unclosed", "[::1", false, nullptr},
      {"IPv6 leading single colon", "[:1]", false, nullptr},
      {"IPv6 nine pieces", "[1:2:3:4:5:6:7:8:9]", false, nullptr},
      {"percent-decoded before IDNA", "%65xample.com", false, "example.com"},
      {"IDNA to Punycode", "b\xC3\xBC\x63her.de", false, "xn--bcher-kva.de"},
      {"IDNA maps full-width", "\xEF\xBD\x97\xEF\xBD\x97\xEF\xBD\x97.com", false, "www.com"},
      {"invalid Punycode label", "xn--a.com", false, nullptr},
      {"forbidden domain code point", "exa%25mple.com", false, nullptr},
      {"forbidden host code point", "exa mple", false, nullptr},
      {"opaque keeps case and encodes C0", "ExA\x01mple", true, "ExA%01mple"},
      {"opaque encodes non-ASCII", "\xC3\xBC", true, "%C3%BC"},
      {"opaque forbids space", "a b", true, nullptr},
      {"opaque may be empty", "", true, ""},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::string> host = parse_host(c.input, c.is_opaque);
    if (c.expected == nullptr) {
      // gtest evaluates the streamed message only when the expectation fails, that is, only when
      // host holds a value, so dereferencing it there is reached only on success.
      EXPECT_FALSE(host.ok()) << "parsed as " << *host;
    } else {
      // ASSERT returns from the whole test, so a row that fails here skips every later row.
      ASSERT_TRUE(host.ok()) << host.error().message();
      EXPECT_EQ(*host, c.expected);
    }
  }
}

// --- Setters through the state override ---------------------------------------

struct OverrideCase {
  const char* name;
  const char* url;
  // The state the parser starts in, playing the role a setter gives it through the state override.
  UrlParserState state;
  const char* input;
  // Expected status. Whether or not the override succeeds, expected_href is checked too, which
  // shows that failed rows leave the URL untouched.
  bool ok;
  const char* expected_href;  // whatever the outcome
};

// Each row starts from a freshly parsed URL, runs the parser from the given state on the input,
// and checks both the status and the resulting href. Rows whose ok is true but whose href is
// unchanged, such as "special to non-special is refused", show that some scheme changes are
// ignored without an error. "default port clears it" works because 80 is http's default, and 65536
// is one past the largest port.
TEST(UrlOverrideTest, Table) {
  using S = UrlParserState;
  const OverrideCase cases[] = {
      {"scheme between special schemes", "http://a/", S::kSchemeStart, "wss:", true, "wss://a/"},
      {"scheme change drops default port", "http://a:443/", S::kSchemeStart, "https:", true,
       "https://a/"},
      {"special to non-special is refused", "http://a/", S::kSchemeStart, "foo:", true,
       "http://a/"},
      {"non-special to special is refused", "foo://a/", S::kSchemeStart, "http:", true, "foo://a/"},
      {"file refused with a port", "http://a:81/", S::kSchemeStart, "file:", true, "http://a:81/"},
      {"scheme must start with a letter", "http://a/", S::kSchemeStart, "1x:", false, "http://a/"},
      {"host with port", "http://a/p", S::kHost, "b.test:81", true, "http://b.test:81/p"},
      {"host stops at path", "http://a/p", S::kHost, "b/ignored", true, "http://b/p"},
      {"hostname refuses a port", "http://a/p", S::kHostname, "b:81", false, "http://a/p"},
      {"special host may not be empty", "http://a/p", S::kHostname, "", false, "http://a/p"},
      {"file host localhost becomes empty", "file://h/p", S::kHostname, "localhost", true,
       "file:///p"},
      {"port", "http://a/", S::kPort, "8080", true, "http://a:8080/"},
      {"port stops at first non-digit", "http://a/", S::kPort, "81x", true, "http://a:81/"},
      {"default port clears it", "http://a:81/", S::kPort, "80", true, "http://a/"},
      {"port out of range", "http://a/", S::kPort, "65536", false, "http://a/"},
      {"port must start with a digit", "http://a/", S::kPort, "x", false, "http://a/"},
      {"pathname encodes ? and #", "http://a/", S::kPathStart, "x?y#z", true, "http://a/x%3Fy%23z"},
      {"query keeps #", "http://a/?old", S::kQuery, "x#y", true, "http://a/?oldx%23y"},
      {"fragment appends", "http://a/#", S::kFragment, "x y", true, "http://a/#x%20y"},
  };
  for (const OverrideCase& c : cases) {
    SCOPED_TRACE(c.name);
    Url url = must_parse(c.url);
    // The pathname setter empties the path before it parses.
    if (c.state == S::kPathStart) url.path.clear();
    // Mutates url in place; as the refused-scheme rows show, the status reflects only parse
    // failures and not ignored changes.
    const Status status = parse_url_with_override(c.input, url, c.state);
    // error() is read only when the status is not ok.
    EXPECT_EQ(status.ok(), c.ok) << (status.ok() ? "" : status.error().message());
    EXPECT_EQ(url.serialize(), c.expected_href);
  }
}

// Characters that would end the userinfo are percent-encoded: space becomes %20, @ becomes %40 and
// : becomes %3A. A file URL with an empty host and a URL with an opaque path such as mailto:x both
// keep their serialisation unchanged.
TEST(UrlSetterTest, CredentialsAreEncodedAndNeedAHost) {
  Url url = must_parse("http://h/");
  set_url_username(url, "us er");
  set_url_password(url, "p@ss:");
  EXPECT_EQ(url.serialize(), "http://us%20er:p%40ss%3A@h/");

  Url file = must_parse("file:///p");
  set_url_username(file, "u");
  EXPECT_EQ(file.serialize(), "file:///p");

  Url opaque = must_parse("mailto:x");
  set_url_password(opaque, "p");
  EXPECT_EQ(opaque.serialize(), "mailto:x");
}

// --- Serialisation, origin and getters -----------------------------------------

TEST(UrlTest, FailureNamesTheReason) {
  // The full message is compared, including the "invalid URL: " prefix in front of the reason.
  const Result<Url> url = parse_url("no-base");
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error().message(), "invalid URL: relative URL without a base");
}

// The path ["play", ""] shows that a trailing slash stores an empty last segment, and the query is
// stored without its leading '?'.
TEST(UrlTest, PlayPageAddressRoundTrips) {
  constexpr const char* kPlay =
      "https://quilmar.xyz/play/?lang=en&client=desktop&client_version=0.2.1";
  const Url url = must_parse(kPlay);
  EXPECT_EQ(url.serialize(), kPlay);
  EXPECT_EQ(url.host, "quilmar.xyz");
  EXPECT_EQ(url.path, (std::vector<std::string>{"play", ""}));
  EXPECT_EQ(url.query, "lang=en&client=desktop&client_version=0.2.1");
  EXPECT_EQ(url.origin(), "https://quilmar.xyz");
}

TEST(UrlTest, BridgeAddressKeepsItsEncodedCommand) {
  // Percent-escapes in a path segment stay encoded. A non-special scheme with a host gets a list
  // path rather than an opaque one, and its origin is "null".
  const Url url = must_parse("ipc://localhost/plugin%3Awindow%7Cclose");
  EXPECT_EQ(url.scheme, "ipc");
  EXPECT_EQ(url.host, "localhost");
  EXPECT_FALSE(url.has_opaque_path);
  EXPECT_EQ(url.path, (std::vector<std::string>{"plugin%3Awindow%7Cclose"}));
  EXPECT_EQ(url.origin(), "null");
}

TEST(UrlTest, ExcludeFragment) {
  const Url url = must_parse("http://a/b?c#d");
  // Excluding the fragment also drops the '#'; the default call keeps both.
  EXPECT_EQ(url.serialize(/*exclude_fragment=*/true), "http://a/b?c");
  EXPECT_EQ(url.serialize(), "http://a/b?c#d");
}

// Default ports are dropped from origins (https with 443) and other ports are kept. A blob: URL
// takes the origin of its inner https URL, while an inner ftp URL gives "null", as do file, ipc
// and data URLs.
TEST(UrlTest, OriginTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://shell.localhost/index.html", "http://shell.localhost"},
      {"https://a:443/", "https://a"},
      {"ws://a:81/", "ws://a:81"},
      {"file:///c:/x", "null"},
      {"ipc://localhost/cmd", "null"},
      {"blob:https://a:8443/uuid", "https://a:8443"},
      {"blob:ftp://a/", "null"},
      {"data:text/plain,x", "null"},
  };
  for (const auto& [input, origin] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(must_parse(input).origin(), origin);
  }
}

TEST(UrlTest, EmptyQueryAndFragmentGetters) {
  // Present-but-empty query and fragment hold empty strings and their getters return empty, as
  // they would for absent parts, yet serialize still writes the bare '?' and '#'.
  const Url url = must_parse("http://a/?#");
  EXPECT_EQ(url.query, "");
  EXPECT_EQ(url.fragment, "");
  EXPECT_EQ(url.search(), "");
  EXPECT_EQ(url.hash(), "");
  EXPECT_EQ(url.serialize(), "http://a/?#");
}

// file counts as special yet has no default port, so default_port returns nullopt for it, while
// ftp gives 21.
TEST(UrlTest, SchemeHelpers) {
  EXPECT_TRUE(is_special_scheme("file"));
  EXPECT_TRUE(is_special_scheme("wss"));
  EXPECT_FALSE(is_special_scheme("ipc"));
  EXPECT_EQ(default_port("ftp"), 21);
  EXPECT_EQ(default_port("file"), std::nullopt);
}

}  // namespace
}  // namespace quilmar::base
