// Base64 with the standard alphabet and padding (RFC 4648 §4), as the
// DevTools protocol carries binary values (request bodies, response bodies).
//
// Decoding accepts only the canonical form, the one encoding gives: a
// length that is a multiple of four, "=" only at the end and exactly as
// many as the last group needs (none, one or two), and the unused low bits
// of the last character zero. Anything else has no single meaning and is
// refused rather than guessed at.
//
// Threads: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quilmar::base {

[[nodiscard]] std::string base64_encode(std::string_view bytes);

// The bytes, or nothing when `text` is not canonical base64.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

}  // namespace quilmar::base
