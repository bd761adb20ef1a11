// Matching URLs against compiled URL patterns: `test`, `exec`, and the cheap
// `matches` that the grant table runs on every check.
//
// Threads: components are immutable once compiled; everything here only
// reads them, on any thread, also at the same time.

#include <algorithm>
#include <exception>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/url_pattern.h"
#include "base/url_pattern_internal.h"

namespace quilmar::base {

using url_pattern_internal::Component;
using url_pattern_internal::ComponentValues;
using url_pattern_internal::InitType;
using url_pattern_internal::process_init;
using enum url_pattern_internal::ComponentIndex;

// ---------------------------------------------------------------------------
// One component.

bool UrlPattern::Component::match(
    std::string_view input,
    std::vector<std::pair<std::string, std::optional<std::string>>>* groups) const {
  // Any std::exception raised while matching, for example by std::regex on heavy backtracking or
  // by a failed allocation, turns into a plain non-match; this keeps the promise that match never
  // throws.
  try {
    switch (kind) {
      case Kind::kExact:
        // kExact compares the whole input with head, folding ASCII case only when ignore_case is
        // set.
        return same_text(input, head);
      case Kind::kWildcard: {
        // The size test runs first, so neither substr goes out of range and head and tail cannot
        // overlap; with head "a" and tail "a", the input "a" fails (1 < 2) and "aa" leaves an
        // empty middle.
        if (input.size() < head.size() + tail.size() ||
            !same_text(input.substr(0, head.size()), head) ||
            !same_text(input.substr(input.size() - tail.size()), tail)) {
          return false;
        }
        // For head "/app/" and tail ".js", the input "/app/x.js" gives the middle "x".
        const std::string_view middle =
            input.substr(head.size(), input.size() - head.size() - tail.size());
        // "." takes every code point but line terminators.
        if (middle.find_first_of("\n\r") != std::string_view::npos ||
            middle.find("\xE2\x80\xA8") != std::string_view::npos ||
            middle.find("\xE2\x80\xA9") != std::string_view::npos) {
          return false;
        }
        // A kWildcard component has exactly one group, so group_names[0] names it; groups are
        // appended and never cleared.
        if (groups != nullptr) groups->emplace_back(group_names[0], std::string(middle));
        return true;
      }
      case Kind::kExpression:
        break;
    }
    // The length limit is checked only here, after the two engine-free kinds have returned.
    if (input.size() > max_input) return false;
    std::cmatch match;
    // match_continuous pins the match to the start of the input; whether it must also reach the
    // end is left to the compiled expression.
    if (!std::regex_search(input.data(), input.data() + input.size(), match, regex,
                           std::regex_constants::match_continuous)) {
      return false;
    }
    if (groups != nullptr) {
      for (std::size_t i = 0; i < group_names.size(); ++i) {
        // match[0] is the whole match, so group i is sub-match i + 1; group_names must be in
        // capture order.
        const auto& sub = match[i + 1];
        // With "(x)?" against "", std::regex reports the group as matched with length 0; when
        // empty_is_unmatched[i] is set, the group becomes nullopt, as in JavaScript.
        const bool matched = sub.matched && (sub.length() > 0 || !empty_is_unmatched[i]);
        groups->emplace_back(group_names[i],
                             matched ? std::optional(sub.str()) : std::optional<std::string>());
      }
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool UrlPattern::Component::same_text(std::string_view a, std::string_view b) const {
  if (!ignore_case) return a == b;
  // The four-iterator std::equal also returns false when the lengths differ; only ASCII letters
  // fold, so non-ASCII bytes must be equal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

char UrlPattern::Component::ascii_lower(char c) {
  // If char is signed, UTF-8 bytes are negative and fall outside 'A'..'Z', so they come back
  // unchanged.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// ---------------------------------------------------------------------------
// Whole URLs.

namespace {

// An absent host, port, query or fragment becomes "", so a component can match a URL lacking that
// part only if it accepts the empty string; the port is written in decimal.
ComponentValues values_of(const Url& url) {
  return {url.scheme,
          url.username,
          url.password,
          url.host.value_or(""),
          url.port ? std::to_string(*url.port) : std::string(),
          url.pathname(),
          url.query.value_or(""),
          url.fragment.value_or("")};
}

// Every absent member of the dictionary is matched as "".
ComponentValues values_of(const UrlPatternInit& init) {
  return {init.protocol.value_or(""), init.username.value_or(""), init.password.value_or(""),
          init.hostname.value_or(""), init.port.value_or(""),     init.pathname.value_or(""),
          init.search.value_or(""),   init.hash.value_or("")};
}

// Components are matched in index order, and the first failure ends the match; the partly filled
// result is then dropped.
std::optional<UrlPatternResult> match_values(const std::vector<Component>& components,
                                             const ComponentValues& values,
                                             std::vector<UrlPatternInput> inputs) {
  UrlPatternResult result;
  UrlPatternComponentResult* outs[] = {&result.protocol, &result.username, &result.password,
                                       &result.hostname, &result.port,     &result.pathname,
                                       &result.search,   &result.hash};
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    outs[i]->input = values[i];
    if (!components[i].match(values[i], &outs[i]->groups)) return std::nullopt;
  }
  result.inputs = std::move(inputs);
  return result;
}

}  // namespace

// A base URL that does not parse gives nullopt before the input is parsed; inputs records the
// input string and, when present, the base string.
std::optional<UrlPatternResult> UrlPattern::exec(std::string_view input,
                                                 std::optional<std::string_view> base_url) const {
  std::optional<Url> base;
  std::vector<UrlPatternInput> inputs{std::string(input)};
  if (base_url) {
    auto parsed = parse_url(*base_url);
    if (!parsed) return std::nullopt;
    base = std::move(*parsed);
    inputs.emplace_back(std::string(*base_url));
  }
  auto url = parse_url(input, base ? &*base : nullptr);
  if (!url) return std::nullopt;
  return match_values(*components_, values_of(*url), std::move(inputs));
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
  // Every component defaults to "" and base_url stays absent, so processing fills each missing
  // member with the empty string.
  const UrlPatternInit empty{"", "", "", "", "", "", "", "", std::nullopt};
  auto processed = process_init(input, InitType::kUrl, empty);
  if (!processed) return std::nullopt;
  // inputs keeps the dictionary as the caller gave it, not the processed one.
  return match_values(*components_, values_of(*processed), {input});
}

bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base_url) const {
  // test builds the full result and then discards it; matches skips the result and the group
  // strings.
  return exec(input, base_url).has_value();
}

bool UrlPattern::test(const UrlPatternInit& input) const { return exec(input).has_value(); }

// The values are the same as values_of(Url), taken in the same order, but passed as views without
// groups; the catch-all keeps noexcept even if std::to_string fails to allocate for the port.
bool UrlPattern::matches(const Url& url) const noexcept {
  try {
    const auto& components = *components_;
    if (!components[kProtocol].match(url.scheme, nullptr)) return false;
    if (!components[kUsername].match(url.username, nullptr)) return false;
    if (!components[kPassword].match(url.password, nullptr)) return false;
    if (!components[kHostname].match(url.host ? std::string_view(*url.host) : "", nullptr)) {
      return false;
    }
    if (!components[kPort].match(url.port ? std::to_string(*url.port) : "", nullptr)) {
      return false;
    }
    if (!components[kPathname].match(url.pathname(), nullptr)) return false;
    if (!components[kSearch].match(url.query ? std::string_view(*url.query) : "", nullptr)) {
      return false;
    }
    return components[kHash].match(url.fragment ? std::string_view(*url.fragment) : "", nullptr);
  } catch (...) {
    return false;
  }
}

}  // namespace quilmar::base
