#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the base, the rest the input, so relative parsing is
  // explored too.
  auto newline = input.find('\n');
  auto base = quilmar::base::parse_url(input.substr(0, newline));
  if (newline != std::string_view::npos) {
    auto relative =
        quilmar::base::parse_url(input.substr(newline + 1), base.ok() ? &*base : nullptr);
    if (relative.ok()) {
      // Serialising and parsing again must give the same URL.
      const std::string href = relative->serialize();
      auto again = quilmar::base::parse_url(href);
      if (!again.ok() || again->serialize() != href) __builtin_trap();
    }
  }
  if (base.ok()) {
    (void)base->origin();
    quilmar::base::Url copy = *base;
    (void)quilmar::base::parse_url_with_override(input, copy,
                                                 quilmar::base::UrlParserState::kHostname);
  }
  return 0;
}
