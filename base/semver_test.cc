/*
 * Table-driven tests for SemanticVersion. Accepted strings must yield the expected fields and
 * print back unchanged. Refused strings must fail with a message that quotes the input and
 * contains the reason. An ascending list is checked pair by pair, and build metadata is shown to
 * affect == but not <=>.
 */
#include "base/semver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilmar::base {
namespace {

using Ids = std::vector<std::string>;

TEST(SemanticVersionTest, Parses) {
  const struct {
    const char* name;
    const char* text;
    std::uint64_t major, minor, patch;
    Ids pre_release;
    Ids build;
  } cases[] = {
      {"plain", "1.2.3", 1, 2, 3, {}, {}},
      {"zeros", "0.0.0", 0, 0, 0, {}, {}},
      {"pre_release", "1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, {}},
      {"pre_release_hyphens", "1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
      {"pre_release_zero", "1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
      {"pre_release_alnum_leading_zero", "1.0.0-0abc", 1, 0, 0, {"0abc"}, {}},
      {"build", "1.0.0+20130313144700", 1, 0, 0, {}, {"20130313144700"}},
      {"build_leading_zero_ok", "1.0.0+001.exp-sha", 1, 0, 0, {}, {"001", "exp-sha"}},
      {"both", "1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}},
      {"max_u64", "18446744073709551615.0.0", 18446744073709551615u, 0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    auto version = SemanticVersion::parse(c.text);
    // The streamed message is built only when the assertion fails, so error() is not read on
    // success.
    ASSERT_TRUE(version.ok()) << c.name << ": " << version.error().message();
    EXPECT_EQ(version->major, c.major) << c.name;
    EXPECT_EQ(version->minor, c.minor) << c.name;
    EXPECT_EQ(version->patch, c.patch) << c.name;
    EXPECT_EQ(version->pre_release, c.pre_release) << c.name;
    EXPECT_EQ(version->build, c.build) << c.name;
    // Every accepted case must therefore be written in canonical form; a case that parses but
    // prints differently fails here.
    EXPECT_EQ(version->to_string(), c.text) << c.name;
  }
}

TEST(SemanticVersionTest, RefusesInvalid) {
  const struct {
    const char* name;
    const char* text;
    const char* why;
  } cases[] = {
      {"empty", "", "expected MAJOR.MINOR.PATCH"},
      {"two_parts", "1.2", "expected MAJOR.MINOR.PATCH"},
      {"four_parts", "1.2.3.4", "patch version is not a number"},
      {"v_prefix", "v1.2.3", "major version is not a number"},
      {"space", " 1.2.3", "major version is not a number"},
      {"empty_minor", "1..3", "minor version is empty"},
      {"leading_zero_major", "01.2.3", "major version has a leading zero"},
      {"leading_zero_patch", "1.2.03", "patch version has a leading zero"},
      {"too_large", "18446744073709551616.0.0", "major version is too large"},
      {"negative", "1.-2.3", "expected MAJOR.MINOR.PATCH"},
      {"empty_pre_release", "1.2.3-", "pre-release has an empty identifier"},
      {"empty_pre_release_part", "1.2.3-a..b", "pre-release has an empty identifier"},
      {"trailing_dot_pre_release", "1.2.3-a.", "pre-release has an empty identifier"},
      {"pre_release_leading_zero", "1.2.3-alpha.01", "\"01\" has a leading zero"},
      {"pre_release_bad_char", "1.2.3-al_pha", "outside [0-9A-Za-z-]"},
      {"empty_build", "1.2.3+", "build metadata has an empty identifier"},
      {"empty_build_part", "1.2.3+a..b", "build metadata has an empty identifier"},
      {"build_bad_char", "1.2.3+a+b", "outside [0-9A-Za-z-]"},
      {"non_ascii", "1.2.3-\xc3\xa9", "outside [0-9A-Za-z-]"},
  };
  for (const auto& c : cases) {
    auto version = SemanticVersion::parse(c.text);
    ASSERT_FALSE(version.ok()) << c.name;
    // The prefix comes from the wrapping in SemanticVersion::parse; the reason is matched only as
    // a substring, wherever it falls after that prefix.
    EXPECT_THAT(version.error().message(),
                ::testing::StartsWith("invalid semantic version \"" + std::string(c.text) + "\": "))
        << c.name;
    EXPECT_THAT(version.error().message(), ::testing::HasSubstr(c.why)) << c.name;
  }
}

// Only for strings known to parse: value() is called with no check.
SemanticVersion v(const char* text) { return SemanticVersion::parse(text).value(); }

TEST(SemanticVersionTest, Precedence) {
  // Strictly ascending, from semver.org §11 plus numeric and length cases.
  const char* const ascending[] = {
      "0.9.99",
      "1.0.0-0",
      "1.0.0-2",
      "1.0.0-10",
      "1.0.0-99999999999999999999",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.1",
      "1.2.0",
      "1.10.0",
      "2.0.0",
      "10.0.0",
  };
  // Every pair i < j is compared, not only neighbours, so order is checked between far-apart
  // entries too: 18 entries give 153 pairs. The entry with twenty nines exceeds 64 bits and still
  // sorts among the numeric identifiers, because they are compared by length.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    for (std::size_t j = i + 1; j < std::size(ascending); ++j) {
      // Both < and > come from the same operator<=>, so each pair is checked in both directions.
      EXPECT_TRUE(v(ascending[i]) < v(ascending[j])) << ascending[i] << " < " << ascending[j];
      EXPECT_TRUE(v(ascending[j]) > v(ascending[i])) << ascending[j] << " > " << ascending[i];
    }
  }
}

TEST(SemanticVersionTest, BuildMetadataIgnoredForPrecedence) {
  // is_eq tests equivalence under the weak ordering, which build metadata does not affect.
  EXPECT_TRUE(is_eq(v("1.0.0+a") <=> v("1.0.0+b")));
  EXPECT_TRUE(is_eq(v("1.0.0-rc.1+x") <=> v("1.0.0-rc.1")));
  // The defaulted == compares every field, build included.
  EXPECT_FALSE(v("1.0.0+a") == v("1.0.0+b"));
  EXPECT_TRUE(v("1.0.0+a") == v("1.0.0+a"));
  // The pre-release decides first and build metadata is ignored, so "zzz" does not lift rc.1 above
  // the release.
  EXPECT_TRUE(v("1.0.0-rc.1+zzz") < v("1.0.0+aaa"));
}

}  // namespace
}  // namespace quilmar::base
