// Callback and channel ids as the page sends them in headers.
//
// Threads: pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quilmar::bridge {

// Tab and visible ASCII only: the values a header may hold as text.
[[nodiscard]] bool is_header_text(std::string_view value);

// An unsigned 32-bit decimal number: digits with an optional leading "+",
// at most 4294967295. No sign, no spaces, no other characters.
[[nodiscard]] std::optional<std::uint32_t> parse_header_number(std::string_view text);

}  // namespace quilmar::bridge
