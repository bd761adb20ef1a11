#include "base/idna.h"

#include <algorithm>

namespace quilmar::base {

namespace {

bool is_forbidden_domain_byte(unsigned char c) {
  switch (c) {
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
    case ' ':
    case 0x7F:
      return true;
    default:
      return c <= 0x1F;
  }
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// True when some dot-separated label begins with "xn--" in any case.
bool has_punycode_label(std::string_view domain) {
  for (std::size_t start = 0; start <= domain.size();) {
    const std::size_t dot = std::min(domain.find('.', start), domain.size());
    const std::string_view label = domain.substr(start, dot - start);
    if (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' &&
        label[3] == '-') {
      return true;
    }
    start = dot + 1;
  }
  return false;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  const bool ascii = std::all_of(domain.begin(), domain.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string result;
  if (!be_strict && ascii && !has_punycode_label(domain)) {
    // UTS #46 maps ASCII to itself apart from case, and the checks it would
    // run concern only non-ASCII labels.
    result.resize(domain.size());
    std::transform(domain.begin(), domain.end(), result.begin(), lower);
  } else {
    Result<std::string> converted = uts46_to_ascii(domain, be_strict);
    if (!converted) return converted;
    result = std::move(converted).value();
  }
  if (result.empty()) return Error("domain is empty after IDNA processing");
  if (std::any_of(result.begin(), result.end(),
                  [](char c) { return is_forbidden_domain_byte(static_cast<unsigned char>(c)); })) {
    return Error("domain contains a forbidden code point");
  }
  return result;
}

}  // namespace quilmar::base
