#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/url_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Pattern text, then optionally a URL to match against after a newline.
  auto newline = input.find('\n');
  auto pattern = quilmar::base::UrlPattern::create(input.substr(0, newline), std::nullopt, {});
  if (pattern.ok() && newline != std::string_view::npos) {
    auto url = quilmar::base::parse_url(input.substr(newline + 1));
    if (url.ok()) (void)pattern->matches(*url);
  }
  return 0;
}
