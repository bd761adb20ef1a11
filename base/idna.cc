#include "base/idna.h"

#include <algorithm>
#include <array>
#include <optional>

namespace quilmar::base {

namespace {

// Forbidden domain code points: the forbidden host code points, C0 controls,
// "%" and DEL.
constexpr auto kForbiddenDomainByte = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c <= 0x20; ++c) table[c] = true;
  for (const char c : std::string_view("#%/:<>?@[\\]^|\x7F"))
    table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool has_forbidden_domain_byte(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return kForbiddenDomainByte[static_cast<unsigned char>(c)]; });
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// The ASCII fast path: `domain` lowercased, or nothing when it holds a
// non-ASCII byte or a label that begins with "xn--" in any case, which need
// UTS #46 proper. `forbidden` tells whether a forbidden domain byte was seen.
std::optional<std::string> lowercase_plain_ascii(std::string_view domain, bool& forbidden) {
  std::string out(domain.size(), '\0');
  std::size_t label_start = 0;
  forbidden = false;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const char c = domain[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return std::nullopt;
    forbidden = forbidden || kForbiddenDomainByte[byte];
    out[i] = lower(c);
    if (c == '.') {
      label_start = i + 1;
    } else if (i == label_start + 3 && c == '-' && out[i - 1] == '-' && out[i - 2] == 'n' &&
               out[i - 3] == 'x') {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string result;
  bool forbidden = false;
  // UTS #46 maps ASCII to itself apart from case, and the checks it would run
  // concern only non-ASCII and Punycode labels.
  std::optional<std::string> plain =
      be_strict ? std::nullopt : lowercase_plain_ascii(domain, forbidden);
  if (plain) {
    result = std::move(*plain);
  } else {
    Result<std::string> converted = uts46_to_ascii(domain, be_strict);
    if (!converted) return converted;
    result = std::move(converted).value();
    forbidden = has_forbidden_domain_byte(result);
  }
  if (result.empty()) return Error("domain is empty after IDNA processing");
  if (forbidden) return Error("domain contains a forbidden code point");
  return result;
}

}  // namespace quilmar::base
