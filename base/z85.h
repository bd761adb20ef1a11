// Z85, ZeroMQ RFC 32: binary as printable ASCII, four bytes to five
// characters, safe inside JSON strings and source code without escaping.
//
// Threads: pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quilmar::base {

// Refuses input whose length is not a multiple of 4; Z85 has no padding.
Result<std::string> z85_encode(std::span<const std::uint8_t> bytes);

// Refuses text whose length is not a multiple of 5, characters outside the
// alphabet, and groups whose value does not fit in 32 bits.
Result<std::vector<std::uint8_t>> z85_decode(std::string_view text);

}  // namespace quilmar::base
