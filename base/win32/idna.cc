// UTS #46 through the system's IdnToAscii (normaliz). Windows maps and
// checks Unicode labels itself, but labels that already are Punycode pass
// through unchecked (and, under Wine, in their original case), so those are
// decoded (RFC 3492) and checked here. Remaining differences from ICU are
// listed beside the conformance test.
#include "base/idna.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "base/win32/text.h"

namespace quilmar::base {

namespace {

std::wstring code_points_to_utf16(const std::u32string& code_points) {
  std::wstring out;
  for (const char32_t c : code_points) {
    if (c >= 0x10000) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

Result<std::string> idn_to_ascii(const std::wstring& wide, bool be_strict) {
  const DWORD flags = be_strict ? IDN_USE_STD3_ASCII_RULES : 0;
  const int length =
      wide.empty() ? 0 : IdnToAscii(flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0);
  std::wstring ascii(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length <= 0 ||
      IdnToAscii(flags, wide.data(), static_cast<int>(wide.size()), ascii.data(), length) <= 0) {
    return Error("IDNA: invalid domain name (IdnToAscii error " + std::to_string(GetLastError()) +
                 ")");
  }
  std::string out;
  out.reserve(ascii.size());
  for (const wchar_t c : ascii) {
    if (c > 0x7F) return Error("IDNA: IdnToAscii returned non-ASCII text");
    out.push_back(ascii_lower(static_cast<char>(c)));
  }
  return out;
}

// RFC 3492 decoding of the part of a label after "xn--"; nothing when it is
// not valid Punycode.
std::optional<std::u32string> decode_punycode(std::string_view input) {
  constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
  constexpr std::uint32_t kMax = 0x7FFFFFFF;
  auto adapt = [](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
      delta /= kBase - kTMin;
      k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
  };
  auto digit_value = [](char c) -> std::uint32_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
    if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
    return kBase;
  };

  std::u32string output;
  std::size_t in = 0;
  const std::size_t delimiter = input.rfind('-');
  if (delimiter != std::string_view::npos) {
    for (std::size_t j = 0; j < delimiter; ++j) {
      if (static_cast<unsigned char>(input[j]) >= 0x80) return std::nullopt;
      output.push_back(static_cast<unsigned char>(input[j]));
    }
    in = delimiter + 1;
  }
  std::uint32_t n = 0x80, i = 0, bias = 72;
  while (in < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      const std::uint32_t digit = digit_value(input[in++]);
      if (digit >= kBase || digit > (kMax - i) / w) return std::nullopt;
      i += digit * w;
      const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
      if (digit < t) break;
      if (w > kMax / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto points = static_cast<std::uint32_t>(output.size() + 1);
    bias = adapt(i - old_i, points, old_i == 0);
    if (i / points > kMax - n) return std::nullopt;
    n += i / points;
    i %= points;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    output.insert(output.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return output;
}

// UTS #46 for a label that already is Punycode: it must decode to a
// non-ASCII label that the system would itself encode the same way.
Status check_punycode_label(std::string_view label, bool be_strict) {
  // Far beyond any DNS label; keeps decoding, which inserts, cheap.
  if (label.size() > 1024) return Error("IDNA: Punycode label too long");
  const std::optional<std::u32string> decoded = decode_punycode(label.substr(4));
  if (!decoded ||
      std::all_of(decoded->begin(), decoded->end(), [](char32_t c) { return c < 0x80; })) {
    return Error("IDNA: invalid Punycode label");
  }
  const Result<std::string> again = idn_to_ascii(code_points_to_utf16(*decoded), be_strict);
  if (!again || *again != label) return Error("IDNA: Punycode label is not in its valid form");
  return {};
}

}  // namespace

Result<std::string> uts46_to_ascii(std::string_view domain, bool be_strict) {
  // The system measures in int; a longer name is no domain anyone can use.
  if (domain.size() > 0xFFFFFF) return Error("IDNA: domain name too long");
  Result<std::string> ascii = idn_to_ascii(win32::utf8_to_utf16(domain), be_strict);
  if (!ascii) return ascii;
  const std::string_view text = *ascii;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t dot = std::min(text.find('.', start), text.size());
    const std::string_view label = text.substr(start, dot - start);
    if (label.size() >= 4 && label.substr(0, 4) == "xn--") {
      const Status status = check_punycode_label(label, be_strict);
      if (!status) return status.error();
    }
    start = dot + 1;
  }
  return ascii;
}

}  // namespace quilmar::base
