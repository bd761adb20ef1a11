#include "bridge/invoke_key.h"

#include "base/random.h"
#include "base/z85.h"

namespace quilmar::bridge {

base::Result<InvokeKey> InvokeKey::generate() {
  std::array<std::uint8_t, kRandomBytes> bytes{};
  if (auto filled = base::fill_random(bytes); !filled) {
    return filled.error().wrap("cannot draw the invoke key");
  }
  return from_bytes(bytes);
}

InvokeKey InvokeKey::from_bytes(const std::array<std::uint8_t, kRandomBytes>& bytes) {
  // 16 is a multiple of 4, so the encoder cannot refuse.
  return InvokeKey(base::z85_encode(bytes).value());
}

bool InvokeKey::matches(std::string_view received) const {
  // The length is no secret (every key has 20 characters); the bytes are.
  if (received.size() != text_.size()) return false;
  // volatile keeps the compiler from turning the loop into an early exit.
  volatile std::uint8_t difference = 0;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    difference = static_cast<std::uint8_t>(difference | (static_cast<std::uint8_t>(text_[i]) ^
                                                         static_cast<std::uint8_t>(received[i])));
  }
  return difference == 0;
}

std::string InvokeKey::redact(std::string_view text) const {
  if (text_.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (auto found = text.find(text_); found != std::string_view::npos;
       found = text.find(text_, start)) {
    out.append(text.substr(start, found - start)).append(kRedactedText);
    start = found + text_.size();
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace quilmar::bridge
