// URL patterns after the WHATWG URL Pattern Standard: the tokenizer and the
// parser of pattern strings, the constructor string parser, canonicalisation,
// pattern-string generation and creation. Regular expressions are translated
// in url_pattern_regex.cc; matching is in url_pattern_match.cc.
//
// Threads: everything here is pure or works on instances of its own; any
// thread.

#include "base/url_pattern.h"

#include <algorithm>
#include <array>
#include <locale>
#include <new>
#include <regex>

#include "base/url_pattern_internal.h"
#include "base/url_pattern_regex.h"

namespace quilmar::base {

using url_pattern_internal::Component;
using url_pattern_internal::ComponentValues;
using url_pattern_internal::decode_utf8;
using url_pattern_internal::encode_utf8;
using url_pattern_internal::InitType;
using url_pattern_internal::is_ascii_alpha;
using url_pattern_internal::is_ascii_digit;
using url_pattern_internal::is_ascii_hex_digit;
using url_pattern_internal::process_init;
using url_pattern_internal::translate_regexp;
using enum url_pattern_internal::ComponentIndex;

namespace {

// Both functions search the sorted tables at the end of the file through in_ranges. They are
// reached only for code points at or above 0x80, because is_valid_name_code_point settles ASCII
// itself.
bool is_id_start(char32_t c);     // Unicode ID_Start; tables at the end of the file
bool is_id_continue(char32_t c);  // Unicode ID_Continue

// JavaScript's IdentifierStart / IdentifierPart.
bool is_valid_name_code_point(char32_t c, bool first) {
  // '$' and '_' are accepted in any position. Other ASCII allows letters anywhere and digits only
  // after the first code point, so ":1a" has no name while ":a1" names "a1".
  if (c == '$' || c == '_') return true;
  if (c < 0x80) return is_ascii_alpha(c) || (!first && is_ascii_digit(c));
  // Above ASCII the first code point must be ID_Start. Later ones may be ID_Continue or the
  // zero-width non-joiner and joiner (U+200C, U+200D), which JavaScript identifiers also allow.
  if (first) return is_id_start(c);
  return c == 0x200C || c == 0x200D || is_id_continue(c);
}

// ---------------------------------------------------------------------------
// Tokenizer.

enum class TokenType {
  // '+' and '?' share kOtherModifier. '*' gets its own type because the parser reads it as a
  // wildcard or as a modifier depending on what precedes it. kInvalidChar appears only under the
  // lenient policy.
  kOpen,
  kClose,
  kRegexp,
  kName,
  kChar,
  kEscapedChar,
  kOtherModifier,
  kAsterisk,
  kEnd,
  kInvalidChar,
};

// index is the code point position where the token starts: the backslash of an escape, the ':' of
// a name or the '(' of a group. value holds only the meaningful text: the escaped code point, the
// name without ':', or the group body without its parentheses.
struct Token {
  TokenType type;
  std::size_t index;  // code point index into the input
  std::u32string value;
};

// Strict makes any malformed construct fail the whole run. Lenient turns it into a kInvalidChar
// token and goes on, which the constructor string parser needs because URL text can hold a ':' or
// '\' that is not pattern syntax.
enum class TokenizePolicy { kStrict, kLenient };

const Error kInvalidPatternError("invalid pattern");

// Threads: one run per instance, on the thread that made it.
class Tokenizer {
 public:
  // input_ is kept by reference, so the string passed in must outlive run(). Tokens are collected
  // in tokens_ and moved out at the end, so each instance is run once.
  Tokenizer(const std::u32string& input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  Result<std::vector<Token>> run() {
    const std::size_t size = input_.size();
    // Each branch emits exactly one token and moves index_ through add(), or through error() in
    // lenient mode. The loop never advances index_ itself.
    while (index_ < size) {
      char32_t c = input_[index_];
      std::size_t next = index_ + 1;
      if (c == '*') {
        add(TokenType::kAsterisk, next, index_);
      } else if (c == '+' || c == '?') {
        add(TokenType::kOtherModifier, next, index_);
      } else if (c == '\\') {
        // A backslash as the last code point has nothing to escape.
        if (index_ == size - 1) {
          if (!error(next, index_)) return Error("a pattern ends in a lone backslash");
          continue;
        }
        // The token's value is the code point after the backslash, and index_ moves past both. For
        // example "\*" yields an escaped "*" that the parser treats as plain text.
        add(TokenType::kEscapedChar, next + 1, next);
      } else if (c == '{') {
        add(TokenType::kOpen, next, index_);
      } else if (c == '}') {
        add(TokenType::kClose, next, index_);
      } else if (c == ':') {
        // position scans the name from the code point after ':'. Only the first one is held to the
        // stricter start rule.
        std::size_t position = next;
        while (position < size && is_valid_name_code_point(input_[position], position == next)) {
          ++position;
        }
        // No name code point follows, as in "a:/" or a trailing ':'. Under the lenient policy the
        // ':' becomes an invalid-char token, which the constructor string parser then reads as a
        // delimiter.
        if (position <= next) {
          if (!error(next, index_)) return Error("a pattern has a \":\" without a name");
          continue;
        }
        // The value is the name without ':'. For ":id/" the token is kName "id", and index_ moves
        // to the '/'.
        add(TokenType::kName, position, next);
      } else if (c == '(') {
        // regexp() adds a kRegexp token, records an invalid char, or fails under the strict
        // policy.
        auto status = regexp(next);
        if (!status) return status.error();
      } else {
        add(TokenType::kChar, next, index_);
      }
    }
    // The end token's index equals the input's code point count. The constructor string parser
    // uses it as the end offset of the last component.
    tokens_.push_back(Token{TokenType::kEnd, index_, {}});
    return std::move(tokens_);
  }

 private:
  // The token text runs from value_position up to next. For most tokens that is the whole token;
  // for an escape it is just the escaped code point.
  void add(TokenType type, std::size_t next, std::size_t value_position) {
    add(type, next, value_position, next - value_position);
  }
  // The token is stamped with the current index_ (its start) before index_ jumps to next, so add()
  // must be called once per token.
  void add(TokenType type, std::size_t next, std::size_t value_position, std::size_t length) {
    tokens_.push_back(Token{type, index_, input_.substr(value_position, length)});
    index_ = next;
  }
  // False when the policy is strict (the caller fails); otherwise records an
  // invalid-char token and goes on.
  bool error(std::size_t next, std::size_t value_position) {
    // In lenient mode the invalid-char token spans value_position to next, which is the single
    // ':', '\' or '(' that could not start a construct. Scanning resumes right after it.
    if (policy_ == TokenizePolicy::kStrict) return false;
    add(TokenType::kInvalidChar, next, value_position);
    return true;
  }

  // start is the index just after '('. depth counts open parentheses, and the scan ends when depth
  // returns to zero. On success, position is one past the closing ')'.
  Status regexp(std::size_t start) {
    const std::size_t size = input_.size();
    std::size_t depth = 1;
    std::size_t position = start;
    const char* problem = nullptr;
    while (position < size) {
      char32_t c = input_[position];
      std::size_t next = position + 1;
      // Non-ASCII is rejected anywhere in the body, and the escape branch below rejects it after a
      // backslash as well.
      if (c >= 0x80) {
        problem = "a regular expression group holds a non-ASCII character";
        break;
      }
      // A group that begins with '?', such as "(?:x)", is refused. The group's own parentheses
      // therefore always capture.
      if (position == start && c == '?') {
        problem = "a regular expression group starts with \"?\"";
        break;
      }
      // An escape skips the backslash and the escaped code point together, so an escaped ')' does
      // not close the group.
      if (c == '\\') {
        if (position == size - 1) {
          problem = "a regular expression group ends in a backslash";
          break;
        }
        if (input_[next] >= 0x80) {
          problem = "a regular expression group holds a non-ASCII character";
          break;
        }
        position = next + 1;
        continue;
      }
      // An inner ')' only lowers depth. Only the ')' that brings depth to zero ends the body.
      if (c == ')') {
        if (--depth == 0) {
          position = next;
          break;
        }
      } else if (c == '(') {
        ++depth;
        // A '(' at the very end can neither be followed by '?' nor be closed.
        if (position == size - 1) {
          problem = "a regular expression group is not closed";
          break;
        }
        // Only non-capturing constructs may nest: groups are numbered by
        // the pattern, not by the expression.
        if (input_[next] != '?') {
          problem = "a regular expression group holds a capturing group";
          break;
        }
      }
      position = next;
    }
    // The loop can also exit by running off the end of the input, which leaves depth above zero.
    if (problem == nullptr && depth != 0) problem = "a regular expression group is not closed";
    // position is one past ')', so the body length is position - start - 1, and "()" gives 0.
    if (problem == nullptr && position - start - 1 == 0) {
      problem = "a regular expression group is empty";
    }
    // Every failure goes through error(). In lenient mode that turns just the '(' into an
    // invalid-char token, and the body is then tokenized again as ordinary characters.
    if (problem != nullptr) {
      if (!error(start, index_)) return Error(problem);
      return {};
    }
    // The value excludes the closing ')'. For "(\d+)" at index 0, start is 1 and position ends at
    // 5, so the value is the three code points "\d+".
    add(TokenType::kRegexp, position, start, position - start - 1);
    return {};
  }

  const std::u32string& input_;
  TokenizePolicy policy_;
  // The code point position of the next token to scan. It only moves inside add().
  std::size_t index_ = 0;
  std::vector<Token> tokens_;
};

// ---------------------------------------------------------------------------
// Parts.

enum class PartType { kFixedText, kRegexp, kSegmentWildcard, kFullWildcard };
// kNone, then '?', '*' and '+' in that order; modifier_string maps each back to its character.
enum class Modifier { kNone, kOptional, kZeroOrMore, kOneOrMore };

// value holds the text of a kFixedText part or the expression body of a kRegexp part. It is empty
// for both wildcard types, whose expression is rebuilt from the options. name is empty only on
// fixed text. prefix and suffix are stored after the component's callback has canonicalised them.
struct Part {
  PartType type;
  std::string value;  // UTF-8
  Modifier modifier = Modifier::kNone;
  std::string name;
  std::string prefix;
  std::string suffix;
};

// delimiter is the code point a segment wildcard may not cross. prefix is the one code point that,
// written right before a name or wildcard, becomes that part's prefix instead of fixed text.
struct ComponentOptions {
  std::string delimiter;  // "" or one ASCII code point
  std::string prefix;
  bool ignore_case = false;
};

// Only pathnames have a prefix, so only they turn "/:id" into a prefixed part. Hostnames stop
// segment wildcards at '.', and all other components have no delimiter. Callers copy these and set
// ignore_case on the copy.
const ComponentOptions kDefaultOptions{"", "", false};
const ComponentOptions kHostnameOptions{".", "", false};
const ComponentOptions kPathnameOptions{"/", "/", false};

using EncodingCallback = Result<std::string> (*)(std::string_view);

std::string_view modifier_string(Modifier modifier) {
  switch (modifier) {
    case Modifier::kOptional:
      return "?";
    case Modifier::kZeroOrMore:
      return "*";
    case Modifier::kOneOrMore:
      return "+";
    case Modifier::kNone:
      break;
  }
  return "";
}

// Escapes, byte by byte, the characters that are special in JavaScript regular expressions. UTF-8
// lead and continuation bytes are all 0x80 or above, so they pass through unchanged.
std::string escape_regexp_string(std::string_view input) {
  std::string out;
  for (char c : input) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Escapes the characters the tokenizer gives meaning to, so the result tokenizes back to plain
// characters: "a:b" becomes "a\:b".
std::string escape_pattern_string(std::string_view input) {
  std::string out;
  for (char c : input) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// With a '/' delimiter this gives "[^\/]+?". With the empty default delimiter it gives "[^]+?",
// which in JavaScript syntax matches any code point. PatternParser compares expression bodies
// against this text to recognise segment wildcards.
std::string segment_wildcard_regexp(const ComponentOptions& options) {
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

// Bodies equal to this text are classed as full wildcards and stored with an empty value.
constexpr std::string_view kFullWildcardRegexp = ".*";

// Turns a component's tokens into parts. Threads: one run per instance, on
// the thread that made it.
class PatternParser {
 public:
  // options is held by reference and must outlive the parser. encode is the component's
  // canonicaliser, applied to all fixed text, prefixes and suffixes before they are stored.
  PatternParser(std::vector<Token> tokens, const ComponentOptions& options, EncodingCallback encode)
      : tokens_(std::move(tokens)),
        options_(options),
        encode_(encode),
        segment_wildcard_(segment_wildcard_regexp(options)) {}

  // Each pass consumes one construct: a name or expression (optionally after one char), a single
  // literal, or a "{...}" group. Anything else must be the end token.
  Result<std::vector<Part>> run() {
    while (index_ < tokens_.size()) {
      // Tries a char, then a name, then an expression or wildcard, all at the current position. A
      // char that ends up unused is treated as literal text further down.
      const Token* char_token = try_consume(TokenType::kChar);
      const Token* name_token = try_consume(TokenType::kName);
      const Token* regexp_token = try_consume_regexp_or_wildcard(name_token);
      if (name_token != nullptr || regexp_token != nullptr) {
        std::string prefix = char_token != nullptr ? encode_utf8(char_token->value) : "";
        // A char before a name keeps its role as prefix only if it equals the options' prefix. In
        // a pathname, "/:id" gives a part with prefix "/", while ".:id" sends "." to the pending
        // text and gives a part without a prefix.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        // Pending text must become its own part before the group's part, so parts keep their input
        // order.
        if (auto s = flush_pending(); !s) return s.error();
        const Token* modifier_token = try_consume_modifier();
        if (auto s = add_part(prefix, name_token, regexp_token, "", modifier_token); !s) {
          return s.error();
        }
        continue;
      }
      // A char that preceded nothing special, or an escaped char, is plain text and joins
      // pending_. Runs of literals thus become one fixed-text part.
      const Token* fixed_token = char_token;
      if (fixed_token == nullptr) fixed_token = try_consume(TokenType::kEscapedChar);
      if (fixed_token != nullptr) {
        pending_ += encode_utf8(fixed_token->value);
        continue;
      }
      // Group syntax is "{prefix :name(expression) suffix}modifier", and all four pieces are
      // optional. Text inside the braces becomes the part's prefix or suffix rather than fixed
      // text.
      if (try_consume(TokenType::kOpen) != nullptr) {
        std::string prefix = consume_text();
        name_token = try_consume(TokenType::kName);
        regexp_token = try_consume_regexp_or_wildcard(name_token);
        std::string suffix = consume_text();
        if (try_consume(TokenType::kClose) == nullptr) {
          return Error("a pattern has a \"{\" without its \"}\"");
        }
        const Token* modifier_token = try_consume_modifier();
        if (auto s = add_part(prefix, name_token, regexp_token, suffix, modifier_token); !s) {
          return s.error();
        }
        continue;
      }
      // Nothing above matched, so only the end token is valid here. A modifier with nothing before
      // it, as in "a?", or a stray "}" fails.
      if (auto s = flush_pending(); !s) return s.error();
      if (try_consume(TokenType::kEnd) == nullptr) {
        return Error("a pattern has an unexpected character");
      }
    }
    return std::move(parts_);
  }

 private:
  // Returns a pointer into tokens_. tokens_ never changes after construction, so the pointer stays
  // valid for the parser's life.
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  // '+' and '?' arrive as kOtherModifier and '*' as kAsterisk. Either one applies to the part just
  // read.
  const Token* try_consume_modifier() {
    const Token* token = try_consume(TokenType::kOtherModifier);
    return token != nullptr ? token : try_consume(TokenType::kAsterisk);
  }
  // A '*' after a name is left alone so that the next call reads it as that name's modifier.
  // ":id*" is a segment wildcard repeated zero or more times, while a bare "*" is a full wildcard.
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* token = try_consume(TokenType::kRegexp);
    if (name_token == nullptr && token == nullptr) token = try_consume(TokenType::kAsterisk);
    return token;
  }
  // Collects literal chars and escapes inside braces. The text is joined raw here and
  // canonicalised later in add_part.
  std::string consume_text() {
    std::string result;
    for (;;) {
      const Token* token = try_consume(TokenType::kChar);
      if (token == nullptr) token = try_consume(TokenType::kEscapedChar);
      if (token == nullptr) break;
      result += encode_utf8(token->value);
    }
    return result;
  }

  // Runs the literal text through the component's canonicaliser and fails the whole parse if it is
  // rejected. For example, a pathname "/a b" becomes "/a%20b".
  Status flush_pending() {
    if (pending_.empty()) return {};
    auto encoded = encode_(pending_);
    if (!encoded) return encoded.error();
    pending_.clear();
    parts_.push_back(Part{PartType::kFixedText, std::move(*encoded), Modifier::kNone, "", "", ""});
    return {};
  }

  // Builds one part. prefix and suffix arrive raw and are encoded here, and pending text is
  // flushed first so parts stay in input order.
  Status add_part(const std::string& prefix, const Token* name_token, const Token* regexp_token,
                  const std::string& suffix, const Token* modifier_token) {
    Modifier modifier = Modifier::kNone;
    if (modifier_token != nullptr) {
      // The modifier token's value is exactly one code point; anything that is not '?' or '*' is
      // '+'.
      const char32_t m = modifier_token->value[0];
      modifier = m == '?'   ? Modifier::kOptional
                 : m == '*' ? Modifier::kZeroOrMore
                            : Modifier::kOneOrMore;
    }
    // A plain "{abc}" has no name, expression or modifier, so its text merges into the surrounding
    // literal text.
    if (name_token == nullptr && regexp_token == nullptr && modifier == Modifier::kNone) {
      pending_ += prefix;
      return {};
    }
    if (auto s = flush_pending(); !s) return s;
    // A text-only group with a modifier, like "{abc}?", becomes an optional fixed-text part. "{}?"
    // has empty text and adds nothing.
    if (name_token == nullptr && regexp_token == nullptr) {
      if (prefix.empty()) return {};
      auto encoded = encode_(prefix);
      if (!encoded) return encoded.error();
      parts_.push_back(Part{PartType::kFixedText, std::move(*encoded), modifier, "", "", ""});
      return {};
    }
    std::string regexp_value;
    // A name alone means a segment wildcard, and '*' means a full wildcard. Otherwise the group's
    // own body is used.
    if (regexp_token == nullptr) {
      regexp_value = segment_wildcard_;
    } else if (regexp_token->type == TokenType::kAsterisk) {
      regexp_value = kFullWildcardRegexp;
    } else {
      regexp_value = encode_utf8(regexp_token->value);
    }
    PartType type = PartType::kRegexp;
    // An explicit body that equals a wildcard's text is classed as that wildcard. In a pathname,
    // ":id([^\/]+?)" and ":id" therefore give the same part.
    if (regexp_value == segment_wildcard_) {
      type = PartType::kSegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexp) {
      type = PartType::kFullWildcard;
      regexp_value.clear();
    }
    std::string name;
    // Unnamed groups are numbered 0, 1, ... in order of appearance. Tokenized names never begin
    // with an ASCII digit, so these numbers cannot clash with them, and generate_pattern_string
    // uses a leading digit to tell the two apart.
    if (name_token != nullptr) {
      name = encode_utf8(name_token->value);
    } else {
      name = std::to_string(next_numeric_name_++);
    }
    // Fixed-text parts carry an empty name and every group has a non-empty one, so only real group
    // names can collide.
    for (const Part& part : parts_) {
      if (part.name == name) return Error("a pattern uses the group name \"" + name + "\" twice");
    }
    auto encoded_prefix = encode_(prefix);
    if (!encoded_prefix) return encoded_prefix.error();
    auto encoded_suffix = encode_(suffix);
    if (!encoded_suffix) return encoded_suffix.error();
    parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                          std::move(*encoded_prefix), std::move(*encoded_suffix)});
    return {};
  }

  std::vector<Token> tokens_;
  const ComponentOptions& options_;
  EncodingCallback encode_;
  std::string segment_wildcard_;
  std::vector<Part> parts_;
  // Literal text that has been read but not yet turned into a part. It is flushed before each
  // group part and at the end token.
  std::string pending_;
  std::size_t index_ = 0;
  // Counter for unnamed groups. It is incremented only when a group gets no name.
  std::size_t next_numeric_name_ = 0;
};

Result<std::vector<Part>> parse_pattern_string(std::string_view input,
                                               const ComponentOptions& options,
                                               EncodingCallback encode) {
  // Tokens index code points, so the UTF-8 input is decoded first, and the parts are re-encoded to
  // UTF-8. The strict policy makes any malformed construct an error rather than literal text.
  const std::u32string code_points = decode_utf8(input);
  auto tokens = Tokenizer(code_points, TokenizePolicy::kStrict).run();
  if (!tokens) return tokens.error();
  return PatternParser(std::move(*tokens), options, encode).run();
}

// The JavaScript regular expression the standard derives from the parts.
std::string generate_regexp(const std::vector<Part>& parts, const ComponentOptions& options) {
  // Builds an anchored expression with one capture per non-fixed part, in part order, so capture n
  // belongs to the n-th group name. For example, pathname "/:id" becomes "^(?:\/([^\/]+?))$".
  std::string result = "^";
  for (const Part& part : parts) {
    const std::string_view modifier = modifier_string(part.modifier);
    if (part.type == PartType::kFixedText) {
      // Fixed text with a modifier is wrapped in a non-capturing group so the modifier covers the
      // whole text: optional "abc" becomes "(?:abc)?".
      if (part.modifier == Modifier::kNone) {
        result += escape_regexp_string(part.value);
      } else {
        result.append("(?:").append(escape_regexp_string(part.value)).append(")").append(modifier);
      }
      continue;
    }
    std::string value = part.value;
    // Wildcards were stored with empty values, so their bodies are rebuilt from the options here.
    if (part.type == PartType::kSegmentWildcard) {
      value = segment_wildcard_regexp(options);
    } else if (part.type == PartType::kFullWildcard) {
      value = kFullWildcardRegexp;
    }
    // No modifier and '?' match at most once. '*' and '+' repeat, and need the longer forms below,
    // which capture all repetitions in one group.
    const bool single = part.modifier == Modifier::kNone || part.modifier == Modifier::kOptional;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (single) {
        result.append("(").append(value).append(")").append(modifier);
      } else {
        // A repeated part without prefix or suffix: a pathname "{:id}+" gives "((?:[^\/]+?)+)".
        result.append("((?:").append(value).append(")").append(modifier).append(")");
      }
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    // A single match with prefix or suffix: both sit inside the non-capturing group, so an
    // optional "/:id?" also drops its '/'.
    if (single) {
      result.append("(?:").append(prefix).append("(").append(value).append(")");
      result.append(suffix).append(")").append(modifier);
      continue;
    }
    // A repeated match with prefix or suffix: the first value, then any number of
    // suffix-prefix-value runs, all in one capture, followed by the final suffix. "/:id+" gives
    // "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))", and '*' adds a trailing '?' that makes the whole
    // group optional.
    result.append("(?:").append(prefix).append("((?:").append(value).append(")(?:");
    result.append(suffix).append(prefix).append("(?:").append(value).append("))*)");
    result.append(suffix).append(")");
    if (part.modifier == Modifier::kZeroOrMore) result += "?";
  }
  result += "$";
  return result;
}

char32_t first_code_point(std::string_view text) {
  // Decodes at most the first four bytes, the longest UTF-8 sequence. An empty input yields 0,
  // which is never a name code point.
  const std::u32string decoded = decode_utf8(text.substr(0, std::min<std::size_t>(text.size(), 4)));
  return decoded.empty() ? 0 : decoded[0];
}

std::string generate_pattern_string(const std::vector<Part>& parts,
                                    const ComponentOptions& options) {
  // Renders parts back into pattern syntax that parses to the same parts, for the pattern getters.
  // Braces, backslashes and explicit expressions are added only where the short form would be read
  // differently.
  std::string result;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
    const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    if (part.type == PartType::kFixedText) {
      if (part.modifier == Modifier::kNone) {
        result += escape_pattern_string(part.value);
      } else {
        result.append("{").append(escape_pattern_string(part.value)).append("}");
        result += modifier_string(part.modifier);
      }
      continue;
    }
    // Every group part has a non-empty name, and only generated names start with a digit, so this
    // tells named groups from unnamed ones.
    const bool custom_name = !is_ascii_digit(static_cast<unsigned char>(part.name[0]));
    // A suffix, or a prefix other than the options' own, can only be written inside braces.
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A bare named segment wildcard would swallow what follows it. ":id" followed by fixed "x"
    // would read back as ":idx", and ":id" followed by an unnamed "(\d+)" would read back as one
    // part with that expression, so both need braces.
    if (!needs_grouping && custom_name && part.type == PartType::kSegmentWildcard &&
        part.modifier == Modifier::kNone && next != nullptr && next->prefix.empty() &&
        next->suffix.empty()) {
      if (next->type == PartType::kFixedText) {
        needs_grouping =
            !next->value.empty() && is_valid_name_code_point(first_code_point(next->value), false);
      } else {
        needs_grouping = is_ascii_digit(static_cast<unsigned char>(next->name[0]));
      }
    }
    // A part with no prefix, written bare after fixed text that ends in the prefix code point,
    // would take that code point as its prefix. Fixed "/" followed by ":id" is therefore written
    // "/{:id}".
    if (!needs_grouping && part.prefix.empty() && previous != nullptr &&
        previous->type == PartType::kFixedText && !previous->value.empty() &&
        !options.prefix.empty() && previous->value.back() == options.prefix[0]) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result.append(":").append(part.name);
    // An explicit expression is kept as written. An unnamed segment wildcard has no ":name" to
    // stand for it, so its expression is spelled out.
    if (part.type == PartType::kRegexp) {
      result.append("(").append(part.value).append(")");
    } else if (part.type == PartType::kSegmentWildcard && !custom_name) {
      result.append("(").append(segment_wildcard_regexp(options)).append(")");
    } else if (part.type == PartType::kFullWildcard) {
      // A bare "*" reads back as a wildcard only where it cannot be taken for a modifier: at the
      // start, after fixed text or a modified part, inside braces, or after a prefix. Otherwise,
      // and whenever the wildcard is named, "(.*)" is written.
      if (!custom_name &&
          (previous == nullptr || previous->type == PartType::kFixedText ||
           previous->modifier != Modifier::kNone || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result.append("(").append(kFullWildcardRegexp).append(")");
      }
    }
    // A suffix that starts with a name code point would extend the name when read back, so a
    // backslash sets it off: name "id" with suffix "x" becomes "{:id\x}".
    if (part.type == PartType::kSegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false)) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_string(part.modifier);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Canonicalisation of component values through the URL parser.

const Url* dummy_url() {
  // Parsed once; a special URL, so that hosts and paths take the special
  // rules when no protocol says otherwise.
  static const std::optional<Url> url = []() -> std::optional<Url> {
    // A function-local static is initialised once even with concurrent callers. If the URL parser
    // rejects this URL, every caller gets nullptr, and each canonicaliser that needs the dummy URL
    // fails.
    auto parsed = parse_url("https://dummy.invalid/");
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }();
  return url ? &*url : nullptr;
}

// Returns a copy, so each canonicaliser can change its own record without touching the shared one.
Result<Url> make_dummy_url() {
  const Url* url = dummy_url();
  if (url == nullptr) return Error("the URL parser rejects its own dummy URL");
  return *url;
}

Result<std::string> canonicalize_protocol(std::string_view value) {
  // The scheme is checked and lowercased by parsing a whole URL, so "HTTPS" gives "https". Empty
  // input stays empty without parsing. Anything parse_url rejects, such as a value starting with a
  // digit, is reported as an invalid protocol.
  if (value.empty()) return std::string();
  std::string input(value);
  input += "://dummy.test";
  auto url = parse_url(input);
  if (!url) return Error("invalid protocol \"" + std::string(value) + "\"");
  return std::move(url->scheme);
}

Result<std::string> canonicalize_username(std::string_view value) {
  // Username and password go through the setters rather than the parser, so only their
  // percent-encoding applies. The setters return nothing, so these have no failure path besides
  // the dummy URL.
  if (value.empty()) return std::string();
  auto url = make_dummy_url();
  if (!url) return url.error();
  set_url_username(*url, value);
  return std::move(url->username);
}

Result<std::string> canonicalize_password(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = make_dummy_url();
  if (!url) return url.error();
  set_url_password(*url, value);
  return std::move(url->password);
}

Result<std::string> canonicalize_hostname(std::string_view value) {
  // Runs the hostname setter's parse with a state override on the special dummy URL, so the
  // special host rules apply. A value that does not parse as a host is an error.
  if (value.empty()) return std::string();
  auto url = make_dummy_url();
  if (!url) return url.error();
  if (!parse_url_with_override(value, *url, UrlParserState::kHostname)) {
    return Error("invalid hostname \"" + std::string(value) + "\"");
  }
  return url->host.value_or("");
}

// Bracketed IPv6 patterns are not parsed. Each byte must be a hex digit, '[', ']' or ':', and
// ASCII uppercase is folded, so "[::AB]" becomes "[::ab]".
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  for (char c : value) {
    if (!is_ascii_hex_digit(static_cast<unsigned char>(c)) && c != '[' && c != ']' && c != ':') {
      return Error("invalid IPv6 hostname \"" + std::string(value) + "\"");
    }
    result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  }
  return result;
}

Result<std::string> canonicalize_port_for(std::string_view value,
                                          const std::optional<std::string>& protocol) {
  // The scheme is set first because the port state compares the value against that scheme's
  // default port, which then comes back as no port and so as "". For example, "443" under https
  // gives "". Without a protocol, the dummy URL's https scheme is kept.
  if (value.empty()) return std::string();
  auto url = make_dummy_url();
  if (!url) return url.error();
  if (protocol) url->scheme = *protocol;
  if (!parse_url_with_override(value, *url, UrlParserState::kPort)) {
    return Error("invalid port \"" + std::string(value) + "\"");
  }
  return url->port ? std::to_string(*url->port) : std::string();
}

Result<std::string> canonicalize_port(std::string_view value) {
  // Used as the port component's callback, where no protocol is known, so https defaults apply.
  return canonicalize_port_for(value, std::nullopt);
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  // Input without a leading '/' gets "/-" in front so the path parser sees a complete path, and
  // those two characters are cut from the result. For example, "a b" is parsed as "/-a b", read
  // back as "/-a%20b" and returned as "a%20b".
  const bool leading_slash = value[0] == '/';
  std::string input = leading_slash ? "" : "/-";
  input += value;
  auto url = make_dummy_url();
  if (!url) return url.error();
  url->path.clear();
  if (!parse_url_with_override(input, *url, UrlParserState::kPathStart)) {
    return Error("invalid pathname \"" + std::string(value) + "\"");
  }
  std::string result = url->pathname();
  if (!leading_slash) result.erase(0, std::min<std::size_t>(2, result.size()));
  return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  // A blank record marked opaque is used instead of the dummy URL, whose path is hierarchical, so
  // the opaque-path state encodes the value alone.
  Url url;
  url.has_opaque_path = true;
  if (!parse_url_with_override(value, url, UrlParserState::kOpaquePath)) {
    return Error("invalid pathname \"" + std::string(value) + "\"");
  }
  return url.opaque_path;
}

Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = make_dummy_url();
  if (!url) return url.error();
  // query is set to "" before the override, as the search setter does, and the query state adds
  // its encoded output to it.
  url->query = "";
  if (!parse_url_with_override(value, *url, UrlParserState::kQuery)) {
    return Error("invalid search \"" + std::string(value) + "\"");
  }
  return url->query.value_or("");
}

Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = make_dummy_url();
  if (!url) return url.error();
  // As with search, the fragment starts as "" and the fragment state fills it with the encoded
  // value.
  url->fragment = "";
  if (!parse_url_with_override(value, *url, UrlParserState::kFragment)) {
    return Error("invalid hash \"" + std::string(value) + "\"");
  }
  return url->fragment.value_or("");
}

// The six special schemes. A protocol pattern that can match any one of them gets hierarchical
// pathname rules.
constexpr std::array<std::string_view, 6> kSpecialSchemes{"ftp",   "file", "http",
                                                          "https", "ws",   "wss"};

// Recognises the common shapes that need no regular expression: fixed text
// ("/app"), and "*" with fixed text around it ("/app/*", "*.example.com").
bool compile_simple(const std::vector<Part>& parts, Component& component) {
  // Only fixed text without a modifier counts as a literal piece; optional text needs the regular
  // expression.
  const auto fixed = [](const Part& part) {
    return part.type == PartType::kFixedText && part.modifier == Modifier::kNone;
  };
  // No parts (an empty pattern) or one literal gives an exact match against head. head stays empty
  // for the empty pattern.
  if (parts.empty() || (parts.size() == 1 && fixed(parts[0]))) {
    component.kind = Component::Kind::kExact;
    if (!parts.empty()) component.head = parts[0].value;
    return true;
  }
  // Otherwise only the shape [literal] full-wildcard [literal] is accepted. wildcard is the
  // wildcard's index, 1 when a literal comes first.
  std::size_t wildcard = 0;
  if (parts.size() > 3) return false;
  if (fixed(parts[0]) && parts.size() > 1) wildcard = 1;
  const Part& star = parts[wildcard];
  // The wildcard may be named but must have no modifier. Segment wildcards and explicit
  // expressions need the regular expression.
  if (star.type != PartType::kFullWildcard || star.modifier != Modifier::kNone) return false;
  if (wildcard + 1 < parts.size() && !fixed(parts[wildcard + 1])) return false;
  if (wildcard + 2 < parts.size()) return false;
  component.kind = Component::Kind::kWildcard;
  component.head = (wildcard == 1 ? parts[0].value : "") + star.prefix;
  component.tail = star.suffix + (wildcard + 1 < parts.size() ? parts[wildcard + 1].value : "");
  return true;
}

Result<Component> compile_component(std::string_view input, EncodingCallback encode,
                                    const ComponentOptions& options) {
  // Every component keeps its pattern string, group names and flags, whether or not an expression
  // is compiled. Simple shapes return before any translation.
  auto parts = parse_pattern_string(input, options, encode);
  if (!parts) return parts.error();
  Component component;
  // The getters return this regenerated string. "/:id" reads back as written, while a redundant
  // form such as ":id([^\/]+?)" reads back as ":id".
  component.pattern_string = generate_pattern_string(*parts, options);
  component.ignore_case = options.ignore_case;
  for (const Part& part : *parts) {
    if (part.type != PartType::kFixedText) {
      // One entry per non-fixed part, in the same order as the captures that generate_regexp
      // emits.
      component.group_names.push_back(part.name);
      // True only for a '?' part with neither prefix nor suffix.
      component.empty_is_unmatched.push_back(part.modifier == Modifier::kOptional &&
                                             part.prefix.empty() && part.suffix.empty());
    }
    if (part.type == PartType::kRegexp) component.has_regexp_groups = true;
  }
  if (compile_simple(*parts, component)) return component;
  // The JavaScript-style expression is translated, as decoded code points, into one std::regex can
  // compile. ignore_case is passed on as well.
  auto translated =
      translate_regexp(decode_utf8(generate_regexp(*parts, options)), options.ignore_case);
  if (!translated) return translated.error().wrap("invalid regular expression");
  auto flags = std::regex::ECMAScript | std::regex::optimize;
  if (options.ignore_case) flags |= std::regex::icase;
  // __polynomial is a libstdc++ extension that selects its non-backtracking executor, which cannot
  // run backreferences. Expressions with backreferences keep the backtracking executor and set
  // max_input to 1000 on the component instead.
  if (translated->has_backreference) {
    component.max_input = 1000;
  } else {
    flags |= std::regex_constants::__polynomial;
  }
  try {
    // imbue comes before assign because imbue discards any compiled expression. The classic locale
    // keeps character classes and case folding independent of the global locale.
    component.regex.imbue(std::locale::classic());
    component.regex.assign(translated->text, flags);
  } catch (const std::regex_error& e) {
    // Compile errors and allocation failures while compiling become ordinary errors rather than
    // exceptions.
    return Error("invalid regular expression: " + std::string(e.what()));
  } catch (const std::bad_alloc&) {
    return Error("invalid regular expression: too large");
  }
  return component;
}

bool matches_special_scheme(const Component& component) {
  // Asks the compiled protocol component whether it matches each special scheme, so "*" counts as
  // special along with any pattern that can match one of the six.
  return std::any_of(kSpecialSchemes.begin(), kSpecialSchemes.end(),
                     [&](std::string_view scheme) { return component.match(scheme, nullptr); });
}

// ---------------------------------------------------------------------------
// The constructor string parser ("https://*.example.com/:path").

// Threads: one run per instance, on the thread that made it.
class ConstructorStringParser {
 public:
  // Decodes once. Tokens index this code point copy, and component_string slices it.
  explicit ConstructorStringParser(std::string_view input) : input_(decode_utf8(input)) {}

  Result<UrlPatternInit> run() {
    // The lenient tokenizer keeps going on text that is not valid pattern syntax, such as the ':'
    // before a port. The loop then walks the tokens with a state machine over URL parts, and each
    // state change stores the text since component_start_ into the matching field.
    auto tokens = Tokenizer(input_, TokenizePolicy::kLenient).run();
    if (!tokens) return tokens.error();
    tokens_ = std::move(*tokens);
    while (index_ < tokens_.size()) {
      // A step that does not change state moves one token on. rewind() and change_state() set
      // increment_ to 0 because they have already placed index_.
      increment_ = 1;
      if (tokens_[index_].type == TokenType::kEnd) {
        // Reaching the end without a literal ':' means there is no protocol. The input is
        // rescanned from the start as hash, search or pathname, chosen by its first token, so
        // "/a?b" becomes a relative pattern with pathname "/a" and search "b".
        if (state_ == State::kInit) {
          rewind();
          if (is_hash_prefix()) {
            change_state(State::kHash, 1);
          } else if (is_search_prefix()) {
            change_state(State::kSearch, 1);
          } else {
            change_state(State::kPathname, 0);
          }
          index_ += increment_;
          continue;
        }
        if (state_ == State::kAuthority) {
          rewind();
          state_ = State::kHostname;
          index_ += increment_;
          continue;
        }
        // Stores the last component; kDone itself stores nothing and applies no defaults.
        change_state(State::kDone, 0);
        break;
      }
      // Inside "{...}" nothing is a delimiter. Only the closing '}' reaches step(), where it is
      // not a literal and so changes nothing.
      if (tokens_[index_].type == TokenType::kOpen) {
        ++group_depth_;
        index_ += increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (tokens_[index_].type == TokenType::kClose) {
          --group_depth_;
        } else {
          index_ += increment_;
          continue;
        }
      }
      if (auto s = step(); !s) return s.error();
      index_ += increment_;
    }
    if (result_.hostname && !result_.port) result_.port = "";
    return std::move(result_);
  }

 private:
  enum class State {
    kInit,
    kProtocol,
    kAuthority,
    kUsername,
    kPassword,
    kHostname,
    kPort,
    kPathname,
    kSearch,
    kHash,
    kDone,
  };

  // Most states wait for their closing delimiter and then call change_state. skip counts the
  // delimiter tokens that belong to neither component.
  Status step() {
    switch (state_) {
      case State::kInit:
        // The first literal ':' marks the text so far as a protocol. rewind() rescans it in
        // kProtocol, which stops at the same ':'.
        if (is_char(index_, ':')) {
          rewind();
          state_ = State::kProtocol;
        }
        break;
      case State::kProtocol:
        if (is_char(index_, ':')) {
          // The protocol text is compiled here because whether it can match a special scheme
          // decides both the next state and the default pathname.
          auto compiled =
              compile_component(component_string(), canonicalize_protocol, kDefaultOptions);
          if (!compiled) return compiled.error();
          special_scheme_ = matches_special_scheme(*compiled);
          State next = State::kPathname;
          std::size_t skip = 1;
          // After "://" the three delimiter tokens are skipped and the authority follows. A
          // special scheme without "//" still goes to the authority. Other schemes go to the
          // pathname with only the ':' skipped.
          if (is_char(index_ + 1, '/') && is_char(index_ + 2, '/')) {
            next = State::kAuthority;
            skip = 3;
          } else if (special_scheme_) {
            next = State::kAuthority;
          }
          change_state(next, skip);
        }
        break;
      case State::kAuthority:
        // kAuthority only looks ahead. An '@' first means user info, so the text is re-read as a
        // username. A '/', a search prefix or a '#' first means there is none, so the text is
        // re-read as a hostname.
        if (is_char(index_, '@')) {
          rewind();
          state_ = State::kUsername;
        } else if (is_char(index_, '/') || is_search_prefix() || is_char(index_, '#')) {
          rewind();
          state_ = State::kHostname;
        }
        break;
      case State::kUsername:
        // In user info, the first ':' ends the username and the '@' ends the user info; both
        // delimiters are skipped.
        if (is_char(index_, ':')) {
          change_state(State::kPassword, 1);
        } else if (is_char(index_, '@')) {
          change_state(State::kHostname, 1);
        }
        break;
      case State::kPassword:
        if (is_char(index_, '@')) change_state(State::kHostname, 1);
        break;
      case State::kHostname:
        // The brackets of an IPv6 literal are counted so its colons are not taken for the port
        // separator: "[::1]:8080" gives hostname "[::1]" and port "8080".
        if (is_char(index_, '[')) {
          ++ipv6_depth_;
        } else if (is_char(index_, ']')) {
          if (ipv6_depth_ > 0) --ipv6_depth_;
        } else if (is_char(index_, ':') && ipv6_depth_ == 0) {
          change_state(State::kPort, 1);
        } else if (is_char(index_, '/')) {
          // A '/' starts the pathname and belongs to it, so its skip is 0; '?' and '#' are
          // skipped.
          change_state(State::kPathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::kSearch, 1);
        } else if (is_char(index_, '#')) {
          change_state(State::kHash, 1);
        }
        break;
      case State::kPort:
        if (is_char(index_, '/')) {
          change_state(State::kPathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::kSearch, 1);
        } else if (is_char(index_, '#')) {
          change_state(State::kHash, 1);
        }
        break;
      case State::kPathname:
        if (is_search_prefix()) {
          change_state(State::kSearch, 1);
        } else if (is_char(index_, '#')) {
          change_state(State::kHash, 1);
        }
        break;
      case State::kSearch:
        if (is_char(index_, '#')) change_state(State::kHash, 1);
        break;
      case State::kHash:
      case State::kDone:
        break;
    }
    return {};
  }

  const Token& safe_token(std::size_t index) const {
    // Indices past the end read the end token, so look-ahead such as index_ + 2 near the end stays
    // in range.
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }

  // A character that is not a pattern syntax character here.
  bool is_char(std::size_t index, char32_t value) const {
    // Only literal tokens count. A '?' modifier, a '*', or a ':' that opens a name token never
    // acts as a delimiter here, while an escaped "\:" does.
    const Token& token = safe_token(index);
    if (token.value.size() != 1 || token.value[0] != value) return false;
    return token.type == TokenType::kChar || token.type == TokenType::kEscapedChar ||
           token.type == TokenType::kInvalidChar;
  }

  bool is_search_prefix() const {
    // A '?' that is a literal char always starts the search. A '?' tokenized as a modifier starts
    // it only at the very beginning or after a plain token; after a name, expression, '}' or '*'
    // it is that token's modifier. So "/a?b" has search "b", while "/:id?" is an optional name.
    if (is_char(index_, '?')) return true;
    const Token& token = tokens_[index_];
    if (token.value.size() != 1 || token.value[0] != '?') return false;
    if (index_ == 0) return true;
    // After a name, group or wildcard a "?" is their modifier.
    const TokenType previous = safe_token(index_ - 1).type;
    return previous != TokenType::kName && previous != TokenType::kRegexp &&
           previous != TokenType::kClose && previous != TokenType::kAsterisk;
  }

  bool is_hash_prefix() const { return is_char(index_, '#'); }

  void rewind() {
    // Returns to the current component's first token to re-read it under the new state. increment_
    // = 0 stops run() from skipping that token.
    index_ = component_start_;
    increment_ = 0;
  }

  std::string component_string() const {
    // Slices the input between the code point indices of the component's first token and the
    // current one. Delimiters are excluded, and the raw pattern text, escapes included, is kept.
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = tokens_[index_].index;
    return encode_utf8(std::u32string_view(input_).substr(start, end - start));
  }

  // kInit, kAuthority and kDone have no field, so leaving them stores nothing.
  std::optional<std::string>* field(State state) {
    switch (state) {
      case State::kProtocol:
        return &result_.protocol;
      case State::kUsername:
        return &result_.username;
      case State::kPassword:
        return &result_.password;
      case State::kHostname:
        return &result_.hostname;
      case State::kPort:
        return &result_.port;
      case State::kPathname:
        return &result_.pathname;
      case State::kSearch:
        return &result_.search;
      case State::kHash:
        return &result_.hash;
      default:
        return nullptr;
    }
  }

  void change_state(State next, std::size_t skip) {
    // Stores the finished component, fills in defaults for parts the input jumped over, then
    // starts the next component after skip delimiter tokens.
    if (auto* target = field(state_); target != nullptr) *target = component_string();
    // No defaults are set when leaving kInit, where the pattern is relative and the base URL can
    // supply them, or when finishing.
    if (state_ != State::kInit && next != State::kDone) {
      const bool before_host = state_ == State::kProtocol || state_ == State::kAuthority ||
                               state_ == State::kUsername || state_ == State::kPassword;
      const bool before_path = before_host || state_ == State::kHostname || state_ == State::kPort;
      // Jumping from before the host straight to a later part sets hostname to "", so it does not
      // become "*" later.
      if (before_host &&
          (next == State::kPort || next == State::kPathname || next == State::kSearch ||
           next == State::kHash) &&
          !result_.hostname) {
        result_.hostname = "";
      }
      if (before_path && (next == State::kSearch || next == State::kHash) && !result_.pathname) {
        result_.pathname = special_scheme_ ? "/" : "";
      }
      if ((before_path || state_ == State::kPathname) && next == State::kHash && !result_.search) {
        result_.search = "";
      }
    }
    state_ = next;
    // index_ moves here, past the skipped delimiters, so component_start_ points at the new
    // component's first token.
    index_ += skip;
    component_start_ = index_;
    increment_ = 0;
  }

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t index_ = 0;
  // 1 for a normal step; 0 after rewind() or change_state(), which position index_ themselves.
  std::size_t increment_ = 1;
  // Count of open '{'. Tokens inside braces are not delimiters.
  std::size_t group_depth_ = 0;
  // Count of open '[' in the hostname, so IPv6 colons are not taken as the port separator.
  std::size_t ipv6_depth_ = 0;
  // Set once the protocol is compiled. It decides the authority state and the default pathname.
  bool special_scheme_ = false;
  State state_ = State::kInit;
};

// ---------------------------------------------------------------------------
// URLPatternInit processing.

std::string process_base_url_string(const std::string& input, InitType type) {
  // For patterns, base URL text is escaped so characters such as '*' or ':' in it stay literal.
  // URL inputs are used as they are.
  return type == InitType::kPattern ? escape_pattern_string(input) : input;
}

// A pathname is absolute if it starts with '/'. In pattern text, an escaped "\/" or a group "{/"
// also counts.
bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::kUrl) return false;
  if (input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

}  // namespace

namespace url_pattern_internal {

Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    const UrlPatternInit& defaults) {
  // Fills the result from defaults, then the base URL, then the init's own fields, in that order
  // so explicit fields win. For kPattern the values are kept raw; for other types each is
  // canonicalised.
  UrlPatternInit result = defaults;
  std::optional<Url> base;
  if (init.base_url) {
    auto parsed = parse_url(*init.base_url);
    if (!parsed) return parsed.error().wrap("invalid base URL");
    base = std::move(*parsed);
    const Url& b = *base;
    if (!init.protocol) result.protocol = process_base_url_string(b.scheme, type);
    const bool has_host_part = init.protocol || init.hostname || init.port;
    // Username and password are inherited only for non-pattern types.
    if (type != InitType::kPattern && !has_host_part && !init.username) {
      result.username = process_base_url_string(b.username, type);
    }
    if (type != InitType::kPattern && !has_host_part && !init.username && !init.password) {
      result.password = process_base_url_string(b.password, type);
    }
    if (!init.protocol && !init.hostname) {
      result.hostname = process_base_url_string(b.host.value_or(""), type);
    }
    // A base without a port gives "".
    if (!has_host_part) result.port = b.port ? std::to_string(*b.port) : "";
    if (!has_host_part && !init.pathname) {
      result.pathname = process_base_url_string(b.pathname(), type);
    }
    if (!has_host_part && !init.pathname && !init.search) {
      result.search = process_base_url_string(b.query.value_or(""), type);
    }
    if (!has_host_part && !init.pathname && !init.search && !init.hash) {
      result.hash = process_base_url_string(b.fragment.value_or(""), type);
    }
  }
  const bool canonicalize = type != InitType::kPattern;
  if (init.protocol) {
    std::string value = *init.protocol;
    // A trailing ':' is dropped, so "https:" and "https" are the same.
    if (!value.empty() && value.back() == ':') value.pop_back();
    if (canonicalize) {
      auto canonical = canonicalize_protocol(value);
      if (!canonical) return canonical.error();
      value = std::move(*canonical);
    }
    result.protocol = std::move(value);
  }
  // Copies a present field, canonicalising it first unless this is a pattern. An absent field
  // leaves the inherited or default value in place.
  auto apply = [&](const std::optional<std::string>& in, std::optional<std::string>& out,
                   EncodingCallback callback) -> Status {
    if (!in) return {};
    if (!canonicalize) {
      out = *in;
      return {};
    }
    auto canonical = callback(*in);
    if (!canonical) return canonical.error();
    out = std::move(*canonical);
    return {};
  };
  if (auto s = apply(init.username, result.username, canonicalize_username); !s) return s.error();
  if (auto s = apply(init.password, result.password, canonicalize_password); !s) return s.error();
  if (auto s = apply(init.hostname, result.hostname, canonicalize_hostname); !s) return s.error();
  if (init.port) {
    if (canonicalize) {
      // The protocol resolved so far, from the init or the base, decides which default port is
      // dropped.
      auto canonical = canonicalize_port_for(*init.port, result.protocol);
      if (!canonical) return canonical.error();
      result.port = std::move(*canonical);
    } else {
      result.port = *init.port;
    }
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    // A relative pathname is resolved against the base path up to its last '/', so base "/a/b"
    // with "c" gives "/a/c". Opaque base paths are not combined.
    if (base && !base->has_opaque_path && !is_absolute_pathname(pathname, type)) {
      const std::string base_path = process_base_url_string(base->pathname(), type);
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    if (canonicalize) {
      const std::string protocol = result.protocol.value_or("");
      // No protocol, or a special one, means hierarchical path rules; any other scheme gets
      // opaque-path encoding.
      auto canonical = protocol.empty() || is_special_scheme(protocol)
                           ? canonicalize_pathname(pathname)
                           : canonicalize_opaque_pathname(pathname);
      if (!canonical) return canonical.error();
      pathname = std::move(*canonical);
    }
    result.pathname = std::move(pathname);
  }
  if (init.search) {
    std::string value = *init.search;
    // The leading '?' of a search, like the '#' of a hash below, is optional and is stripped.
    if (!value.empty() && value[0] == '?') value.erase(0, 1);
    if (canonicalize) {
      auto canonical = canonicalize_search(value);
      if (!canonical) return canonical.error();
      value = std::move(*canonical);
    }
    result.search = std::move(value);
  }
  if (init.hash) {
    std::string value = *init.hash;
    if (!value.empty() && value[0] == '#') value.erase(0, 1);
    if (canonicalize) {
      auto canonical = canonicalize_hash(value);
      if (!canonical) return canonical.error();
      value = std::move(*canonical);
    }
    result.hash = std::move(value);
  }
  // The base URL has been applied above, so the result never carries one, even when the defaults
  // did.
  result.base_url.reset();
  return result;
}

}  // namespace url_pattern_internal

namespace {

bool is_ipv6_hostname_pattern(std::string_view input) {
  if (input.size() < 2) return false;
  // True for a leading '[', or an escaped or braced '['. Such hostname patterns get the IPv6
  // canonicaliser, which keeps brackets and colons.
  return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

Result<UrlPattern::Component> compile_at(std::size_t index, const std::string& value,
                                         EncodingCallback encode, const ComponentOptions& options) {
  // Names in component index order, used only to label a component's compile error with the
  // component it came from.
  static constexpr std::array<std::string_view, kComponentCount> kNames{
      "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};
  auto component = compile_component(value, encode, options);
  if (!component) return component.error().wrap(kNames[index]);
  return component;
}

}  // namespace

// ---------------------------------------------------------------------------
// UrlPattern.

Result<UrlPattern> UrlPattern::create(std::string_view input,
                                      std::optional<std::string_view> base_url,
                                      UrlPatternOptions options) {
  // Splits the string into init fields. A string with no protocol is relative and is rejected
  // unless a base URL is given, which then fills the missing parts.
  auto init = ConstructorStringParser(input).run();
  if (!init) return init.error().wrap("invalid URL pattern");
  if (!base_url && !init->protocol) {
    return Error("invalid URL pattern: a relative pattern needs a base URL");
  }
  if (base_url) init->base_url = std::string(*base_url);
  return create(*init, options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
  try {
    // Init values are kept raw as kPattern, with empty defaults. Each component's literal text is
    // canonicalised later, part by part, by the callbacks given to compile_at.
    auto processed = process_init(init, InitType::kPattern, UrlPatternInit{});
    if (!processed) return processed.error().wrap("invalid URL pattern");
    ComponentValues values;
    std::optional<std::string>* fields[] = {
        &processed->protocol, &processed->username, &processed->password, &processed->hostname,
        &processed->port,     &processed->pathname, &processed->search,   &processed->hash};
    // Components the init leaves unset match anything.
    for (std::size_t i = 0; i < kComponentCount; ++i) values[i] = fields[i]->value_or("*");
    // An explicit default port for a plain special scheme is dropped, so protocol "https" with
    // port "443" gives port "". Only a protocol value that is exactly a scheme name qualifies.
    if (is_special_scheme(values[kProtocol])) {
      const auto port = default_port(values[kProtocol]);
      if (port && values[kPort] == std::to_string(*port)) values[kPort].clear();
    }
    // ignore_case reaches only pathname, search and hash. Protocol, username, password, hostname
    // and port always compile with the fixed defaults.
    ComponentOptions case_options = kDefaultOptions;
    case_options.ignore_case = options.ignore_case;
    ComponentOptions path_options = kPathnameOptions;
    path_options.ignore_case = options.ignore_case;

    // Components are appended in index order, protocol first, so (*components)[k] lines up with
    // the indices that the getters and the pathname choice read. The adds below must keep that
    // order.
    auto components = std::make_shared<std::vector<Component>>();
    auto add = [&](std::size_t index, EncodingCallback encode,
                   const ComponentOptions& component_options) -> Status {
      auto compiled = compile_at(index, values[index], encode, component_options);
      if (!compiled) return compiled.error();
      components->push_back(std::move(*compiled));
      return {};
    };
    Status status = add(kProtocol, canonicalize_protocol, kDefaultOptions);
    if (status) status = add(kUsername, canonicalize_username, kDefaultOptions);
    if (status) status = add(kPassword, canonicalize_password, kDefaultOptions);
    if (status) {
      // Hostnames use '.' as the segment delimiter, and bracketed ones take the IPv6
      // canonicaliser.
      status = add(kHostname,
                   is_ipv6_hostname_pattern(values[kHostname]) ? canonicalize_ipv6_hostname
                                                               : canonicalize_hostname,
                   kHostnameOptions);
    }
    if (status) status = add(kPort, canonicalize_port, kDefaultOptions);
    if (status) {
      // The protocol is compiled first because whether it can match a special scheme decides the
      // pathname's rules. Those are either the '/' delimiter and prefix with hierarchical
      // canonicalisation, or plain options with opaque-path canonicalisation.
      status = matches_special_scheme((*components)[kProtocol])
                   ? add(kPathname, canonicalize_pathname, path_options)
                   : add(kPathname, canonicalize_opaque_pathname, case_options);
    }
    if (status) status = add(kSearch, canonicalize_search, case_options);
    if (status) status = add(kHash, canonicalize_hash, case_options);
    // The first failing component stops the chain, since each add runs only while status holds no
    // error.
    if (!status) return status.error().wrap("invalid URL pattern");
    UrlPattern pattern;
    pattern.components_ = std::move(components);
    return pattern;
  } catch (const std::bad_alloc&) {
    // An allocation failure anywhere in creation is reported as an error rather than thrown.
    return Error("invalid URL pattern: out of memory");
  }
}

// The getters return each component's regenerated pattern string, not the text that was passed in.
const std::string& UrlPattern::protocol() const { return (*components_)[kProtocol].pattern_string; }
const std::string& UrlPattern::username() const { return (*components_)[kUsername].pattern_string; }
const std::string& UrlPattern::password() const { return (*components_)[kPassword].pattern_string; }
const std::string& UrlPattern::hostname() const { return (*components_)[kHostname].pattern_string; }
const std::string& UrlPattern::port() const { return (*components_)[kPort].pattern_string; }
const std::string& UrlPattern::pathname() const { return (*components_)[kPathname].pattern_string; }
const std::string& UrlPattern::search() const { return (*components_)[kSearch].pattern_string; }
const std::string& UrlPattern::hash() const { return (*components_)[kHash].pattern_string; }

// True if any component has a part with an explicit regular expression.
bool UrlPattern::has_regexp_groups() const {
  return std::any_of(components_->begin(), components_->end(),
                     [](const Component& c) { return c.has_regexp_groups; });
}

// ---------------------------------------------------------------------------
// Unicode ID_Start and ID_Continue above ASCII (Unicode 15.0), for group
// names. Kept here rather than taken from ICU, which the Windows build lacks.

namespace {

// An inclusive range of code points. in_ranges needs each table sorted by first, with no overlaps.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// clang-format off
// 657 ranges
constexpr CodePointRange kIdStart[] = {
    {0xAA, 0xAA}, {0xB5, 0xB5}, {0xBA, 0xBA}, {0xC0, 0xD6}, {0xD8, 0xF6},
    {0xF8, 0x2C1}, {0x2C6, 0x2D1}, {0x2E0, 0x2E4}, {0x2EC, 0x2EC}, {0x2EE, 0x2EE},
    {0x370, 0x374}, {0x376, 0x377}, {0x37A, 0x37D}, {0x37F, 0x37F}, {0x386, 0x386},
    {0x388, 0x38A}, {0x38C, 0x38C}, {0x38E, 0x3A1}, {0x3A3, 0x3F5}, {0x3F7, 0x481},
    {0x48A, 0x52F}, {0x531, 0x556}, {0x559, 0x559}, {0x560, 0x588}, {0x5D0, 0x5EA},
    {0x5EF, 0x5F2}, {0x620, 0x64A}, {0x66E, 0x66F}, {0x671, 0x6D3}, {0x6D5, 0x6D5},
    {0x6E5, 0x6E6}, {0x6EE, 0x6EF}, {0x6FA, 0x6FC}, {0x6FF, 0x6FF}, {0x710, 0x710},
    {0x712, 0x72F}, {0x74D, 0x7A5}, {0x7B1, 0x7B1}, {0x7CA, 0x7EA}, {0x7F4, 0x7F5},
    {0x7FA, 0x7FA}, {0x800, 0x815}, {0x81A, 0x81A}, {0x824, 0x824}, {0x828, 0x828},
    {0x840, 0x858}, {0x860, 0x86A}, {0x870, 0x887}, {0x889, 0x88E}, {0x8A0, 0x8C9},
    {0x904, 0x939}, {0x93D, 0x93D}, {0x950, 0x950}, {0x958, 0x961}, {0x971, 0x980},
    {0x985, 0x98C}, {0x98F, 0x990}, {0x993, 0x9A8}, {0x9AA, 0x9B0}, {0x9B2, 0x9B2},
    {0x9B6, 0x9B9}, {0x9BD, 0x9BD}, {0x9CE, 0x9CE}, {0x9DC, 0x9DD}, {0x9DF, 0x9E1},
    {0x9F0, 0x9F1}, {0x9FC, 0x9FC}, {0xA05, 0xA0A}, {0xA0F, 0xA10}, {0xA13, 0xA28},
    {0xA2A, 0xA30}, {0xA32, 0xA33}, {0xA35, 0xA36}, {0xA38, 0xA39}, {0xA59, 0xA5C},
    {0xA5E, 0xA5E}, {0xA72, 0xA74}, {0xA85, 0xA8D}, {0xA8F, 0xA91}, {0xA93, 0xAA8},
    {0xAAA, 0xAB0}, {0xAB2, 0xAB3}, {0xAB5, 0xAB9}, {0xABD, 0xABD}, {0xAD0, 0xAD0},
    {0xAE0, 0xAE1}, {0xAF9, 0xAF9}, {0xB05, 0xB0C}, {0xB0F, 0xB10}, {0xB13, 0xB28},
    {0xB2A, 0xB30}, {0xB32, 0xB33}, {0xB35, 0xB39}, {0xB3D, 0xB3D}, {0xB5C, 0xB5D},
    {0xB5F, 0xB61}, {0xB71, 0xB71}, {0xB83, 0xB83}, {0xB85, 0xB8A}, {0xB8E, 0xB90},
    {0xB92, 0xB95}, {0xB99, 0xB9A}, {0xB9C, 0xB9C}, {0xB9E, 0xB9F}, {0xBA3, 0xBA4},
    {0xBA8, 0xBAA}, {0xBAE, 0xBB9}, {0xBD0, 0xBD0}, {0xC05, 0xC0C}, {0xC0E, 0xC10},
    {0xC12, 0xC28}, {0xC2A, 0xC39}, {0xC3D, 0xC3D}, {0xC58, 0xC5A}, {0xC5D, 0xC5D},
    {0xC60, 0xC61}, {0xC80, 0xC80}, {0xC85, 0xC8C}, {0xC8E, 0xC90}, {0xC92, 0xCA8},
    {0xCAA, 0xCB3}, {0xCB5, 0xCB9}, {0xCBD, 0xCBD}, {0xCDD, 0xCDE}, {0xCE0, 0xCE1},
    {0xCF1, 0xCF2}, {0xD04, 0xD0C}, {0xD0E, 0xD10}, {0xD12, 0xD3A}, {0xD3D, 0xD3D},
    {0xD4E, 0xD4E}, {0xD54, 0xD56}, {0xD5F, 0xD61}, {0xD7A, 0xD7F}, {0xD85, 0xD96},
    {0xD9A, 0xDB1}, {0xDB3, 0xDBB}, {0xDBD, 0xDBD}, {0xDC0, 0xDC6}, {0xE01, 0xE30},
    {0xE32, 0xE33}, {0xE40, 0xE46}, {0xE81, 0xE82}, {0xE84, 0xE84}, {0xE86, 0xE8A},
    {0xE8C, 0xEA3}, {0xEA5, 0xEA5}, {0xEA7, 0xEB0}, {0xEB2, 0xEB3}, {0xEBD, 0xEBD},
    {0xEC0, 0xEC4}, {0xEC6, 0xEC6}, {0xEDC, 0xEDF}, {0xF00, 0xF00}, {0xF40, 0xF47},
    {0xF49, 0xF6C}, {0xF88, 0xF8C}, {0x1000, 0x102A}, {0x103F, 0x103F}, {0x1050, 0x1055},
    {0x105A, 0x105D}, {0x1061, 0x1061}, {0x1065, 0x1066}, {0x106E, 0x1070}, {0x1075, 0x1081},
    {0x108E, 0x108E}, {0x10A0, 0x10C5}, {0x10C7, 0x10C7}, {0x10CD, 0x10CD}, {0x10D0, 0x10FA},
    {0x10FC, 0x1248}, {0x124A, 0x124D}, {0x1250, 0x1256}, {0x1258, 0x1258}, {0x125A, 0x125D},
    {0x1260, 0x1288}, {0x128A, 0x128D}, {0x1290, 0x12B0}, {0x12B2, 0x12B5}, {0x12B8, 0x12BE},
    {0x12C0, 0x12C0}, {0x12C2, 0x12C5}, {0x12C8, 0x12D6}, {0x12D8, 0x1310}, {0x1312, 0x1315},
    {0x1318, 0x135A}, {0x1380, 0x138F}, {0x13A0, 0x13F5}, {0x13F8, 0x13FD}, {0x1401, 0x166C},
    {0x166F, 0x167F}, {0x1681, 0x169A}, {0x16A0, 0x16EA}, {0x16EE, 0x16F8}, {0x1700, 0x1711},
    {0x171F, 0x1731}, {0x1740, 0x1751}, {0x1760, 0x176C}, {0x176E, 0x1770}, {0x1780, 0x17B3},
    {0x17D7, 0x17D7}, {0x17DC, 0x17DC}, {0x1820, 0x1878}, {0x1880, 0x18A8}, {0x18AA, 0x18AA},
    {0x18B0, 0x18F5}, {0x1900, 0x191E}, {0x1950, 0x196D}, {0x1970, 0x1974}, {0x1980, 0x19AB},
    {0x19B0, 0x19C9}, {0x1A00, 0x1A16}, {0x1A20, 0x1A54}, {0x1AA7, 0x1AA7}, {0x1B05, 0x1B33},
    {0x1B45, 0x1B4C}, {0x1B83, 0x1BA0}, {0x1BAE, 0x1BAF}, {0x1BBA, 0x1BE5}, {0x1C00, 0x1C23},
    {0x1C4D, 0x1C4F}, {0x1C5A, 0x1C7D}, {0x1C80, 0x1C88}, {0x1C90, 0x1CBA}, {0x1CBD, 0x1CBF},
    {0x1CE9, 0x1CEC}, {0x1CEE, 0x1CF3}, {0x1CF5, 0x1CF6}, {0x1CFA, 0x1CFA}, {0x1D00, 0x1DBF},
    {0x1E00, 0x1F15}, {0x1F18, 0x1F1D}, {0x1F20, 0x1F45}, {0x1F48, 0x1F4D}, {0x1F50, 0x1F57},
    {0x1F59, 0x1F59}, {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4},
    {0x1FB6, 0x1FBC}, {0x1FBE, 0x1FBE}, {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FCC}, {0x1FD0, 0x1FD3},
    {0x1FD6, 0x1FDB}, {0x1FE0, 0x1FEC}, {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FFC}, {0x2071, 0x2071},
    {0x207F, 0x207F}, {0x2090, 0x209C}, {0x2102, 0x2102}, {0x2107, 0x2107}, {0x210A, 0x2113},
    {0x2115, 0x2115}, {0x2118, 0x211D}, {0x2124, 0x2124}, {0x2126, 0x2126}, {0x2128, 0x2128},
    {0x212A, 0x2139}, {0x213C, 0x213F}, {0x2145, 0x2149}, {0x214E, 0x214E}, {0x2160, 0x2188},
    {0x2C00, 0x2CE4}, {0x2CEB, 0x2CEE}, {0x2CF2, 0x2CF3}, {0x2D00, 0x2D25}, {0x2D27, 0x2D27},
    {0x2D2D, 0x2D2D}, {0x2D30, 0x2D67}, {0x2D6F, 0x2D6F}, {0x2D80, 0x2D96}, {0x2DA0, 0x2DA6},
    {0x2DA8, 0x2DAE}, {0x2DB0, 0x2DB6}, {0x2DB8, 0x2DBE}, {0x2DC0, 0x2DC6}, {0x2DC8, 0x2DCE},
    {0x2DD0, 0x2DD6}, {0x2DD8, 0x2DDE}, {0x3005, 0x3007}, {0x3021, 0x3029}, {0x3031, 0x3035},
    {0x3038, 0x303C}, {0x3041, 0x3096}, {0x309B, 0x309F}, {0x30A1, 0x30FA}, {0x30FC, 0x30FF},
    {0x3105, 0x312F}, {0x3131, 0x318E}, {0x31A0, 0x31BF}, {0x31F0, 0x31FF}, {0x3400, 0x4DBF},
    {0x4E00, 0xA48C}, {0xA4D0, 0xA4FD}, {0xA500, 0xA60C}, {0xA610, 0xA61F}, {0xA62A, 0xA62B},
    {0xA640, 0xA66E}, {0xA67F, 0xA69D}, {0xA6A0, 0xA6EF}, {0xA717, 0xA71F}, {0xA722, 0xA788},
    {0xA78B, 0xA7CA}, {0xA7D0, 0xA7D1}, {0xA7D3, 0xA7D3}, {0xA7D5, 0xA7D9}, {0xA7F2, 0xA801},
    {0xA803, 0xA805}, {0xA807, 0xA80A}, {0xA80C, 0xA822}, {0xA840, 0xA873}, {0xA882, 0xA8B3},
    {0xA8F2, 0xA8F7}, {0xA8FB, 0xA8FB}, {0xA8FD, 0xA8FE}, {0xA90A, 0xA925}, {0xA930, 0xA946},
    {0xA960, 0xA97C}, {0xA984, 0xA9B2}, {0xA9CF, 0xA9CF}, {0xA9E0, 0xA9E4}, {0xA9E6, 0xA9EF},
    {0xA9FA, 0xA9FE}, {0xAA00, 0xAA28}, {0xAA40, 0xAA42}, {0xAA44, 0xAA4B}, {0xAA60, 0xAA76},
    {0xAA7A, 0xAA7A}, {0xAA7E, 0xAAAF}, {0xAAB1, 0xAAB1}, {0xAAB5, 0xAAB6}, {0xAAB9, 0xAABD},
    {0xAAC0, 0xAAC0}, {0xAAC2, 0xAAC2}, {0xAADB, 0xAADD}, {0xAAE0, 0xAAEA}, {0xAAF2, 0xAAF4},
    {0xAB01, 0xAB06}, {0xAB09, 0xAB0E}, {0xAB11, 0xAB16}, {0xAB20, 0xAB26}, {0xAB28, 0xAB2E},
    {0xAB30, 0xAB5A}, {0xAB5C, 0xAB69}, {0xAB70, 0xABE2}, {0xAC00, 0xD7A3}, {0xD7B0, 0xD7C6},
    {0xD7CB, 0xD7FB}, {0xF900, 0xFA6D}, {0xFA70, 0xFAD9}, {0xFB00, 0xFB06}, {0xFB13, 0xFB17},
    {0xFB1D, 0xFB1D}, {0xFB1F, 0xFB28}, {0xFB2A, 0xFB36}, {0xFB38, 0xFB3C}, {0xFB3E, 0xFB3E},
    {0xFB40, 0xFB41}, {0xFB43, 0xFB44}, {0xFB46, 0xFBB1}, {0xFBD3, 0xFD3D}, {0xFD50, 0xFD8F},
    {0xFD92, 0xFDC7}, {0xFDF0, 0xFDFB}, {0xFE70, 0xFE74}, {0xFE76, 0xFEFC}, {0xFF21, 0xFF3A},
    {0xFF41, 0xFF5A}, {0xFF66, 0xFFBE}, {0xFFC2, 0xFFC7}, {0xFFCA, 0xFFCF}, {0xFFD2, 0xFFD7},
    {0xFFDA, 0xFFDC}, {0x10000, 0x1000B}, {0x1000D, 0x10026}, {0x10028, 0x1003A}, {0x1003C, 0x1003D},
    {0x1003F, 0x1004D}, {0x10050, 0x1005D}, {0x10080, 0x100FA}, {0x10140, 0x10174}, {0x10280, 0x1029C},
    {0x102A0, 0x102D0}, {0x10300, 0x1031F}, {0x1032D, 0x1034A}, {0x10350, 0x10375}, {0x10380, 0x1039D},
    {0x103A0, 0x103C3}, {0x103C8, 0x103CF}, {0x103D1, 0x103D5}, {0x10400, 0x1049D}, {0x104B0, 0x104D3},
    {0x104D8, 0x104FB}, {0x10500, 0x10527}, {0x10530, 0x10563}, {0x10570, 0x1057A}, {0x1057C, 0x1058A},
    {0x1058C, 0x10592}, {0x10594, 0x10595}, {0x10597, 0x105A1}, {0x105A3, 0x105B1}, {0x105B3, 0x105B9},
    {0x105BB, 0x105BC}, {0x10600, 0x10736}, {0x10740, 0x10755}, {0x10760, 0x10767}, {0x10780, 0x10785},
    {0x10787, 0x107B0}, {0x107B2, 0x107BA}, {0x10800, 0x10805}, {0x10808, 0x10808}, {0x1080A, 0x10835},
    {0x10837, 0x10838}, {0x1083C, 0x1083C}, {0x1083F, 0x10855}, {0x10860, 0x10876}, {0x10880, 0x1089E},
    {0x108E0, 0x108F2}, {0x108F4, 0x108F5}, {0x10900, 0x10915}, {0x10920, 0x10939}, {0x10980, 0x109B7},
    {0x109BE, 0x109BF}, {0x10A00, 0x10A00}, {0x10A10, 0x10A13}, {0x10A15, 0x10A17}, {0x10A19, 0x10A35},
    {0x10A60, 0x10A7C}, {0x10A80, 0x10A9C}, {0x10AC0, 0x10AC7}, {0x10AC9, 0x10AE4}, {0x10B00, 0x10B35},
    {0x10B40, 0x10B55}, {0x10B60, 0x10B72}, {0x10B80, 0x10B91}, {0x10C00, 0x10C48}, {0x10C80, 0x10CB2},
    {0x10CC0, 0x10CF2}, {0x10D00, 0x10D23}, {0x10E80, 0x10EA9}, {0x10EB0, 0x10EB1}, {0x10F00, 0x10F1C},
    {0x10F27, 0x10F27}, {0x10F30, 0x10F45}, {0x10F70, 0x10F81}, {0x10FB0, 0x10FC4}, {0x10FE0, 0x10FF6},
    {0x11003, 0x11037}, {0x11071, 0x11072}, {0x11075, 0x11075}, {0x11083, 0x110AF}, {0x110D0, 0x110E8},
    {0x11103, 0x11126}, {0x11144, 0x11144}, {0x11147, 0x11147}, {0x11150, 0x11172}, {0x11176, 0x11176},
    {0x11183, 0x111B2}, {0x111C1, 0x111C4}, {0x111DA, 0x111DA}, {0x111DC, 0x111DC}, {0x11200, 0x11211},
    {0x11213, 0x1122B}, {0x1123F, 0x11240}, {0x11280, 0x11286}, {0x11288, 0x11288}, {0x1128A, 0x1128D},
    {0x1128F, 0x1129D}, {0x1129F, 0x112A8}, {0x112B0, 0x112DE}, {0x11305, 0x1130C}, {0x1130F, 0x11310},
    {0x11313, 0x11328}, {0x1132A, 0x11330}, {0x11332, 0x11333}, {0x11335, 0x11339}, {0x1133D, 0x1133D},
    {0x11350, 0x11350}, {0x1135D, 0x11361}, {0x11400, 0x11434}, {0x11447, 0x1144A}, {0x1145F, 0x11461},
    {0x11480, 0x114AF}, {0x114C4, 0x114C5}, {0x114C7, 0x114C7}, {0x11580, 0x115AE}, {0x115D8, 0x115DB},
    {0x11600, 0x1162F}, {0x11644, 0x11644}, {0x11680, 0x116AA}, {0x116B8, 0x116B8}, {0x11700, 0x1171A},
    {0x11740, 0x11746}, {0x11800, 0x1182B}, {0x118A0, 0x118DF}, {0x118FF, 0x11906}, {0x11909, 0x11909},
    {0x1190C, 0x11913}, {0x11915, 0x11916}, {0x11918, 0x1192F}, {0x1193F, 0x1193F}, {0x11941, 0x11941},
    {0x119A0, 0x119A7}, {0x119AA, 0x119D0}, {0x119E1, 0x119E1}, {0x119E3, 0x119E3}, {0x11A00, 0x11A00},
    {0x11A0B, 0x11A32}, {0x11A3A, 0x11A3A}, {0x11A50, 0x11A50}, {0x11A5C, 0x11A89}, {0x11A9D, 0x11A9D},
    {0x11AB0, 0x11AF8}, {0x11C00, 0x11C08}, {0x11C0A, 0x11C2E}, {0x11C40, 0x11C40}, {0x11C72, 0x11C8F},
    {0x11D00, 0x11D06}, {0x11D08, 0x11D09}, {0x11D0B, 0x11D30}, {0x11D46, 0x11D46}, {0x11D60, 0x11D65},
    {0x11D67, 0x11D68}, {0x11D6A, 0x11D89}, {0x11D98, 0x11D98}, {0x11EE0, 0x11EF2}, {0x11F02, 0x11F02},
    {0x11F04, 0x11F10}, {0x11F12, 0x11F33}, {0x11FB0, 0x11FB0}, {0x12000, 0x12399}, {0x12400, 0x1246E},
    {0x12480, 0x12543}, {0x12F90, 0x12FF0}, {0x13000, 0x1342F}, {0x13441, 0x13446}, {0x14400, 0x14646},
    {0x16800, 0x16A38}, {0x16A40, 0x16A5E}, {0x16A70, 0x16ABE}, {0x16AD0, 0x16AED}, {0x16B00, 0x16B2F},
    {0x16B40, 0x16B43}, {0x16B63, 0x16B77}, {0x16B7D, 0x16B8F}, {0x16E40, 0x16E7F}, {0x16F00, 0x16F4A},
    {0x16F50, 0x16F50}, {0x16F93, 0x16F9F}, {0x16FE0, 0x16FE1}, {0x16FE3, 0x16FE3}, {0x17000, 0x187F7},
    {0x18800, 0x18CD5}, {0x18D00, 0x18D08}, {0x1AFF0, 0x1AFF3}, {0x1AFF5, 0x1AFFB}, {0x1AFFD, 0x1AFFE},
    {0x1B000, 0x1B122}, {0x1B132, 0x1B132}, {0x1B150, 0x1B152}, {0x1B155, 0x1B155}, {0x1B164, 0x1B167},
    {0x1B170, 0x1B2FB}, {0x1BC00, 0x1BC6A}, {0x1BC70, 0x1BC7C}, {0x1BC80, 0x1BC88}, {0x1BC90, 0x1BC99},
    {0x1D400, 0x1D454}, {0x1D456, 0x1D49C}, {0x1D49E, 0x1D49F}, {0x1D4A2, 0x1D4A2}, {0x1D4A5, 0x1D4A6},
    {0x1D4A9, 0x1D4AC}, {0x1D4AE, 0x1D4B9}, {0x1D4BB, 0x1D4BB}, {0x1D4BD, 0x1D4C3}, {0x1D4C5, 0x1D505},
    {0x1D507, 0x1D50A}, {0x1D50D, 0x1D514}, {0x1D516, 0x1D51C}, {0x1D51E, 0x1D539}, {0x1D53B, 0x1D53E},
    {0x1D540, 0x1D544}, {0x1D546, 0x1D546}, {0x1D54A, 0x1D550}, {0x1D552, 0x1D6A5}, {0x1D6A8, 0x1D6C0},
    {0x1D6C2, 0x1D6DA}, {0x1D6DC, 0x1D6FA}, {0x1D6FC, 0x1D714}, {0x1D716, 0x1D734}, {0x1D736, 0x1D74E},
    {0x1D750, 0x1D76E}, {0x1D770, 0x1D788}, {0x1D78A, 0x1D7A8}, {0x1D7AA, 0x1D7C2}, {0x1D7C4, 0x1D7CB},
    {0x1DF00, 0x1DF1E}, {0x1DF25, 0x1DF2A}, {0x1E030, 0x1E06D}, {0x1E100, 0x1E12C}, {0x1E137, 0x1E13D},
    {0x1E14E, 0x1E14E}, {0x1E290, 0x1E2AD}, {0x1E2C0, 0x1E2EB}, {0x1E4D0, 0x1E4EB}, {0x1E7E0, 0x1E7E6},
    {0x1E7E8, 0x1E7EB}, {0x1E7ED, 0x1E7EE}, {0x1E7F0, 0x1E7FE}, {0x1E800, 0x1E8C4}, {0x1E900, 0x1E943},
    {0x1E94B, 0x1E94B}, {0x1EE00, 0x1EE03}, {0x1EE05, 0x1EE1F}, {0x1EE21, 0x1EE22}, {0x1EE24, 0x1EE24},
    {0x1EE27, 0x1EE27}, {0x1EE29, 0x1EE32}, {0x1EE34, 0x1EE37}, {0x1EE39, 0x1EE39}, {0x1EE3B, 0x1EE3B},
    {0x1EE42, 0x1EE42}, {0x1EE47, 0x1EE47}, {0x1EE49, 0x1EE49}, {0x1EE4B, 0x1EE4B}, {0x1EE4D, 0x1EE4F},
    {0x1EE51, 0x1EE52}, {0x1EE54, 0x1EE54}, {0x1EE57, 0x1EE57}, {0x1EE59, 0x1EE59}, {0x1EE5B, 0x1EE5B},
    {0x1EE5D, 0x1EE5D}, {0x1EE5F, 0x1EE5F}, {0x1EE61, 0x1EE62}, {0x1EE64, 0x1EE64}, {0x1EE67, 0x1EE6A},
    {0x1EE6C, 0x1EE72}, {0x1EE74, 0x1EE77}, {0x1EE79, 0x1EE7C}, {0x1EE7E, 0x1EE7E}, {0x1EE80, 0x1EE89},
    {0x1EE8B, 0x1EE9B}, {0x1EEA1, 0x1EEA3}, {0x1EEA5, 0x1EEA9}, {0x1EEAB, 0x1EEBB}, {0x20000, 0x2A6DF},
    {0x2A700, 0x2B739}, {0x2B740, 0x2B81D}, {0x2B820, 0x2CEA1}, {0x2CEB0, 0x2EBE0}, {0x2F800, 0x2FA1D},
    {0x30000, 0x3134A}, {0x31350, 0x323AF}, 
};
// 764 ranges
constexpr CodePointRange kIdContinue[] = {
    {0xAA, 0xAA}, {0xB5, 0xB5}, {0xB7, 0xB7}, {0xBA, 0xBA}, {0xC0, 0xD6},
    {0xD8, 0xF6}, {0xF8, 0x2C1}, {0x2C6, 0x2D1}, {0x2E0, 0x2E4}, {0x2EC, 0x2EC},
    {0x2EE, 0x2EE}, {0x300, 0x374}, {0x376, 0x377}, {0x37A, 0x37D}, {0x37F, 0x37F},
    {0x386, 0x38A}, {0x38C, 0x38C}, {0x38E, 0x3A1}, {0x3A3, 0x3F5}, {0x3F7, 0x481},
    {0x483, 0x487}, {0x48A, 0x52F}, {0x531, 0x556}, {0x559, 0x559}, {0x560, 0x588},
    {0x591, 0x5BD}, {0x5BF, 0x5BF}, {0x5C1, 0x5C2}, {0x5C4, 0x5C5}, {0x5C7, 0x5C7},
    {0x5D0, 0x5EA}, {0x5EF, 0x5F2}, {0x610, 0x61A}, {0x620, 0x669}, {0x66E, 0x6D3},
    {0x6D5, 0x6DC}, {0x6DF, 0x6E8}, {0x6EA, 0x6FC}, {0x6FF, 0x6FF}, {0x710, 0x74A},
    {0x74D, 0x7B1}, {0x7C0, 0x7F5}, {0x7FA, 0x7FA}, {0x7FD, 0x7FD}, {0x800, 0x82D},
    {0x840, 0x85B}, {0x860, 0x86A}, {0x870, 0x887}, {0x889, 0x88E}, {0x898, 0x8E1},
    {0x8E3, 0x963}, {0x966, 0x96F}, {0x971, 0x983}, {0x985, 0x98C}, {0x98F, 0x990},
    {0x993, 0x9A8}, {0x9AA, 0x9B0}, {0x9B2, 0x9B2}, {0x9B6, 0x9B9}, {0x9BC, 0x9C4},
    {0x9C7, 0x9C8}, {0x9CB, 0x9CE}, {0x9D7, 0x9D7}, {0x9DC, 0x9DD}, {0x9DF, 0x9E3},
    {0x9E6, 0x9F1}, {0x9FC, 0x9FC}, {0x9FE, 0x9FE}, {0xA01, 0xA03}, {0xA05, 0xA0A},
    {0xA0F, 0xA10}, {0xA13, 0xA28}, {0xA2A, 0xA30}, {0xA32, 0xA33}, {0xA35, 0xA36},
    {0xA38, 0xA39}, {0xA3C, 0xA3C}, {0xA3E, 0xA42}, {0xA47, 0xA48}, {0xA4B, 0xA4D},
    {0xA51, 0xA51}, {0xA59, 0xA5C}, {0xA5E, 0xA5E}, {0xA66, 0xA75}, {0xA81, 0xA83},
    {0xA85, 0xA8D}, {0xA8F, 0xA91}, {0xA93, 0xAA8}, {0xAAA, 0xAB0}, {0xAB2, 0xAB3},
    {0xAB5, 0xAB9}, {0xABC, 0xAC5}, {0xAC7, 0xAC9}, {0xACB, 0xACD}, {0xAD0, 0xAD0},
    {0xAE0, 0xAE3}, {0xAE6, 0xAEF}, {0xAF9, 0xAFF}, {0xB01, 0xB03}, {0xB05, 0xB0C},
    {0xB0F, 0xB10}, {0xB13, 0xB28}, {0xB2A, 0xB30}, {0xB32, 0xB33}, {0xB35, 0xB39},
    {0xB3C, 0xB44}, {0xB47, 0xB48}, {0xB4B, 0xB4D}, {0xB55, 0xB57}, {0xB5C, 0xB5D},
    {0xB5F, 0xB63}, {0xB66, 0xB6F}, {0xB71, 0xB71}, {0xB82, 0xB83}, {0xB85, 0xB8A},
    {0xB8E, 0xB90}, {0xB92, 0xB95}, {0xB99, 0xB9A}, {0xB9C, 0xB9C}, {0xB9E, 0xB9F},
    {0xBA3, 0xBA4}, {0xBA8, 0xBAA}, {0xBAE, 0xBB9}, {0xBBE, 0xBC2}, {0xBC6, 0xBC8},
    {0xBCA, 0xBCD}, {0xBD0, 0xBD0}, {0xBD7, 0xBD7}, {0xBE6, 0xBEF}, {0xC00, 0xC0C},
    {0xC0E, 0xC10}, {0xC12, 0xC28}, {0xC2A, 0xC39}, {0xC3C, 0xC44}, {0xC46, 0xC48},
    {0xC4A, 0xC4D}, {0xC55, 0xC56}, {0xC58, 0xC5A}, {0xC5D, 0xC5D}, {0xC60, 0xC63},
    {0xC66, 0xC6F}, {0xC80, 0xC83}, {0xC85, 0xC8C}, {0xC8E, 0xC90}, {0xC92, 0xCA8},
    {0xCAA, 0xCB3}, {0xCB5, 0xCB9}, {0xCBC, 0xCC4}, {0xCC6, 0xCC8}, {0xCCA, 0xCCD},
    {0xCD5, 0xCD6}, {0xCDD, 0xCDE}, {0xCE0, 0xCE3}, {0xCE6, 0xCEF}, {0xCF1, 0xCF3},
    {0xD00, 0xD0C}, {0xD0E, 0xD10}, {0xD12, 0xD44}, {0xD46, 0xD48}, {0xD4A, 0xD4E},
    {0xD54, 0xD57}, {0xD5F, 0xD63}, {0xD66, 0xD6F}, {0xD7A, 0xD7F}, {0xD81, 0xD83},
    {0xD85, 0xD96}, {0xD9A, 0xDB1}, {0xDB3, 0xDBB}, {0xDBD, 0xDBD}, {0xDC0, 0xDC6},
    {0xDCA, 0xDCA}, {0xDCF, 0xDD4}, {0xDD6, 0xDD6}, {0xDD8, 0xDDF}, {0xDE6, 0xDEF},
    {0xDF2, 0xDF3}, {0xE01, 0xE3A}, {0xE40, 0xE4E}, {0xE50, 0xE59}, {0xE81, 0xE82},
    {0xE84, 0xE84}, {0xE86, 0xE8A}, {0xE8C, 0xEA3}, {0xEA5, 0xEA5}, {0xEA7, 0xEBD},
    {0xEC0, 0xEC4}, {0xEC6, 0xEC6}, {0xEC8, 0xECE}, {0xED0, 0xED9}, {0xEDC, 0xEDF},
    {0xF00, 0xF00}, {0xF18, 0xF19}, {0xF20, 0xF29}, {0xF35, 0xF35}, {0xF37, 0xF37},
    {0xF39, 0xF39}, {0xF3E, 0xF47}, {0xF49, 0xF6C}, {0xF71, 0xF84}, {0xF86, 0xF97},
    {0xF99, 0xFBC}, {0xFC6, 0xFC6}, {0x1000, 0x1049}, {0x1050, 0x109D}, {0x10A0, 0x10C5},
    {0x10C7, 0x10C7}, {0x10CD, 0x10CD}, {0x10D0, 0x10FA}, {0x10FC, 0x1248}, {0x124A, 0x124D},
    {0x1250, 0x1256}, {0x1258, 0x1258}, {0x125A, 0x125D}, {0x1260, 0x1288}, {0x128A, 0x128D},
    {0x1290, 0x12B0}, {0x12B2, 0x12B5}, {0x12B8, 0x12BE}, {0x12C0, 0x12C0}, {0x12C2, 0x12C5},
    {0x12C8, 0x12D6}, {0x12D8, 0x1310}, {0x1312, 0x1315}, {0x1318, 0x135A}, {0x135D, 0x135F},
    {0x1369, 0x1371}, {0x1380, 0x138F}, {0x13A0, 0x13F5}, {0x13F8, 0x13FD}, {0x1401, 0x166C},
    {0x166F, 0x167F}, {0x1681, 0x169A}, {0x16A0, 0x16EA}, {0x16EE, 0x16F8}, {0x1700, 0x1715},
    {0x171F, 0x1734}, {0x1740, 0x1753}, {0x1760, 0x176C}, {0x176E, 0x1770}, {0x1772, 0x1773},
    {0x1780, 0x17D3}, {0x17D7, 0x17D7}, {0x17DC, 0x17DD}, {0x17E0, 0x17E9}, {0x180B, 0x180D},
    {0x180F, 0x1819}, {0x1820, 0x1878}, {0x1880, 0x18AA}, {0x18B0, 0x18F5}, {0x1900, 0x191E},
    {0x1920, 0x192B}, {0x1930, 0x193B}, {0x1946, 0x196D}, {0x1970, 0x1974}, {0x1980, 0x19AB},
    {0x19B0, 0x19C9}, {0x19D0, 0x19DA}, {0x1A00, 0x1A1B}, {0x1A20, 0x1A5E}, {0x1A60, 0x1A7C},
    {0x1A7F, 0x1A89}, {0x1A90, 0x1A99}, {0x1AA7, 0x1AA7}, {0x1AB0, 0x1ABD}, {0x1ABF, 0x1ACE},
    {0x1B00, 0x1B4C}, {0x1B50, 0x1B59}, {0x1B6B, 0x1B73}, {0x1B80, 0x1BF3}, {0x1C00, 0x1C37},
    {0x1C40, 0x1C49}, {0x1C4D, 0x1C7D}, {0x1C80, 0x1C88}, {0x1C90, 0x1CBA}, {0x1CBD, 0x1CBF},
    {0x1CD0, 0x1CD2}, {0x1CD4, 0x1CFA}, {0x1D00, 0x1F15}, {0x1F18, 0x1F1D}, {0x1F20, 0x1F45},
    {0x1F48, 0x1F4D}, {0x1F50, 0x1F57}, {0x1F59, 0x1F59}, {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D},
    {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4}, {0x1FB6, 0x1FBC}, {0x1FBE, 0x1FBE}, {0x1FC2, 0x1FC4},
    {0x1FC6, 0x1FCC}, {0x1FD0, 0x1FD3}, {0x1FD6, 0x1FDB}, {0x1FE0, 0x1FEC}, {0x1FF2, 0x1FF4},
    {0x1FF6, 0x1FFC}, {0x203F, 0x2040}, {0x2054, 0x2054}, {0x2071, 0x2071}, {0x207F, 0x207F},
    {0x2090, 0x209C}, {0x20D0, 0x20DC}, {0x20E1, 0x20E1}, {0x20E5, 0x20F0}, {0x2102, 0x2102},
    {0x2107, 0x2107}, {0x210A, 0x2113}, {0x2115, 0x2115}, {0x2118, 0x211D}, {0x2124, 0x2124},
    {0x2126, 0x2126}, {0x2128, 0x2128}, {0x212A, 0x2139}, {0x213C, 0x213F}, {0x2145, 0x2149},
    {0x214E, 0x214E}, {0x2160, 0x2188}, {0x2C00, 0x2CE4}, {0x2CEB, 0x2CF3}, {0x2D00, 0x2D25},
    {0x2D27, 0x2D27}, {0x2D2D, 0x2D2D}, {0x2D30, 0x2D67}, {0x2D6F, 0x2D6F}, {0x2D7F, 0x2D96},
    {0x2DA0, 0x2DA6}, {0x2DA8, 0x2DAE}, {0x2DB0, 0x2DB6}, {0x2DB8, 0x2DBE}, {0x2DC0, 0x2DC6},
    {0x2DC8, 0x2DCE}, {0x2DD0, 0x2DD6}, {0x2DD8, 0x2DDE}, {0x2DE0, 0x2DFF}, {0x3005, 0x3007},
    {0x3021, 0x302F}, {0x3031, 0x3035}, {0x3038, 0x303C}, {0x3041, 0x3096}, {0x3099, 0x309F},
    {0x30A1, 0x30FA}, {0x30FC, 0x30FF}, {0x3105, 0x312F}, {0x3131, 0x318E}, {0x31A0, 0x31BF},
    {0x31F0, 0x31FF}, {0x3400, 0x4DBF}, {0x4E00, 0xA48C}, {0xA4D0, 0xA4FD}, {0xA500, 0xA60C},
    {0xA610, 0xA62B}, {0xA640, 0xA66F}, {0xA674, 0xA67D}, {0xA67F, 0xA6F1}, {0xA717, 0xA71F},
    {0xA722, 0xA788}, {0xA78B, 0xA7CA}, {0xA7D0, 0xA7D1}, {0xA7D3, 0xA7D3}, {0xA7D5, 0xA7D9},
    {0xA7F2, 0xA827}, {0xA82C, 0xA82C}, {0xA840, 0xA873}, {0xA880, 0xA8C5}, {0xA8D0, 0xA8D9},
    {0xA8E0, 0xA8F7}, {0xA8FB, 0xA8FB}, {0xA8FD, 0xA92D}, {0xA930, 0xA953}, {0xA960, 0xA97C},
    {0xA980, 0xA9C0}, {0xA9CF, 0xA9D9}, {0xA9E0, 0xA9FE}, {0xAA00, 0xAA36}, {0xAA40, 0xAA4D},
    {0xAA50, 0xAA59}, {0xAA60, 0xAA76}, {0xAA7A, 0xAAC2}, {0xAADB, 0xAADD}, {0xAAE0, 0xAAEF},
    {0xAAF2, 0xAAF6}, {0xAB01, 0xAB06}, {0xAB09, 0xAB0E}, {0xAB11, 0xAB16}, {0xAB20, 0xAB26},
    {0xAB28, 0xAB2E}, {0xAB30, 0xAB5A}, {0xAB5C, 0xAB69}, {0xAB70, 0xABEA}, {0xABEC, 0xABED},
    {0xABF0, 0xABF9}, {0xAC00, 0xD7A3}, {0xD7B0, 0xD7C6}, {0xD7CB, 0xD7FB}, {0xF900, 0xFA6D},
    {0xFA70, 0xFAD9}, {0xFB00, 0xFB06}, {0xFB13, 0xFB17}, {0xFB1D, 0xFB28}, {0xFB2A, 0xFB36},
    {0xFB38, 0xFB3C}, {0xFB3E, 0xFB3E}, {0xFB40, 0xFB41}, {0xFB43, 0xFB44}, {0xFB46, 0xFBB1},
    {0xFBD3, 0xFD3D}, {0xFD50, 0xFD8F}, {0xFD92, 0xFDC7}, {0xFDF0, 0xFDFB}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFE33, 0xFE34}, {0xFE4D, 0xFE4F}, {0xFE70, 0xFE74}, {0xFE76, 0xFEFC},
    {0xFF10, 0xFF19}, {0xFF21, 0xFF3A}, {0xFF3F, 0xFF3F}, {0xFF41, 0xFF5A}, {0xFF66, 0xFFBE},
    {0xFFC2, 0xFFC7}, {0xFFCA, 0xFFCF}, {0xFFD2, 0xFFD7}, {0xFFDA, 0xFFDC}, {0x10000, 0x1000B},
    {0x1000D, 0x10026}, {0x10028, 0x1003A}, {0x1003C, 0x1003D}, {0x1003F, 0x1004D}, {0x10050, 0x1005D},
    {0x10080, 0x100FA}, {0x10140, 0x10174}, {0x101FD, 0x101FD}, {0x10280, 0x1029C}, {0x102A0, 0x102D0},
    {0x102E0, 0x102E0}, {0x10300, 0x1031F}, {0x1032D, 0x1034A}, {0x10350, 0x1037A}, {0x10380, 0x1039D},
    {0x103A0, 0x103C3}, {0x103C8, 0x103CF}, {0x103D1, 0x103D5}, {0x10400, 0x1049D}, {0x104A0, 0x104A9},
    {0x104B0, 0x104D3}, {0x104D8, 0x104FB}, {0x10500, 0x10527}, {0x10530, 0x10563}, {0x10570, 0x1057A},
    {0x1057C, 0x1058A}, {0x1058C, 0x10592}, {0x10594, 0x10595}, {0x10597, 0x105A1}, {0x105A3, 0x105B1},
    {0x105B3, 0x105B9}, {0x105BB, 0x105BC}, {0x10600, 0x10736}, {0x10740, 0x10755}, {0x10760, 0x10767},
    {0x10780, 0x10785}, {0x10787, 0x107B0}, {0x107B2, 0x107BA}, {0x10800, 0x10805}, {0x10808, 0x10808},
    {0x1080A, 0x10835}, {0x10837, 0x10838}, {0x1083C, 0x1083C}, {0x1083F, 0x10855}, {0x10860, 0x10876},
    {0x10880, 0x1089E}, {0x108E0, 0x108F2}, {0x108F4, 0x108F5}, {0x10900, 0x10915}, {0x10920, 0x10939},
    {0x10980, 0x109B7}, {0x109BE, 0x109BF}, {0x10A00, 0x10A03}, {0x10A05, 0x10A06}, {0x10A0C, 0x10A13},
    {0x10A15, 0x10A17}, {0x10A19, 0x10A35}, {0x10A38, 0x10A3A}, {0x10A3F, 0x10A3F}, {0x10A60, 0x10A7C},
    {0x10A80, 0x10A9C}, {0x10AC0, 0x10AC7}, {0x10AC9, 0x10AE6}, {0x10B00, 0x10B35}, {0x10B40, 0x10B55},
    {0x10B60, 0x10B72}, {0x10B80, 0x10B91}, {0x10C00, 0x10C48}, {0x10C80, 0x10CB2}, {0x10CC0, 0x10CF2},
    {0x10D00, 0x10D27}, {0x10D30, 0x10D39}, {0x10E80, 0x10EA9}, {0x10EAB, 0x10EAC}, {0x10EB0, 0x10EB1},
    {0x10EFD, 0x10F1C}, {0x10F27, 0x10F27}, {0x10F30, 0x10F50}, {0x10F70, 0x10F85}, {0x10FB0, 0x10FC4},
    {0x10FE0, 0x10FF6}, {0x11000, 0x11046}, {0x11066, 0x11075}, {0x1107F, 0x110BA}, {0x110C2, 0x110C2},
    {0x110D0, 0x110E8}, {0x110F0, 0x110F9}, {0x11100, 0x11134}, {0x11136, 0x1113F}, {0x11144, 0x11147},
    {0x11150, 0x11173}, {0x11176, 0x11176}, {0x11180, 0x111C4}, {0x111C9, 0x111CC}, {0x111CE, 0x111DA},
    {0x111DC, 0x111DC}, {0x11200, 0x11211}, {0x11213, 0x11237}, {0x1123E, 0x11241}, {0x11280, 0x11286},
    {0x11288, 0x11288}, {0x1128A, 0x1128D}, {0x1128F, 0x1129D}, {0x1129F, 0x112A8}, {0x112B0, 0x112EA},
    {0x112F0, 0x112F9}, {0x11300, 0x11303}, {0x11305, 0x1130C}, {0x1130F, 0x11310}, {0x11313, 0x11328},
    {0x1132A, 0x11330}, {0x11332, 0x11333}, {0x11335, 0x11339}, {0x1133B, 0x11344}, {0x11347, 0x11348},
    {0x1134B, 0x1134D}, {0x11350, 0x11350}, {0x11357, 0x11357}, {0x1135D, 0x11363}, {0x11366, 0x1136C},
    {0x11370, 0x11374}, {0x11400, 0x1144A}, {0x11450, 0x11459}, {0x1145E, 0x11461}, {0x11480, 0x114C5},
    {0x114C7, 0x114C7}, {0x114D0, 0x114D9}, {0x11580, 0x115B5}, {0x115B8, 0x115C0}, {0x115D8, 0x115DD},
    {0x11600, 0x11640}, {0x11644, 0x11644}, {0x11650, 0x11659}, {0x11680, 0x116B8}, {0x116C0, 0x116C9},
    {0x11700, 0x1171A}, {0x1171D, 0x1172B}, {0x11730, 0x11739}, {0x11740, 0x11746}, {0x11800, 0x1183A},
    {0x118A0, 0x118E9}, {0x118FF, 0x11906}, {0x11909, 0x11909}, {0x1190C, 0x11913}, {0x11915, 0x11916},
    {0x11918, 0x11935}, {0x11937, 0x11938}, {0x1193B, 0x11943}, {0x11950, 0x11959}, {0x119A0, 0x119A7},
    {0x119AA, 0x119D7}, {0x119DA, 0x119E1}, {0x119E3, 0x119E4}, {0x11A00, 0x11A3E}, {0x11A47, 0x11A47},
    {0x11A50, 0x11A99}, {0x11A9D, 0x11A9D}, {0x11AB0, 0x11AF8}, {0x11C00, 0x11C08}, {0x11C0A, 0x11C36},
    {0x11C38, 0x11C40}, {0x11C50, 0x11C59}, {0x11C72, 0x11C8F}, {0x11C92, 0x11CA7}, {0x11CA9, 0x11CB6},
    {0x11D00, 0x11D06}, {0x11D08, 0x11D09}, {0x11D0B, 0x11D36}, {0x11D3A, 0x11D3A}, {0x11D3C, 0x11D3D},
    {0x11D3F, 0x11D47}, {0x11D50, 0x11D59}, {0x11D60, 0x11D65}, {0x11D67, 0x11D68}, {0x11D6A, 0x11D8E},
    {0x11D90, 0x11D91}, {0x11D93, 0x11D98}, {0x11DA0, 0x11DA9}, {0x11EE0, 0x11EF6}, {0x11F00, 0x11F10},
    {0x11F12, 0x11F3A}, {0x11F3E, 0x11F42}, {0x11F50, 0x11F59}, {0x11FB0, 0x11FB0}, {0x12000, 0x12399},
    {0x12400, 0x1246E}, {0x12480, 0x12543}, {0x12F90, 0x12FF0}, {0x13000, 0x1342F}, {0x13440, 0x13455},
    {0x14400, 0x14646}, {0x16800, 0x16A38}, {0x16A40, 0x16A5E}, {0x16A60, 0x16A69}, {0x16A70, 0x16ABE},
    {0x16AC0, 0x16AC9}, {0x16AD0, 0x16AED}, {0x16AF0, 0x16AF4}, {0x16B00, 0x16B36}, {0x16B40, 0x16B43},
    {0x16B50, 0x16B59}, {0x16B63, 0x16B77}, {0x16B7D, 0x16B8F}, {0x16E40, 0x16E7F}, {0x16F00, 0x16F4A},
    {0x16F4F, 0x16F87}, {0x16F8F, 0x16F9F}, {0x16FE0, 0x16FE1}, {0x16FE3, 0x16FE4}, {0x16FF0, 0x16FF1},
    {0x17000, 0x187F7}, {0x18800, 0x18CD5}, {0x18D00, 0x18D08}, {0x1AFF0, 0x1AFF3}, {0x1AFF5, 0x1AFFB},
    {0x1AFFD, 0x1AFFE}, {0x1B000, 0x1B122}, {0x1B132, 0x1B132}, {0x1B150, 0x1B152}, {0x1B155, 0x1B155},
    {0x1B164, 0x1B167}, {0x1B170, 0x1B2FB}, {0x1BC00, 0x1BC6A}, {0x1BC70, 0x1BC7C}, {0x1BC80, 0x1BC88},
    {0x1BC90, 0x1BC99}, {0x1BC9D, 0x1BC9E}, {0x1CF00, 0x1CF2D}, {0x1CF30, 0x1CF46}, {0x1D165, 0x1D169},
    {0x1D16D, 0x1D172}, {0x1D17B, 0x1D182}, {0x1D185, 0x1D18B}, {0x1D1AA, 0x1D1AD}, {0x1D242, 0x1D244},
    {0x1D400, 0x1D454}, {0x1D456, 0x1D49C}, {0x1D49E, 0x1D49F}, {0x1D4A2, 0x1D4A2}, {0x1D4A5, 0x1D4A6},
    {0x1D4A9, 0x1D4AC}, {0x1D4AE, 0x1D4B9}, {0x1D4BB, 0x1D4BB}, {0x1D4BD, 0x1D4C3}, {0x1D4C5, 0x1D505},
    {0x1D507, 0x1D50A}, {0x1D50D, 0x1D514}, {0x1D516, 0x1D51C}, {0x1D51E, 0x1D539}, {0x1D53B, 0x1D53E},
    {0x1D540, 0x1D544}, {0x1D546, 0x1D546}, {0x1D54A, 0x1D550}, {0x1D552, 0x1D6A5}, {0x1D6A8, 0x1D6C0},
    {0x1D6C2, 0x1D6DA}, {0x1D6DC, 0x1D6FA}, {0x1D6FC, 0x1D714}, {0x1D716, 0x1D734}, {0x1D736, 0x1D74E},
    {0x1D750, 0x1D76E}, {0x1D770, 0x1D788}, {0x1D78A, 0x1D7A8}, {0x1D7AA, 0x1D7C2}, {0x1D7C4, 0x1D7CB},
    {0x1D7CE, 0x1D7FF}, {0x1DA00, 0x1DA36}, {0x1DA3B, 0x1DA6C}, {0x1DA75, 0x1DA75}, {0x1DA84, 0x1DA84},
    {0x1DA9B, 0x1DA9F}, {0x1DAA1, 0x1DAAF}, {0x1DF00, 0x1DF1E}, {0x1DF25, 0x1DF2A}, {0x1E000, 0x1E006},
    {0x1E008, 0x1E018}, {0x1E01B, 0x1E021}, {0x1E023, 0x1E024}, {0x1E026, 0x1E02A}, {0x1E030, 0x1E06D},
    {0x1E08F, 0x1E08F}, {0x1E100, 0x1E12C}, {0x1E130, 0x1E13D}, {0x1E140, 0x1E149}, {0x1E14E, 0x1E14E},
    {0x1E290, 0x1E2AE}, {0x1E2C0, 0x1E2F9}, {0x1E4D0, 0x1E4F9}, {0x1E7E0, 0x1E7E6}, {0x1E7E8, 0x1E7EB},
    {0x1E7ED, 0x1E7EE}, {0x1E7F0, 0x1E7FE}, {0x1E800, 0x1E8C4}, {0x1E8D0, 0x1E8D6}, {0x1E900, 0x1E94B},
    {0x1E950, 0x1E959}, {0x1EE00, 0x1EE03}, {0x1EE05, 0x1EE1F}, {0x1EE21, 0x1EE22}, {0x1EE24, 0x1EE24},
    {0x1EE27, 0x1EE27}, {0x1EE29, 0x1EE32}, {0x1EE34, 0x1EE37}, {0x1EE39, 0x1EE39}, {0x1EE3B, 0x1EE3B},
    {0x1EE42, 0x1EE42}, {0x1EE47, 0x1EE47}, {0x1EE49, 0x1EE49}, {0x1EE4B, 0x1EE4B}, {0x1EE4D, 0x1EE4F},
    {0x1EE51, 0x1EE52}, {0x1EE54, 0x1EE54}, {0x1EE57, 0x1EE57}, {0x1EE59, 0x1EE59}, {0x1EE5B, 0x1EE5B},
    {0x1EE5D, 0x1EE5D}, {0x1EE5F, 0x1EE5F}, {0x1EE61, 0x1EE62}, {0x1EE64, 0x1EE64}, {0x1EE67, 0x1EE6A},
    {0x1EE6C, 0x1EE72}, {0x1EE74, 0x1EE77}, {0x1EE79, 0x1EE7C}, {0x1EE7E, 0x1EE7E}, {0x1EE80, 0x1EE89},
    {0x1EE8B, 0x1EE9B}, {0x1EEA1, 0x1EEA3}, {0x1EEA5, 0x1EEA9}, {0x1EEAB, 0x1EEBB}, {0x1FBF0, 0x1FBF9},
    {0x20000, 0x2A6DF}, {0x2A700, 0x2B739}, {0x2B740, 0x2B81D}, {0x2B820, 0x2CEA1}, {0x2CEB0, 0x2EBE0},
    {0x2F800, 0x2FA1D}, {0x30000, 0x3134A}, {0x31350, 0x323AF}, {0xE0100, 0xE01EF}, 
};
// clang-format on

template <std::size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], char32_t c) {
  // upper_bound finds the first range starting above c, so only the range before it can hold c.
  // With ranges {10,20} and {30,40}: c = 35 lands after the second range, and 35 <= 40 holds; c =
  // 25 lands before the second, and 25 <= 20 fails; c = 5 lands at the start and gives false.
  const auto* it =
      std::upper_bound(std::begin(ranges), std::end(ranges), c,
                       [](char32_t v, const CodePointRange& r) { return v < r.first; });
  return it != std::begin(ranges) && c <= (it - 1)->last;
}

bool is_id_start(char32_t c) { return in_ranges(kIdStart, c); }
bool is_id_continue(char32_t c) { return in_ranges(kIdContinue, c); }

}  // namespace

}  // namespace quilmar::base
