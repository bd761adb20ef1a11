#include "base/percent_encoding.h"

#include "base/utf8.h"

namespace quilmar::base {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_percent_encode_set(char32_t c, PercentEncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case PercentEncodeSet::kC0Control:
      return false;
    case PercentEncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case PercentEncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case PercentEncodeSet::kSpecialQuery:
      return c == '\'' || in_percent_encode_set(c, PercentEncodeSet::kQuery);
    case PercentEncodeSet::kPath:
      return c == '?' || c == '^' || c == '`' || c == '{' || c == '}' ||
             in_percent_encode_set(c, PercentEncodeSet::kQuery);
    case PercentEncodeSet::kUserinfo:
      return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
             c == '|' || in_percent_encode_set(c, PercentEncodeSet::kPath);
    case PercentEncodeSet::kComponent:
      return (c >= '$' && c <= '&') || c == '+' || c == ',' ||
             in_percent_encode_set(c, PercentEncodeSet::kUserinfo);
    case PercentEncodeSet::kFormUrlencoded:
      return c == '!' || (c >= '\'' && c <= ')') || c == '~' ||
             in_percent_encode_set(c, PercentEncodeSet::kComponent);
  }
  return true;
}

void percent_encode_append(std::string& out, std::string_view utf8, PercentEncodeSet set,
                           bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : utf8) {
    const auto byte = static_cast<unsigned char>(ch);
    if (space_as_plus && byte == ' ') {
      out.push_back('+');
    } else if (in_percent_encode_set(byte, set)) {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
}

std::string percent_encode(std::string_view utf8, PercentEncodeSet set, bool space_as_plus) {
  std::string out;
  out.reserve(utf8.size());
  percent_encode_append(out, utf8, set, space_as_plus);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
        hex_value(input[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

std::string percent_decode_to_text(std::string_view input) {
  return repair_utf8(percent_decode(input));
}

}  // namespace quilmar::base
