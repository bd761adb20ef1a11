// The translation of URL patterns' JavaScript regular expressions to
// std::regex; what it keeps and where it differs from JavaScript is said at
// the head of url_pattern_regex.h.
//
// Threads: everything here is pure or works on instances of its own; any
// thread.

#include "base/url_pattern_regex.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace quilmar::base::url_pattern_internal {

// ---------------------------------------------------------------------------
// Code points.

std::u32string decode_utf8(std::string_view text) {
  // Each byte yields at most one code point, so reserving text.size() is enough.
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    int length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF leave length at 0 and so are invalid; 0xC0 and 0xC1
    // could begin only overlong two-byte forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4, cp = b0 & 0x07, min = 0x10000;
    }
    // A sequence cut short by the end of the text is invalid.
    bool valid = length > 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) {
        valid = false;
      } else {
        cp = (cp << 6) | (b & 0x3F);
      }
    }
    // This rejects overlong forms (E0 80 80 decodes to 0, which is below min 0x800), values above
    // 0x10FFFF and surrogates.
    if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    // For the bytes E2 80 'A', the third byte is not a continuation, so the result is U+FFFD, the
    // 0x80 is skipped and then 'A' is decoded on its own.
    if (!valid) {
      out.push_back(0xFFFD);
      ++i;
      // Skip the continuation bytes of a broken sequence as one error.
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
      continue;
    }
    out.push_back(cp);
    i += length;
  }
  return out;
}

namespace {

// The caller must pass cp <= 0x10FFFF; surrogate values are encoded like any other three-byte
// value.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

namespace {

// ---------------------------------------------------------------------------
// Translation of a JavaScript "v"-flag regular expression to std::regex's
// ECMAScript grammar over UTF-8 bytes (see the note in the header).

// A set of code points as sorted, disjoint, non-adjacent ranges.
using CodePointSet = std::vector<std::pair<char32_t, char32_t>>;

// Sorts the ranges, then merges those that overlap or touch: {5,9},{1,3},{4,4} sorts to
// {1,3},{4,4},{5,9}, and 4 <= 3+1 and then 5 <= 4+1 merge them into {1,9}.
CodePointSet normalize(CodePointSet set) {
  std::sort(set.begin(), set.end());
  CodePointSet out;
  for (const auto& range : set) {
    if (!out.empty() && range.first <= out.back().second + 1) {
      out.back().second = std::max(out.back().second, range.second);
    } else {
      out.push_back(range);
    }
  }
  return out;
}

// Concatenates the two sets and renormalises, so the inputs need not be normalised.
CodePointSet set_union(const CodePointSet& a, const CodePointSet& b) {
  CodePointSet all = a;
  all.insert(all.end(), b.begin(), b.end());
  return normalize(std::move(all));
}

// The input must be normalised; {'a','z'} gives {0,'a'-1} and {'z'+1,0x10FFFF}, and an empty set
// gives the whole range 0 to 0x10FFFF.
CodePointSet set_complement(const CodePointSet& set) {
  CodePointSet out;
  char32_t next = 0;
  for (const auto& [first, last] : set) {
    if (first > next) out.emplace_back(next, first - 1);
    next = last + 1;
  }
  if (next <= 0x10FFFF) out.emplace_back(next, 0x10FFFF);
  return out;
}

// A two-pointer walk over two normalised sets that advances whichever range ends first; the output
// is again sorted and disjoint.
CodePointSet set_intersection(const CodePointSet& a, const CodePointSet& b) {
  CodePointSet out;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t first = std::max(a[i].first, b[j].first);
    const char32_t last = std::min(a[i].second, b[j].second);
    if (first <= last) out.emplace_back(first, last);
    if (a[i].second < b[j].second) {
      ++i;
    } else {
      ++j;
    }
  }
  return out;
}

// Adds the other case of every ASCII letter in the set.
CodePointSet ascii_case_closure(const CodePointSet& set) {
  // The inner loop stops at 0x7F, so even a range such as 0 to 0x10FFFF takes at most 128 steps.
  CodePointSet extra;
  for (const auto& [first, last] : set) {
    for (char32_t c = first; c <= std::min<char32_t>(last, 0x7F); ++c) {
      if (c >= 'a' && c <= 'z') extra.emplace_back(c - 32, c - 32);
      if (c >= 'A' && c <= 'Z') extra.emplace_back(c + 32, c + 32);
    }
  }
  // When there are no ASCII letters, the set is returned as given.
  return extra.empty() ? set : set_union(set, extra);
}

const CodePointSet kDigits{{'0', '9'}};
// Word characters are ASCII only, so \w and \b-style sets never include non-ASCII letters.
const CodePointSet kWordChars{{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
const CodePointSet kWhiteSpace{
    {0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680}, {0x2000, 0x200A},
    {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
const CodePointSet kLineTerminators{{0x0A, 0x0A}, {0x0D, 0x0D}, {0x2028, 0x2029}};

// Every byte is written as a lowercase \xHH escape, so no regex metacharacter ever needs separate
// escaping.
void append_byte(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append("\\x");
  out.push_back(kHex[(value >> 4) & 0xF]);
  out.push_back(kHex[value & 0xF]);
}

// Writes a single byte escape, or a bracket range when the bounds differ.
void append_byte_range(std::string& out, unsigned first, unsigned last) {
  if (first == last) {
    append_byte(out, first);
    return;
  }
  out.push_back('[');
  append_byte(out, first);
  out.push_back('-');
  append_byte(out, last);
  out.push_back(']');
}

std::vector<unsigned> utf8_bytes(char32_t cp) {
  std::string text;
  append_utf8(text, cp);
  std::vector<unsigned> bytes;
  for (char c : text) bytes.push_back(static_cast<unsigned char>(c));
  return bytes;
}

// Byte-sequence alternatives for all code points from `lo` to `hi`, whose
// encodings have the same length; `prefix` is the text for bytes before
// `at`.
void utf8_range_alternatives(const std::vector<unsigned>& lo, const std::vector<unsigned>& hi,
                             std::size_t at, const std::string& prefix,
                             std::vector<std::string>& out) {
  // lo and hi must have the same length, with lo <= hi; for U+0800 to U+0FFF, the first bytes are
  // equal, so E0 is fixed, and the remaining bytes A0 80 to BF BF are full, which gives one
  // alternative with a continuation bracket range.
  const std::size_t n = lo.size();
  if (at == n - 1) {
    std::string text = prefix;
    append_byte_range(text, lo[at], hi[at]);
    out.push_back(std::move(text));
    return;
  }
  if (lo[at] == hi[at]) {
    std::string text = prefix;
    append_byte(text, lo[at]);
    utf8_range_alternatives(lo, hi, at + 1, text, out);
    return;
  }
  // The trailing bytes are full when lo's are all 0x80 and hi's are all 0xBF, so one bracket range
  // for the lead byte covers everything.
  bool lo_full = true;
  bool hi_full = true;
  for (std::size_t k = at + 1; k < n; ++k) {
    lo_full = lo_full && lo[k] == 0x80;
    hi_full = hi_full && hi[k] == 0xBF;
  }
  if (lo_full && hi_full) {
    std::string text = prefix;
    append_byte_range(text, lo[at], hi[at]);
    for (std::size_t k = at + 1; k < n; ++k) append_byte_range(text, 0x80, 0xBF);
    out.push_back(std::move(text));
    return;
  }
  // Split into: lo's lead byte, the full middle, hi's lead byte.
  std::vector<unsigned> lo_end = lo;
  for (std::size_t k = at + 1; k < n; ++k) lo_end[k] = 0xBF;
  std::vector<unsigned> hi_start = hi;
  for (std::size_t k = at + 1; k < n; ++k) hi_start[k] = 0x80;
  utf8_range_alternatives(lo, lo_end, at, prefix, out);
  // The middle part exists only when at least one lead byte lies strictly between lo's and hi's.
  if (hi[at] - lo[at] >= 2) {
    std::vector<unsigned> mid_lo = lo_end;
    std::vector<unsigned> mid_hi = hi_start;
    mid_lo[at] = lo[at] + 1;
    mid_hi[at] = hi[at] - 1;
    for (std::size_t k = at + 1; k < n; ++k) mid_lo[k] = 0x80, mid_hi[k] = 0xBF;
    utf8_range_alternatives(mid_lo, mid_hi, at, prefix, out);
  }
  utf8_range_alternatives(hi_start, hi, at, prefix, out);
}

// Byte-sequence alternatives for the non-ASCII code points of `set`.
std::vector<std::string> non_ascii_alternatives(const CodePointSet& set) {
  // Each range is cut at the boundaries where the encoding length changes, and k starts at 1 so
  // the ASCII part is skipped; 0x700 to 0x900 splits into 0x700 to 0x7FF (two bytes) and 0x800 to
  // 0x900 (three bytes).
  std::vector<std::string> alternatives;
  static constexpr std::array<char32_t, 4> kLengthEnds{0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
  for (const auto& [first, last] : set) {
    for (std::size_t k = 1; k < kLengthEnds.size(); ++k) {
      const char32_t lo = std::max<char32_t>(first, kLengthEnds[k - 1] + 1);
      const char32_t hi = std::min<char32_t>(last, kLengthEnds[k]);
      if (lo > hi) continue;
      utf8_range_alternatives(utf8_bytes(lo), utf8_bytes(hi), 0, "", alternatives);
    }
  }
  return alternatives;
}

// Any one non-ASCII code point of valid UTF-8 (what URL components hold).
constexpr std::string_view kAnyMultiByte = "[\\xc2-\\xf4][\\x80-\\xbf]+";

// std::regex text that matches exactly one code point of `set`.
std::string emit_set(const CodePointSet& set) {
  // The set is sorted, so the loop can stop at the first range above 0x7F; a range that crosses
  // 0x7F is clipped there.
  std::string ascii;
  for (const auto& [first, last] : set) {
    if (first > 0x7F) break;
    append_byte(ascii, first);
    if (std::min<char32_t>(last, 0x7F) != first) {
      ascii.push_back('-');
      append_byte(ascii, std::min<char32_t>(last, 0x7F));
    }
  }
  // std::regex compiles bracket expressions slowly, so a set that holds
  // most non-ASCII code points is written as "none of the few missing ones"
  // followed by any multi-byte character.
  const CodePointSet non_ascii = set_intersection(set, {{0x80, 0x10FFFF}});
  const CodePointSet missing = set_intersection(set_complement(set), {{0x80, 0x10FFFF}});
  std::vector<std::string> alternatives;
  if (!non_ascii.empty()) {
    std::vector<std::string> present = non_ascii_alternatives(non_ascii);
    std::vector<std::string> absent = non_ascii_alternatives(missing);
    if (absent.empty()) {
      alternatives.emplace_back(kAnyMultiByte);
    } else if (absent.size() + 1 < present.size()) {
      std::string text = "(?!";
      for (std::size_t i = 0; i < absent.size(); ++i) {
        if (i > 0) text.push_back('|');
        text += absent[i];
      }
      text.append(")").append(kAnyMultiByte);
      alternatives.push_back(std::move(text));
    } else {
      alternatives = std::move(present);
    }
  }
  // The ASCII bracket comes first among the alternatives.
  if (!ascii.empty()) alternatives.insert(alternatives.begin(), "[" + ascii + "]");
  // \b and \B cannot both hold at one position, so an empty set yields an expression that never
  // matches.
  if (alternatives.empty()) return "(?:\\b\\B)";  // matches nothing
  // A lone ASCII bracket is already one atom; everything else is wrapped in a non-capturing group
  // so a following quantifier applies to the whole code point.
  if (alternatives.size() == 1 && !ascii.empty()) return alternatives[0];
  std::string out = "(?:";
  for (std::size_t i = 0; i < alternatives.size(); ++i) {
    if (i > 0) out.push_back('|');
    out += alternatives[i];
  }
  out.push_back(')');
  return out;
}

// Letters and digits are written as themselves and everything else as hex bytes; a multi-byte
// sequence is grouped so a quantifier repeats the whole code point.
std::string emit_literal(char32_t cp) {
  std::string out;
  if (cp < 0x80 && (is_ascii_alpha(cp) || is_ascii_digit(cp))) {
    out.push_back(static_cast<char>(cp));
    return out;
  }
  const std::vector<unsigned> bytes = utf8_bytes(cp);
  if (bytes.size() > 1) out += "(?:";
  for (unsigned b : bytes) append_byte(out, b);
  if (bytes.size() > 1) out += ")";
  return out;
}

// Threads: one run per instance, on the thread that made it.
class RegexpTranslator {
 public:
  RegexpTranslator(std::u32string input, bool ignore_case)
      : in_(std::move(input)), ignore_case_(ignore_case) {}

  // A leftover position means a ")" stopped the top-level disjunction; back-references are checked
  // against the total group count only after the whole input is read, and the bool in the result
  // says whether any back-reference was seen.
  Result<TranslatedRegexp> run() {
    std::string out;
    if (auto s = disjunction(out, 0); !s) return s.error();
    if (pos_ != in_.size()) return Error("unbalanced \")\"");
    if (max_backreference_ > capture_count_) return Error("a back-reference has no group");
    return TranslatedRegexp{std::move(out), max_backreference_ > 0};
  }

 private:
  // kMaxDepth bounds the recursion of nested groups, lookaheads and classes; kMaxRepeat bounds
  // counted repetitions.
  static constexpr int kMaxDepth = 32;
  static constexpr std::size_t kMaxRepeat = 1000;

  bool at_end() const { return pos_ >= in_.size(); }
  // Past the end, peek returns 0xFFFFFFFF, which is no code point, so every character test fails
  // there.
  char32_t peek(std::size_t ahead = 0) const {
    return pos_ + ahead < in_.size() ? in_[pos_ + ahead] : 0xFFFFFFFF;
  }
  bool looking_at(std::u32string_view text) const {
    return in_.compare(pos_, text.size(), text) == 0;
  }

  Status disjunction(std::string& out, int depth) {
    if (depth > kMaxDepth) return Error("groups nest too deeply");
    for (;;) {
      if (auto s = alternative(out, depth); !s) return s;
      if (peek() != '|') return {};
      ++pos_;
      out.push_back('|');
    }
  }

  Status alternative(std::string& out, int depth) {
    // Stops at "|" or ")" and leaves it for the caller; an empty alternative is allowed.
    while (!at_end() && peek() != '|' && peek() != ')') {
      if (auto s = term(out, depth); !s) return s;
    }
    return {};
  }

  Status term(std::string& out, int depth) {
    // Assertions return before quantifier is reached, so "^*" makes the "*" reach atom, which
    // rejects it as "nothing to repeat".
    const char32_t c = peek();
    // Assertions, which take no quantifier in unicode mode.
    if (c == '^' || c == '$') {
      ++pos_;
      out.push_back(static_cast<char>(c));
      return {};
    }
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      out.push_back('\\');
      out.push_back(static_cast<char>(peek(1)));
      pos_ += 2;
      return {};
    }
    // Lookaheads are copied through and take no quantifier; the three copied code points are
    // ASCII.
    if (looking_at(U"(?=") || looking_at(U"(?!")) {
      out.append(encode_utf8(in_.substr(pos_, 3)));
      pos_ += 3;
      if (auto s = disjunction(out, depth + 1); !s) return s;
      if (peek() != ')') return Error("a lookahead is not closed");
      ++pos_;
      out.push_back(')');
      return {};
    }
    // The atom is built on its own so quantifier can append the atom and then its repetition text.
    std::string atom_text;
    if (auto s = atom(atom_text, depth); !s) return s;
    return quantifier(out, atom_text);
  }

  Status quantifier(std::string& out, const std::string& atom_text) {
    const char32_t c = peek();
    std::string q;
    if (c == '*' || c == '+' || c == '?') {
      q.push_back(static_cast<char>(c));
      ++pos_;
    } else if (c == '{') {
      ++pos_;
      std::size_t min = 0;
      std::size_t max = 0;
      bool bounded = true;
      // In unicode mode, a "{" must form a complete count, so "a{" and "a{x}" are errors rather
      // than literals.
      if (!read_number(min)) return Error("a \"{\" is not a repetition count");
      if (peek() == ',') {
        ++pos_;
        if (peek() == '}') {
          bounded = false;
        } else if (!read_number(max)) {
          return Error("a \"{\" is not a repetition count");
        }
      } else {
        max = min;
      }
      if (peek() != '}') return Error("a \"{\" is not a repetition count");
      ++pos_;
      if (bounded && max < min) return Error("a repetition count is out of order");
      // read_number saturates at 1000000, so very long digit strings cannot overflow before this
      // test rejects anything above 1000.
      if (min > kMaxRepeat || (bounded && max > kMaxRepeat)) {
        return Error("a repetition count is too large");
      }
      // The count is rewritten in a normal form: {3,3} becomes {3}, {2,} stays {2,} and {2,5}
      // stays {2,5}.
      q = "{" + std::to_string(min);
      if (!bounded) {
        q += ",";
      } else if (max != min) {
        q += "," + std::to_string(max);
      }
      q += "}";
    } else {
      out += atom_text;
      return {};
    }
    if (peek() == '?') {
      q.push_back('?');
      ++pos_;
    }
    out += atom_text;
    out += q;
    return {};
  }

  bool read_number(std::size_t& value) {
    const std::size_t start = pos_;
    value = 0;
    while (is_ascii_digit(peek())) {
      value = std::min<std::size_t>(value * 10 + (peek() - '0'), 1000000);
      ++pos_;
    }
    return pos_ > start;
  }

  Status atom(std::string& out, int depth) {
    const char32_t c = peek();
    switch (c) {
      // "." becomes an explicit set of every code point except the line terminators, so it takes a
      // whole UTF-8 sequence rather than one byte.
      case '.':
        ++pos_;
        out += emit_set(set_complement(kLineTerminators));
        return {};
      case '[': {
        ++pos_;
        auto set = class_contents(depth + 1);
        if (!set) return set.error();
        out += emit_set(*set);
        return {};
      }
      case '(': {
        ++pos_;
        if (peek() == '?') {
          // Only "(?:" is accepted after "(?", so named groups and other group forms are errors.
          if (peek(1) != ':') return Error("unsupported group syntax \"(?\"");
          pos_ += 2;
          out += "(?:";
        } else {
          // Capturing groups are counted in the order their "(" appears, which is how std::regex
          // numbers them.
          ++capture_count_;
          out += "(";
        }
        if (auto s = disjunction(out, depth + 1); !s) return s;
        if (peek() != ')') return Error("a group is not closed");
        ++pos_;
        out.push_back(')');
        return {};
      }
      case '\\':
        return atom_escape(out);
      case '*':
      case '+':
      case '?':
      case '{':
        return Error("nothing to repeat");
      case ')':
      case ']':
      case '}':
        return Error("a lone \"" + encode_utf8(std::u32string(1, c)) + "\"");
      default:
        ++pos_;
        out += emit_char(c);
        return {};
    }
  }

  // One literal code point, widened to both ASCII cases when folding.
  std::string emit_char(char32_t c) const {
    // With ignore_case, a letter becomes a two-member set such as [Aa]; nothing else is folded.
    if (ignore_case_ && is_ascii_alpha(c)) return emit_set(ascii_case_closure({{c, c}}));
    return emit_literal(c);
  }

  Status atom_escape(std::string& out) {
    ++pos_;  // the backslash
    const char32_t c = peek();
    // The digits are read greedily, so "\12" refers to group 12; run rejects it if fewer groups
    // exist.
    if (c >= '1' && c <= '9') {
      std::size_t number = 0;
      read_number(number);
      max_backreference_ = std::max(max_backreference_, number);
      out += "\\" + std::to_string(number);
      return {};
    }
    if (c == 'k') return Error("named back-references are not supported");
    auto set = class_escape();
    if (!set) return set.error();
    if (set->has_value()) {
      out += emit_set(**set);
      return {};
    }
    auto cp = character_escape(false);
    if (!cp) return cp.error();
    out += emit_char(*cp);
    return {};
  }

  // \d \D \s \S \w \W; nullopt when the escape is not one of them. The
  // backslash is already consumed.
  Result<std::optional<CodePointSet>> class_escape() {
    // Only ASCII sets are used, and the upper-case forms are complements over all code points, so
    // \D also matches every non-ASCII code point.
    const char32_t c = peek();
    CodePointSet set;
    switch (c) {
      case 'd':
      case 'D':
        set = kDigits;
        break;
      case 's':
      case 'S':
        set = kWhiteSpace;
        break;
      case 'w':
      case 'W':
        set = kWordChars;
        break;
      case 'p':
      case 'P':
        return Error("property escapes are not supported");
      default:
        return std::optional<CodePointSet>();
    }
    ++pos_;
    if (c == 'D' || c == 'S' || c == 'W') set = set_complement(set);
    return std::optional<CodePointSet>(std::move(set));
  }

  // The code point of a character escape; the backslash is consumed.
  Result<char32_t> character_escape(bool in_class) {
    const char32_t c = peek();
    if (at_end()) return Error("a lone backslash");
    ++pos_;
    switch (c) {
      case 'f':
        return char32_t{0x0C};
      case 'n':
        return char32_t{0x0A};
      case 'r':
        return char32_t{0x0D};
      case 't':
        return char32_t{0x09};
      case 'v':
        return char32_t{0x0B};
      case 'c':
        // \cX gives the letter's value mod 32: 'J' (74) gives 10, and 'j' (106) gives 10 as well.
        if (is_ascii_alpha(peek())) return char32_t{in_[pos_++] % 32};
        return Error("an invalid \\c escape");
      case '0':
        // "\0" followed by a digit would be an octal escape, which unicode mode forbids.
        if (is_ascii_digit(peek())) return Error("an octal escape");
        return char32_t{0};
      case 'x': {
        if (!is_ascii_hex_digit(peek()) || !is_ascii_hex_digit(peek(1))) {
          return Error("an invalid \\x escape");
        }
        // "\x41" gives 4 * 16 + 1 = 65.
        const char32_t value = hex_value(peek()) * 16 + hex_value(peek(1));
        pos_ += 2;
        return value;
      }
      case 'u':
        return unicode_escape();
      default:
        break;
    }
    // Inside a class, \b means backspace; outside, term has already taken it as an assertion.
    if (c == 'b' && in_class) return char32_t{0x08};
    // Syntax characters may be escaped anywhere; the extra punctuators may be escaped only inside
    // a class.
    if (std::u32string_view(U"^$\\.*+?()[]{}|/").find(c) != std::u32string_view::npos) return c;
    if (in_class && std::u32string_view(U"&-!#%,:;<=>@`~").find(c) != std::u32string_view::npos) {
      return c;
    }
    return Error("an invalid escape");
  }

  static char32_t hex_value(char32_t c) {
    if (is_ascii_digit(c)) return c - '0';
    // The caller must pass a hex digit; OR-ing with 0x20 turns 'F' (0x46) into 'f' (0x66), which
    // gives 15.
    return (c | 0x20) - 'a' + 10;
  }

  // After "\u": XXXX, a surrogate pair of two such, or {X...}.
  Result<char32_t> unicode_escape() {
    // The error fires as soon as a value passes 0x10FFFF or a ninth digit appears, so value cannot
    // overflow.
    if (peek() == '{') {
      ++pos_;
      char32_t value = 0;
      std::size_t digits = 0;
      while (is_ascii_hex_digit(peek())) {
        value = value * 16 + hex_value(peek());
        ++pos_;
        if (++digits > 8 || value > 0x10FFFF) return Error("an invalid \\u escape");
      }
      if (digits == 0 || peek() != '}') return Error("an invalid \\u escape");
      ++pos_;
      return value;
    }
    auto read4 = [this](char32_t& value) {
      for (std::size_t k = 0; k < 4; ++k) {
        if (!is_ascii_hex_digit(peek(k))) return false;
      }
      value = 0;
      for (std::size_t k = 0; k < 4; ++k) value = value * 16 + hex_value(peek(k));
      pos_ += 4;
      return true;
    };
    char32_t value = 0;
    if (!read4(value)) return Error("an invalid \\u escape");
    if (value >= 0xD800 && value <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
      const std::size_t saved = pos_;
      pos_ += 2;
      char32_t low = 0;
      if (read4(low) && low >= 0xDC00 && low <= 0xDFFF) {
        return 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
      }
      pos_ = saved;
    }
    return value;
  }

  // v-mode class contents after "[" up to and including "]".
  Result<CodePointSet> class_contents(int depth) {
    if (depth > kMaxDepth) return Error("classes nest too deeply");
    bool negated = false;
    if (peek() == '^') {
      negated = true;
      ++pos_;
    }
    CodePointSet result;
    // "[]" is the empty set, which never matches, and "[^]" is its complement, every code point.
    if (peek() == ']') {
      ++pos_;
      return negated ? set_complement(result) : result;
    }
    // The first operand decides between a union and an && / -- chain.
    auto first = class_operand(depth, true);
    if (!first) return first.error();
    result = std::move(first->set);
    // A range as the first operand forces union mode, so "[a-z&&b]" reaches the union loop and
    // fails with "mixes set operators".
    if (!first->was_range && (looking_at(U"&&") || looking_at(U"--"))) {
      const char32_t op = peek();
      // The chain must repeat one operator; in "[a&&b--c]" the loop stops at "--", and the
      // following test then fails.
      while (looking_at(op == '&' ? U"&&" : U"--")) {
        pos_ += 2;
        auto operand = class_operand(depth, false);
        if (!operand) return operand.error();
        // Subtraction is intersection with the complement of the operand.
        result = op == '&' ? set_intersection(result, operand->set)
                           : set_intersection(result, set_complement(operand->set));
      }
      if (peek() != ']') return Error("a class mixes set operators");
    } else {
      while (peek() != ']') {
        if (at_end()) return Error("a class is not closed");
        if (looking_at(U"&&") || looking_at(U"--")) return Error("a class mixes set operators");
        auto operand = class_operand(depth, true);
        if (!operand) return operand.error();
        result = set_union(result, operand->set);
      }
    }
    ++pos_;  // ']'
    // Negation comes after each operand has been folded, so with ignore_case "[^a]" excludes both
    // 'a' and 'A'.
    if (negated) result = set_complement(result);
    return result;
  }

  struct ClassOperand {
    CodePointSet set;
    bool was_range = false;
  };

  // A nested class, a class escape, a character or (when allowed) a range.
  // Case folding applies to each operand before set operations and
  // negation, as JavaScript's v-mode does.
  Result<ClassOperand> class_operand(int depth, bool allow_range) {
    if (at_end()) return Error("a class is not closed");
    if (peek() == '[') {
      ++pos_;
      auto nested = class_contents(depth + 1);
      if (!nested) return nested.error();
      return ClassOperand{std::move(*nested), false};
    }
    if (peek() == '\\') {
      ++pos_;
      if (peek() == 'q') return Error("string literals in classes are not supported");
      auto set = class_escape();
      if (!set) return set.error();
      // Class escapes are folded like other operands; when the escape is not a class escape,
      // stepping back onto the backslash lets class_character read it as a character escape.
      if (set->has_value()) return ClassOperand{fold(**set), false};
      --pos_;
    }
    auto low = class_character();
    if (!low) return low.error();
    // "-" followed by "-" is no range, which leaves "--" for the operator check in class_contents.
    if (allow_range && peek() == '-' && peek(1) != '-') {
      ++pos_;
      auto high = class_character();
      if (!high) return high.error();
      // The order is checked on the raw code points, before folding.
      if (*high < *low) return Error("a class range is out of order");
      return ClassOperand{fold({{*low, *high}}), true};
    }
    return ClassOperand{fold({{*low, *low}}), false};
  }

  CodePointSet fold(CodePointSet set) const {
    // The set is normalised before the closure, since the closure walks its ranges.
    return ignore_case_ ? ascii_case_closure(normalize(std::move(set))) : normalize(std::move(set));
  }

  Result<char32_t> class_character() {
    if (at_end()) return Error("a class is not closed");
    const char32_t c = peek();
    if (c == '\\') {
      ++pos_;
      return character_escape(true);
    }
    if (std::u32string_view(U"()[]{}/-|").find(c) != std::u32string_view::npos) {
      return Error("a class holds an unescaped syntax character");
    }
    // In v-mode a doubled reserved punctuator such as "&&" or "!!" cannot stand as two literal
    // characters.
    if (std::u32string_view(U"&!#$%*+,.:;<=>?@^`~").find(c) != std::u32string_view::npos &&
        peek(1) == c) {
      return Error("a class holds a reserved double punctuator");
    }
    ++pos_;
    return c;
  }

  std::u32string in_;
  bool ignore_case_;
  // pos_ is an index into in_, the code points being translated; it never moves backwards except
  // for the restores in unicode_escape and class_operand.
  std::size_t pos_ = 0;
  std::size_t capture_count_ = 0;
  std::size_t max_backreference_ = 0;
};

}  // namespace

// Each call uses a fresh translator, so no parsing state carries over between calls.
Result<TranslatedRegexp> translate_regexp(std::u32string input, bool ignore_case) {
  return RegexpTranslator(std::move(input), ignore_case).run();
}

}  // namespace quilmar::base::url_pattern_internal
