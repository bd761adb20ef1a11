// The Windows build without a cross-compiled libbrotli: decoding is
// reported as unavailable rather than left out, so callers compile alike.
#include "base/brotli.h"

namespace quilmar::base {

bool brotli_available() { return false; }

Result<std::string> brotli_decode(std::span<const std::uint8_t>, std::size_t) {
  return Error(std::string(kBrotliUnavailable));
}

Result<std::string> brotli_decode(std::string_view, std::size_t) {
  return Error(std::string(kBrotliUnavailable));
}

}  // namespace quilmar::base
