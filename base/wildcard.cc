/*
 * Compiles a wildcard pattern into a list of elements and matches byte strings against it. parse
 * walks the pattern once, turning each literal, escape, '?', '*' or bracket class into one
 * Element, and rejects malformed input with an error that quotes the pattern. matches walks the
 * label and the elements together, uses matches_one for single-byte elements, and remembers only
 * the latest star as the point to retry from.
 */
#include "base/wildcard.h"

#include <cstddef>
#include <utility>

namespace quilmar::base {

namespace {

Error pattern_error(std::string_view pattern, std::string_view why) {
  // The reason is wrapped with the quoted pattern, so the message carries both; the tests look for
  // each with find.
  return Error(std::string(why)).wrap("invalid wildcard pattern \"" + std::string(pattern) + "\"");
}

}  // namespace

Result<WildcardPattern> WildcardPattern::parse(std::string_view pattern) {
  WildcardPattern result;
  result.source_ = std::string(pattern);
  std::size_t i = 0;
  const std::size_t n = pattern.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(pattern[i]);
    Element element;
    if (c == '*') {
      ++i;
      // Adjacent stars mean the same as one; folding them keeps matching simple.
      if (!result.elements_.empty() && result.elements_.back().kind == Element::Kind::kAnyRun) {
        continue;
      }
      element.kind = Element::Kind::kAnyRun;
    } else if (c == '?') {
      ++i;
      element.kind = Element::Kind::kAnyOne;
    } else if (c == '\\') {
      // A backslash must be followed by a byte, and that byte becomes a literal even when it is
      // '*', '?' or '['.
      if (i + 1 == n) return pattern_error(pattern, "trailing backslash");
      element.literal = static_cast<unsigned char>(pattern[i + 1]);
      i += 2;
    } else if (c == '[') {
      element.kind = Element::Kind::kClass;
      std::size_t j = i + 1;
      // The negation marker is consumed before members_start is set, so a ']' right after it is
      // still a member: "[!]]" is a negated class holding ']'.
      if (j < n && (pattern[j] == '!' || pattern[j] == '^')) {
        element.negated = true;
        ++j;
      }
      const std::size_t members_start = j;
      bool closed = false;
      while (j < n) {
        auto first = static_cast<unsigned char>(pattern[j]);
        // A ']' at members_start is taken as a member, which is why "[]" is reported unclosed.
        if (first == ']' && j != members_start) {
          closed = true;
          ++j;
          break;
        }
        if (first == '\\') {
          if (j + 1 == n) return pattern_error(pattern, "trailing backslash");
          first = static_cast<unsigned char>(pattern[++j]);
        }
        ++j;
        unsigned char last = first;
        // A `-` makes a range unless it is the last member before `]`.
        if (j + 1 < n && pattern[j] == '-' && pattern[j + 1] != ']') {
          j += 1;
          last = static_cast<unsigned char>(pattern[j]);
          if (last == '\\') {
            if (j + 1 == n) return pattern_error(pattern, "trailing backslash");
            last = static_cast<unsigned char>(pattern[++j]);
          }
          ++j;
          // "[z-a]" is refused rather than treated as an empty range.
          if (last < first) return pattern_error(pattern, "reversed range in character class");
        }
        element.ranges.push_back({first, last});
      }
      if (!closed) return pattern_error(pattern, "unclosed character class");
      i = j;
    } else {
      element.literal = c;
      ++i;
    }
    result.elements_.push_back(std::move(element));
  }
  return result;
}

// kAnyRun returns false here; matches handles stars itself and never passes one to this function.
bool WildcardPattern::matches_one(const Element& element, unsigned char byte) {
  switch (element.kind) {
    case Element::Kind::kLiteral:
      return byte == element.literal;
    case Element::Kind::kAnyOne:
      return true;
    case Element::Kind::kClass: {
      bool in_class = false;
      for (const Range& range : element.ranges) {
        if (byte >= range.first && byte <= range.last) {
          in_class = true;
          break;
        }
      }
      // Negation flips membership: for "[!0-9]" and '3', in_class is true and negated is true, so
      // the result is false.
      return in_class != element.negated;
    }
    case Element::Kind::kAnyRun:
      break;
  }
  return false;
}

bool WildcardPattern::matches(std::string_view label) const {
  // Greedy match remembering only the latest star: on a mismatch, let that
  // star swallow one more byte and retry. Earlier stars never need revisiting
  // because the latest star can absorb whatever they would have.
  std::size_t p = 0;
  std::size_t s = 0;
  // An index equal to the element count means no star has been seen; the retry branch tests for
  // it.
  std::size_t star_p = elements_.size();  // none yet
  std::size_t star_s = 0;
  const std::size_t pn = elements_.size();
  while (s < label.size()) {
    if (p < pn && elements_[p].kind == Element::Kind::kAnyRun) {
      star_p = p++;
      star_s = s;
    } else if (p < pn && matches_one(elements_[p], static_cast<unsigned char>(label[s]))) {
      ++p;
      ++s;
    } else if (star_p != pn) {
      p = star_p + 1;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (p < pn && elements_[p].kind == Element::Kind::kAnyRun) ++p;
  return p == pn;
}

}  // namespace quilmar::base
