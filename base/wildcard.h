// Shell-style wildcard patterns over window and web-view labels, so that a
// grant can name "main", "editor-*" or "panel-[0-9]" instead of listing
// every label.
//
// Syntax: `*` matches any run of bytes (also none), `?` one byte, `[...]`
// one byte of a class (ranges `a-z`; `!` or `^` first negates; `]` right
// after the opening bracket or negation is literal), `\x` the byte x
// literally. Anything else matches itself, so a plain label is a pattern
// that matches only itself. Matching works on bytes and is case-sensitive.
//
// Threads: a parsed pattern is an immutable value; any thread may use it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quilmar::base {

class WildcardPattern {
 public:
  static Result<WildcardPattern> parse(std::string_view pattern);

  // Linear in label length times pattern length at worst: a `*` never
  // backtracks beyond the latest one, so `*a*a*a*b` stays cheap.
  [[nodiscard]] bool matches(std::string_view label) const;

  [[nodiscard]] const std::string& source() const { return source_; }

 private:
  struct Range {
    unsigned char first;
    unsigned char last;
  };
  struct Element {
    enum class Kind { kLiteral, kAnyOne, kAnyRun, kClass };
    Kind kind = Kind::kLiteral;
    unsigned char literal = 0;
    bool negated = false;
    std::vector<Range> ranges;
  };

  [[nodiscard]] static bool matches_one(const Element& element, unsigned char byte);

  std::string source_;
  std::vector<Element> elements_;
};

}  // namespace quilmar::base
