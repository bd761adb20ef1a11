// Brotli (RFC 7932) decoding for compressed bundle assets and responses.
//
// Linux builds use the system's libbrotlidec. A Windows build has it only
// when a cross-compiled libbrotli was supplied; otherwise every call fails
// with kBrotliUnavailable, and callers check brotli_available() to avoid
// advertising "br" in Accept-Encoding.
//
// Threads: pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quilmar::base {

inline constexpr std::string_view kBrotliUnavailable =
    "Brotli decoding is not available in this build";

[[nodiscard]] bool brotli_available();

// Decodes one complete Brotli stream. A corrupt stream, a truncated one,
// bytes after the end of the stream, or output beyond `max_output` bytes
// (a guard against decompression bombs) give an error.
Result<std::string> brotli_decode(std::span<const std::uint8_t> compressed,
                                  std::size_t max_output = std::numeric_limits<std::size_t>::max());
Result<std::string> brotli_decode(std::string_view compressed,
                                  std::size_t max_output = std::numeric_limits<std::size_t>::max());

}  // namespace quilmar::base
