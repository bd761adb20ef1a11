// The JavaScript regular expressions that URL patterns compile to, turned
// into std::regex; and the code point helpers the pattern parser shares with
// that translation. Internal to base/url_pattern*.cc, not public API.
//
// Threads: pure functions; any thread.
//
// Regular expressions. The standard compiles each component to a JavaScript
// RegExp with the "v" flag (and "i" for ignoreCase). We write that same
// regular expression, then translate it to std::regex's ECMAScript grammar
// over UTF-8 bytes: every ".", character class and class escape becomes byte
// sequences that match exactly one code point of the same set, so wildcards
// never split a multi-byte character; \u escapes become UTF-8; v-mode
// nested classes and "&&"/"--" are computed as code point sets. Fixed text
// and plain "*" components ("/app", "/app/*", "*.example.com") skip the
// engine. Where the result still differs from JavaScript:
//  - Case-insensitive matching folds ASCII letters only; JavaScript also
//    folds non-ASCII letters (and U+017F, U+212A to s, k). Canonical
//    components are percent-encoded or punycode, so this only shows in
//    custom groups that spell non-ASCII characters with \u escapes.
//  - Refused as invalid, though JavaScript accepts them: lookbehind "(?<="
//    "(?<!", named groups "(?<name>" and "\k<name>", property escapes
//    "\p{..}" "\P{..}", "\q{..}" in classes, modifiers "(?i:", repetition
//    counts above 1000, nesting deeper than 32 groups or classes, and
//    expressions past std::regex's own state limit.
//  - A set that holds nearly all non-ASCII code points (".", "[^\/]", "\S")
//    is written as "not one of the few missing ones, then any lead byte and
//    its continuation bytes", which is exact on valid UTF-8 only; URL
//    components always are.
//  - std::regex lets an iteration of "(x)?" match the empty string, where
//    JavaScript rejects it and leaves the group undefined. Our own groups
//    are corrected after matching; quantified empty alternatives inside a
//    custom group ("(?:a|)*") may still pick a different but equal-length
//    match.
//  - Matching runs std::regex's breadth-first (polynomial) executor, which
//    keeps JavaScript's priority order for captures and whose stack use does
//    not grow with the input. Back-references need the backtracking
//    executor, which recurses per character: such components refuse inputs
//    longer than 1000 bytes. Every component that needs the engine refuses
//    inputs longer than kUrlPatternMaxMatchInput. A refused input does not
//    match. Back-references under nested repetition can still take
//    exponential time; the engine has no time limit.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace quilmar::base::url_pattern_internal {

// Code points. Pattern strings are UTF-8; invalid sequences read as U+FFFD,
// as a JavaScript string conversion would give.
[[nodiscard]] std::u32string decode_utf8(std::string_view text);
[[nodiscard]] std::string encode_utf8(std::u32string_view text);

inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

struct TranslatedRegexp {
  std::string text;
  bool has_backreference = false;
};

// Translates a JavaScript "v"-flag regular expression ("vi" when
// `ignore_case`) to std::regex's ECMAScript grammar over UTF-8 bytes.
[[nodiscard]] Result<TranslatedRegexp> translate_regexp(std::u32string input, bool ignore_case);

}  // namespace quilmar::base::url_pattern_internal
