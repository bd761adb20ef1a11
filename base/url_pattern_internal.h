// What creating (url_pattern.cc) and matching (url_pattern_match.cc) URL
// patterns share: the compiled form of a component, the component order and
// URLPatternInit processing. Internal to base/url_pattern*.cc, not public
// API.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/url_pattern.h"

namespace quilmar::base {

// ---------------------------------------------------------------------------
// Compiled components.

// Threads: immutable once compiled; any thread may match, also at once
// (std::regex matching does not change the expression).
struct UrlPattern::Component {
  enum class Kind {
    kExact,     // fixed text only: string comparison
    kWildcard,  // fixed text, then "*", then fixed text: one group, no engine
    kExpression
  };

  std::string pattern_string;
  Kind kind = Kind::kExpression;
  std::string head;  // kExact's whole text; kWildcard's text before the "*"
  std::string tail;  // kWildcard's text after the "*"
  std::regex regex;
  std::vector<std::string> group_names;
  // Per group: an empty capture means "did not take part". JavaScript
  // rejects an iteration of "(x)?" that matches nothing, so such a group is
  // undefined there, where std::regex reports it as matched and empty.
  std::vector<bool> empty_is_unmatched;
  bool has_regexp_groups = false;
  bool ignore_case = false;
  std::size_t max_input = kUrlPatternMaxMatchInput;

  // Matches `input`; fills `groups` when given. Never throws.
  bool match(std::string_view input,
             std::vector<std::pair<std::string, std::optional<std::string>>>* groups) const;

  bool same_text(std::string_view a, std::string_view b) const;

  static char ascii_lower(char c);
};

namespace url_pattern_internal {

using Component = UrlPattern::Component;

enum ComponentIndex : std::size_t {
  kProtocol,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash,
  kComponentCount
};

// The eight values a URL or a processed dictionary gives for matching.
using ComponentValues = std::array<std::string, kComponentCount>;

enum class InitType { kPattern, kUrl };

// Fills in `init` from its base URL and `defaults`; a kUrl dictionary is
// canonicalised as a URL's components, a kPattern one is left as patterns.
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    const UrlPatternInit& defaults);

}  // namespace url_pattern_internal

}  // namespace quilmar::base
