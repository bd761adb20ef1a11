/*
 * Converts bytes to Z85 text and back, four bytes per five characters. Decoding uses a 256-entry
 * table built at compile time that maps each character to its digit or to a not-in-alphabet
 * marker.
 */
#include "base/z85.h"

#include <array>
#include <cstddef>

namespace quilmar::base {

namespace {

// A character's position is its digit value, so '0' is 0 and '#' is 84.
constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(kAlphabet.size() == 85);

constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  // Every byte starts as invalid, and only the 85 alphabet characters then get their index.
  for (auto& entry : table) entry = kNotInAlphabet;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecodeTable = make_decode_table();

}  // namespace

Result<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) {
    return Error("Z85 input length " + std::to_string(bytes.size()) + " is not a multiple of 4");
  }
  std::string text(bytes.size() / 4 * 5, '\0');
  for (std::size_t in = 0, out = 0; in < bytes.size(); in += 4, out += 5) {
    // Each group is read big-endian into one 32-bit value.
    std::uint32_t value = (std::uint32_t{bytes[in]} << 24) | (std::uint32_t{bytes[in + 1]} << 16) |
                          (std::uint32_t{bytes[in + 2]} << 8) | std::uint32_t{bytes[in + 3]};
    // Digits are written from the last position back, so the most significant base-85 digit comes
    // first: for example, the value 86 gives "00011".
    for (int i = 4; i >= 0; --i) {
      text[out + static_cast<std::size_t>(i)] = kAlphabet[value % 85];
      value /= 85;
    }
  }
  return text;
}

Result<std::vector<std::uint8_t>> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0) {
    return Error("Z85 text length " + std::to_string(text.size()) + " is not a multiple of 5");
  }
  std::vector<std::uint8_t> bytes(text.size() / 5 * 4);
  for (std::size_t in = 0, out = 0; in < text.size(); in += 5, out += 4) {
    // 85^5 exceeds 2^32, so accumulate in 64 bits and check the group.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 5; ++i) {
      const std::uint8_t digit = kDecodeTable[static_cast<unsigned char>(text[in + i])];
      if (digit == kNotInAlphabet) {
        return Error("Z85 text has a character outside the alphabet at offset " +
                     std::to_string(in + i));
      }
      value = value * 85 + digit;
    }
    // The largest group, "#####", is 85^5-1 = 4437053124. Anything past 0xFFFFFFFF is refused
    // rather than truncated by the casts below.
    if (value > 0xFFFFFFFFu) {
      return Error("Z85 group at offset " + std::to_string(in) + " exceeds 32 bits");
    }
    bytes[out] = static_cast<std::uint8_t>(value >> 24);
    bytes[out + 1] = static_cast<std::uint8_t>(value >> 16);
    bytes[out + 2] = static_cast<std::uint8_t>(value >> 8);
    bytes[out + 3] = static_cast<std::uint8_t>(value);
  }
  return bytes;
}

}  // namespace quilmar::base
