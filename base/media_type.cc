/*
 * Parses a media type string into a lower-cased type, a lower-cased subtype and an ordered
 * parameter list, and serialises it back. parse trims the outer HTTP whitespace, splits at the
 * first "/" and the next ";", then walks the parameters with one position index that the collect
 * helpers share; each helper moves it past what it consumed. Only a missing or non-token type or
 * subtype fails the parse, while a bad parameter is skipped. to_string quotes values that are not
 * tokens, and the tests check that its output parses back to an equal value.
 */
#include "base/media_type.h"

#include <algorithm>
#include <cstddef>

#include "base/http.h"

namespace quilmar::base {

namespace {

bool is_http_whitespace(char c) { return c == '\n' || c == '\r' || c == '\t' || c == ' '; }

bool is_quoted_string_token_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Allows tab, printable ASCII and every byte from 0x80 up. Any other control or DEL in a value
  // causes parse to drop that parameter.
  return byte == 0x09 || (byte >= 0x20 && byte <= 0x7E) || byte >= 0x80;
}

std::string_view trim_trailing_whitespace(std::string_view text) {
  while (!text.empty() && is_http_whitespace(text.back())) text.remove_suffix(1);
  return text;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

// "Collect a sequence of code points" that are not in `stop`.
std::string_view collect_until(std::string_view text, std::size_t& position,
                               std::string_view stop) {
  const std::size_t start = position;
  while (position < text.size() && stop.find(text[position]) == std::string_view::npos) {
    ++position;
  }
  return text.substr(start, position - start);
}

// "Collect an HTTP quoted string" with extract-value set; `position` is at
// the opening quote. An unterminated string runs to the end of the input.
std::string collect_quoted_string(std::string_view text, std::size_t& position) {
  std::string value;
  ++position;
  while (true) {
    value.append(collect_until(text, position, "\"\\"));
    if (position >= text.size()) break;
    const char quote_or_backslash = text[position++];
    if (quote_or_backslash == '\\') {
      if (position >= text.size()) {
        value.push_back('\\');
        break;
      }
      value.push_back(text[position++]);
    } else {
      break;
    }
  }
  return value;
}

Error media_type_error(std::string_view text, std::string_view why) {
  return Error(std::string(why)).wrap("invalid media type \"" + std::string(text) + "\"");
}

}  // namespace

Result<MediaType> MediaType::parse(std::string_view input) {
  std::string_view text = input;
  while (!text.empty() && is_http_whitespace(text.front())) text.remove_prefix(1);
  text = trim_trailing_whitespace(text);

  // position indexes the trimmed text. Errors still quote the untrimmed input.
  std::size_t position = 0;
  const std::string_view type = collect_until(text, position, "/");
  if (!is_valid_token(type)) return media_type_error(input, "type is empty or not a token");
  if (position >= text.size()) return media_type_error(input, "no subtype");
  ++position;
  // Only trailing whitespace is trimmed here, so "text/ html" fails the token check on its leading
  // space.
  const std::string_view subtype = trim_trailing_whitespace(collect_until(text, position, ";"));
  if (!is_valid_token(subtype)) return media_type_error(input, "subtype is empty or not a token");

  MediaType result;
  result.type_ = ascii_lowercase(type);
  result.subtype_ = ascii_lowercase(subtype);

  // On each pass, position sits on the ";" that ended the previous piece.
  while (position < text.size()) {
    ++position;  // past ';'
    while (position < text.size() && is_http_whitespace(text[position])) ++position;
    std::string name = ascii_lowercase(collect_until(text, position, ";="));
    if (position < text.size()) {
      // A name with no "=" (as in "a/b;x;y=2") is dropped, and the loop resumes at that ";".
      if (text[position] == ';') continue;
      ++position;  // past '='
    }
    // A name or "=" at the very end has no value, so that parameter is dropped.
    if (position >= text.size()) break;

    std::string value;
    if (text[position] == '"') {
      value = collect_quoted_string(text, position);
      // Anything between the closing quote and the next ";" is discarded: x="1"junk keeps 1.
      collect_until(text, position, ";");
    } else {
      value = std::string(trim_trailing_whitespace(collect_until(text, position, ";")));
      // Only an unquoted empty value is dropped. A quoted "" survives as an empty value.
      if (value.empty()) continue;
    }

    // Malformed or repeated parameters are dropped, not fatal: the standard
    // keeps the rest of the type usable.
    if (is_valid_token(name) &&
        std::all_of(value.begin(), value.end(), is_quoted_string_token_code_point) &&
        !result.parameter(name).has_value()) {
      result.parameters_.emplace_back(std::move(name), std::move(value));
    }
  }
  return result;
}

// Does a linear scan with exact byte comparison. parse calls it before each insert to keep the
// first of a repeated name, so parsing is quadratic in the number of parameters.
std::optional<std::string_view> MediaType::parameter(std::string_view name) const {
  for (const Parameter& parameter : parameters_) {
    if (parameter.first == name) return parameter.second;
  }
  return std::nullopt;
}

std::string MediaType::to_string() const {
  std::string out = essence();
  for (const auto& [name, value] : parameters_) {
    out.append(";").append(name).push_back('=');
    // Non-token values are quoted; the tests show an empty value serialised as x="".
    if (is_valid_token(value)) {
      out.append(value);
      continue;
    }
    out.push_back('"');
    for (char c : value) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out;
}

}  // namespace quilmar::base
