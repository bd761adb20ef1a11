/*
 * Parses Semantic Versioning text into SemanticVersion, prints it back and orders versions by
 * precedence. parse splits off build metadata after the first '+', then a pre-release after the
 * first '-' to its left, and reads what remains as three dot-separated numbers. parse_identifiers
 * and parse_number check the parts, and every error is wrapped with the whole input. The ordering
 * compares the three numbers, then the pre-release identifiers through compare_identifiers, and
 * never looks at build metadata.
 */
#include "base/semver.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace quilmar::base {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view identifier) {
  return std::all_of(identifier.begin(), identifier.end(), is_digit);
}

Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
  if (text.empty()) return Error(std::string(what) + " is empty");
  if (!is_numeric(text)) return Error(std::string(what) + " is not a number");
  // "0" alone is allowed; "00" and "01" are not.
  if (text.size() > 1 && text[0] == '0') return Error(std::string(what) + " has a leading zero");
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Same test as value * 10 + digit > max, rearranged so nothing overflows: with value
    // 1844674407370955161, digit 5 passes and yields the maximum, while digit 6 fails because (max
    // - 6) / 10 is 1844674407370955160.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return Error(std::string(what) + " is too large");
    }
    value = value * 10 + digit;
  }
  return value;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view text, std::string_view what,
                                                   bool numeric_without_leading_zero) {
  std::vector<std::string> identifiers;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view identifier = text.substr(0, dot);
    // Catches empty input, "a..b" and a trailing dot, whose last pass sees "".
    if (identifier.empty()) return Error(std::string(what) + " has an empty identifier");
    if (!std::all_of(identifier.begin(), identifier.end(), is_identifier_char)) {
      return Error(std::string(what) + " identifier \"" + std::string(identifier) +
                   "\" has a character outside [0-9A-Za-z-]");
    }
    // Only all-digit identifiers are held to this, so "0abc" passes; build metadata turns the
    // check off, so "001" passes there.
    if (numeric_without_leading_zero && identifier.size() > 1 && identifier[0] == '0' &&
        is_numeric(identifier)) {
      return Error(std::string(what) + " identifier \"" + std::string(identifier) +
                   "\" has a leading zero");
    }
    identifiers.emplace_back(identifier);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return identifiers;
}

// Numeric identifiers have no leading zeros, so the longer one is larger and
// equal lengths compare as text; this also handles numbers beyond 64 bits.
std::weak_ordering compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_numeric = is_numeric(a);
  const bool b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // Purely numeric identifiers rank below alphanumeric ones, so "1.0.0-2" < "1.0.0-alpha".
  if (a_numeric != b_numeric)
    return a_numeric ? std::weak_ordering::less : std::weak_ordering::greater;
  // Otherwise plain byte order, so uppercase letters sort before lowercase ones.
  return a.compare(b) <=> 0;
}

}  // namespace

Result<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  const auto fail = [text](const Error& error) {
    return error.wrap("invalid semantic version \"" + std::string(text) + "\"");
  };
  std::string_view rest = text;
  SemanticVersion version;

  // '+' is split off first because build metadata may itself contain '-', as in "1.0.0+exp-sha".
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(rest.substr(plus + 1), "build metadata", false);
    if (!build) return fail(build.error());
    version.build = std::move(build).value();
    rest = rest.substr(0, plus);
  }
  // A '-' inside the core cuts it short: "1.-2.3" leaves "1." and fails for want of a second dot.
  if (const std::size_t hyphen = rest.find('-'); hyphen != std::string_view::npos) {
    auto pre_release = parse_identifiers(rest.substr(hyphen + 1), "pre-release", true);
    if (!pre_release) return fail(pre_release.error());
    version.pre_release = std::move(pre_release).value();
    rest = rest.substr(0, hyphen);
  }

  std::uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
  const char* const names[] = {"major version", "minor version", "patch version"};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? rest.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos) {
      return fail(Error("expected MAJOR.MINOR.PATCH"));
    }
    auto number = parse_number(rest.substr(0, dot), names[i]);
    if (!number) return fail(number.error());
    *fields[i] = *number;
    if (dot != std::string_view::npos) rest.remove_prefix(dot + 1);
  }
  return version;
}

std::string SemanticVersion::to_string() const {
  std::string out =
      std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  for (std::size_t i = 0; i < pre_release.size(); ++i) {
    // Identifiers are stored as written, so this reproduces any text that parse accepted.
    out.append(i == 0 ? "-" : ".").append(pre_release[i]);
  }
  for (std::size_t i = 0; i < build.size(); ++i) {
    out.append(i == 0 ? "+" : ".").append(build[i]);
  }
  return out;
}

std::weak_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release comes before the release it leads up to.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // When one pre-release list is a prefix of the other, the longer ranks higher: "alpha" <
  // "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace quilmar::base
