// UTF-8 decoding and encoding as the WHATWG Encoding Standard defines them:
// decoding never fails, each maximal invalid subsequence becomes U+FFFD.
//
// Threads: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quilmar::base {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// "UTF-8 decode without BOM" followed by UTF-8 encode: `bytes` with its
// invalid sequences replaced by U+FFFD (valid input comes back unchanged).
[[nodiscard]] std::string repair_utf8(std::string_view bytes);

// Appends the UTF-8 form of `c`; surrogates and values past U+10FFFF are
// written as U+FFFD.
void append_utf8(std::string& out, char32_t c);

}  // namespace quilmar::base
