// Percent-encoding and -decoding as the WHATWG URL Standard defines them.
//
// Threads: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quilmar::base {

// The standard's percent-encode sets; each includes the ones above it in the
// standard's chain (C0 control < fragment, query < special-query, path <
// userinfo < component < application/x-www-form-urlencoded). Every set
// contains all code points above U+007E.
enum class PercentEncodeSet {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
  kFormUrlencoded,
};

[[nodiscard]] bool in_percent_encode_set(char32_t c, PercentEncodeSet set);

// "UTF-8 percent-encode" each code point of `utf8` (UTF-8 text) and append the
// result. Bytes of non-ASCII code points are always encoded; with
// `space_as_plus`, U+0020 becomes "+" (the form-urlencoded serialiser).
void percent_encode_append(std::string& out, std::string_view utf8, PercentEncodeSet set,
                           bool space_as_plus = false);
[[nodiscard]] std::string percent_encode(std::string_view utf8, PercentEncodeSet set,
                                         bool space_as_plus = false);

// "Percent-decode": bytes out, "%" followed by two hex digits becomes the byte
// they name; any other "%" stays as it is.
[[nodiscard]] std::string percent_decode(std::string_view input);

// As percent_decode, but a "%" that does not start an escape makes the whole
// input malformed (nothing is returned): for texts in which a "%" cannot
// stand for itself, such as the file URIs another program hands over.
[[nodiscard]] std::optional<std::string> percent_decode_strict(std::string_view input);

// Percent-decodes, then replaces invalid UTF-8 in the result by U+FFFD: the
// text that a decoded URL path stands for.
[[nodiscard]] std::string percent_decode_to_text(std::string_view input);

}  // namespace quilmar::base
