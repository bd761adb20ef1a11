/*
 * Implements URL percent-encoding and percent-decoding over bytes. Each encode set is expanded at
 * compile time into a row of 256 flags, built from printable_in_set, which defines a set as its
 * own additions plus the set it extends. Encoding copies runs of unflagged bytes and escapes the
 * rest. The lenient and strict decoders share one loop, and the text form repairs UTF-8 after
 * decoding.
 */
#include "base/percent_encoding.h"

#include <array>
#include <optional>

#include "base/utf8.h"

namespace quilmar::base {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Returns -1 for a non-hex character, so callers test for >= 0.
  return -1;
}

// Whether the ASCII code point `c` is in `set`; code points outside printable
// ASCII are in every set and never reach this.
constexpr bool printable_in_set(char32_t c, PercentEncodeSet set) {
  switch (set) {
    case PercentEncodeSet::kC0Control:
      return false;
    case PercentEncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case PercentEncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case PercentEncodeSet::kSpecialQuery:
      // The recursion follows the chain: each case adds its own characters and defers to the set
      // it extends. For example, kFormUrlencoded answers true for a space through kComponent,
      // kUserinfo, kPath and kQuery.
      return c == '\'' || printable_in_set(c, PercentEncodeSet::kQuery);
    case PercentEncodeSet::kPath:
      return c == '?' || c == '^' || c == '`' || c == '{' || c == '}' ||
             printable_in_set(c, PercentEncodeSet::kQuery);
    case PercentEncodeSet::kUserinfo:
      return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
             c == '|' || printable_in_set(c, PercentEncodeSet::kPath);
    case PercentEncodeSet::kComponent:
      return (c >= '$' && c <= '&') || c == '+' || c == ',' ||
             printable_in_set(c, PercentEncodeSet::kUserinfo);
    case PercentEncodeSet::kFormUrlencoded:
      return c == '!' || (c >= '\'' && c <= ')') || c == '~' ||
             printable_in_set(c, PercentEncodeSet::kComponent);
  }
  return true;
}

// Assumes kFormUrlencoded is the last enumerator; a set placed after it would have no row.
constexpr int kSetCount = static_cast<int>(PercentEncodeSet::kFormUrlencoded) + 1;

// One row of 256 flags a set, so that encoding tests each byte once.
constexpr auto kEncodeTable = [] {
  std::array<std::array<bool, 256>, kSetCount> table{};
  for (int set = 0; set < kSetCount; ++set) {
    for (int byte = 0; byte < 256; ++byte) {
      table[set][byte] =
          byte < 0x20 || byte > 0x7E ||
          printable_in_set(static_cast<char32_t>(byte), static_cast<PercentEncodeSet>(set));
    }
  }
  return table;
}();

}  // namespace

bool in_percent_encode_set(char32_t c, PercentEncodeSet set) {
  // Code points above U+00FF lie outside the table and count as members. Testing that first keeps
  // the index below 256.
  return c > 0xFF || kEncodeTable[static_cast<int>(set)][c];
}

void percent_encode_append(std::string& out, std::string_view utf8, PercentEncodeSet set,
                           bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::array<bool, 256>& encode = kEncodeTable[static_cast<int>(set)];
  // With space_as_plus, a space stops the copy even when the set does not flag it, and is written
  // as "+" below.
  auto stops = [&](unsigned char byte) { return encode[byte] || (space_as_plus && byte == ' '); };
  out.reserve(out.size() + utf8.size());
  std::size_t i = 0;
  for (;;) {
    // Copy the run of bytes that stay as they are in one go.
    const std::size_t start = i;
    while (i < utf8.size() && !stops(static_cast<unsigned char>(utf8[i]))) ++i;
    out.append(utf8, start, i - start);
    if (i == utf8.size()) return;
    const auto byte = static_cast<unsigned char>(utf8[i++]);
    if (space_as_plus && byte == ' ') {
      out.push_back('+');
    } else {
      // Writes the high nibble, then the low one, in upper case: byte 0xBC becomes "%BC".
      const char escape[3] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(escape, 3);
    }
  }
}

std::string percent_encode(std::string_view utf8, PercentEncodeSet set, bool space_as_plus) {
  std::string out;
  out.reserve(utf8.size());
  percent_encode_append(out, utf8, set, space_as_plus);
  return out;
}

namespace {

// With `strict`, a "%" that starts no escape fails the whole input.
std::optional<std::string> decode(std::string_view input, bool strict) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // i + 2 < size requires both hex digits to be present, so a trailing "%4" is not treated as an
    // escape.
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
        hex_value(input[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else if (input[i] == '%' && strict) {
      return std::nullopt;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

}  // namespace

// The dereference holds because decode returns nothing only when strict is set.
std::string percent_decode(std::string_view input) { return *decode(input, false); }

std::optional<std::string> percent_decode_strict(std::string_view input) {
  return decode(input, true);
}

std::string percent_decode_to_text(std::string_view input) {
  return repair_utf8(percent_decode(input));
}

}  // namespace quilmar::base
