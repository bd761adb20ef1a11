/*
 * Repairs and encodes UTF-8. for_each_code_point decodes bytes into code points and substitutes
 * the replacement character for invalid sequences; repair_utf8 passes each code point to
 * append_utf8 to re-encode it. The decoder tracks how many continuation bytes remain and the
 * allowed range for the next one. That range is narrowed after E0, ED, F0 and F4 lead bytes to
 * reject overlong forms, surrogates and values above U+10FFFF.
 */
#include "base/utf8.h"

#include <cstdint>

namespace quilmar::base {

namespace {

// The Encoding Standard's UTF-8 decoder, one byte at a time. `emit` is called
// with each code point; a byte that ends an invalid sequence early is
// processed again, so every maximal invalid subpart costs one U+FFFD.
template <typename Emit>
void for_each_code_point(std::string_view bytes, Emit&& emit) {
  // lower and upper bound the next continuation byte. They reset to 80..BF after every accepted or
  // rejected continuation, so only the first continuation byte sees a narrowed range.
  char32_t code_point = 0;
  int bytes_needed = 0;
  int bytes_seen = 0;
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    if (bytes_needed == 0) {
      ++i;
      if (byte <= 0x7F) {
        emit(static_cast<char32_t>(byte));
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        bytes_needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // E0 demands A0 or more so three-byte forms cannot encode values below U+0800; ED stops at
        // 9F so surrogates cannot be produced.
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        bytes_needed = 2;
        code_point = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        // F0 starts at 90 to rule out overlong four-byte forms; F4 stops at 8F so nothing above
        // U+10FFFF is decoded.
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        bytes_needed = 3;
        code_point = byte & 0x07;
      } else {
        // Reached for bytes 80..C1 and F5..FF, which never start a sequence; each such byte costs
        // one replacement.
        emit(kReplacementCharacter);
      }
      continue;
    }
    // i is not advanced, so the offending byte ends the sequence with a single replacement and is
    // read again as a possible lead byte: E2 82 41 yields one replacement followed by 'A'.
    if (byte < lower || byte > upper) {
      // Leave the byte for the next round.
      code_point = 0;
      bytes_needed = bytes_seen = 0;
      lower = 0x80;
      upper = 0xBF;
      emit(kReplacementCharacter);
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++bytes_seen == bytes_needed) {
      emit(code_point);
      code_point = 0;
      bytes_needed = bytes_seen = 0;
    }
  }
  // Input that ends mid-sequence gets one final replacement, so F0 9F 98 yields just one.
  if (bytes_needed != 0) emit(kReplacementCharacter);
}

}  // namespace

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  // Valid input comes back the same length; each replacement takes three bytes, so malformed input
  // can still grow past this reservation.
  out.reserve(bytes.size());
  for_each_code_point(bytes, [&out](char32_t c) { append_utf8(out, c); });
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
    return;
  }
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementCharacter;
  // Two bytes below 0x800, three below 0x10000, otherwise four; every length ends with the byte
  // appended after the branch. For example 0x20AC gives E0|0x2 = E2, then 80|(0x82&0x3F) = 82,
  // then 80|0x2C = AC.
  if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
  }
  out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
}

}  // namespace quilmar::base
