/*
 * Implements the HTTP model with two constant tables: method names indexed by StandardMethod, and
 * reason phrases sorted by code for binary search. check_field validates a field before any
 * HeaderList change, so a refused append or set leaves the list as it was. HeaderList keeps its
 * entries in a vector, and every lookup is a linear scan that ignores ASCII case.
 */
#include "base/http.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "base/ascii.h"

namespace quilmar::base {

namespace {

// Positions must match the StandardMethod enumerators: the Method constructor indexes this array
// by the enum value and standard() turns a position back into the enum, so reordering one without
// the other mismatches names.
constexpr std::array<std::string_view, 9> kStandardMethodNames = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};

struct Reason {
  int code;
  std::string_view phrase;
};

// Sorted by code. 306 is registered as "(Unused)" and so has no phrase here.
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

bool is_token_char(char c) {
  return is_ascii_alphanumeric(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_valid_token(std::string_view text) {
  // An empty text is not a token, so an empty method or header name is refused.
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

bool is_valid_header_name(std::string_view name) { return is_valid_token(name); }

bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    // Going through unsigned char makes bytes from 0x80 up compare as large values and fail the
    // range test; DEL (0x7F) also falls outside it.
    const auto byte = static_cast<unsigned char>(c);
    return byte == 0x09 || (byte >= 0x20 && byte <= 0x7E);
  });
}

Method::Method(StandardMethod method)
    : name_(kStandardMethodNames[static_cast<std::size_t>(method)]) {}

Result<Method> Method::parse(std::string_view token) {
  if (!is_valid_token(token)) {
    return Error("invalid HTTP method \"" + std::string(token) + "\"");
  }
  // The spelling is kept exactly, so standard() later matches only the upper-case standard names.
  return Method(std::string(token));
}

std::optional<StandardMethod> Method::standard() const {
  const auto found = std::find(kStandardMethodNames.begin(), kStandardMethodNames.end(), name_);
  if (found == kStandardMethodNames.end()) return std::nullopt;
  // The distance from the start is the enumerator's value, by the ordering rule on
  // kStandardMethodNames.
  return static_cast<StandardMethod>(std::distance(kStandardMethodNames.begin(), found));
}

bool Method::is_safe() const {
  // An extension method yields no value, which equals none of the four, so it is never safe.
  const auto method = standard();
  return method == StandardMethod::kGet || method == StandardMethod::kHead ||
         method == StandardMethod::kOptions || method == StandardMethod::kTrace;
}

Result<StatusCode> StatusCode::from_int(int code) {
  // Inclusive bounds: 100 and 999 pass, 99 and 1000 fail.
  if (code < 100 || code > 999) {
    return Error("invalid HTTP status code " + std::to_string(code));
  }
  return StatusCode(code);
}

std::optional<std::string_view> StatusCode::reason_phrase() const {
  // Qualified with base:: because the member's own name would otherwise hide the free function.
  return base::reason_phrase(code_);
}

std::optional<std::string_view> reason_phrase(int code) {
  // Binary search needs kReasons sorted by code. For 306 it lands on 307, whose code differs, so
  // the result is none; for 999 it runs past the end.
  const auto* found = std::lower_bound(std::begin(kReasons), std::end(kReasons), code,
                                       [](const Reason& r, int c) { return r.code < c; });
  if (found == std::end(kReasons) || found->code != code) return std::nullopt;
  return found->phrase;
}

namespace {

Status check_field(std::string_view name, std::string_view value) {
  // The name is checked first, so a field with both a bad name and a bad value reports the name.
  if (!is_valid_header_name(name)) {
    return Error("invalid HTTP header name \"" + std::string(name) + "\"");
  }
  if (!is_valid_header_value(value)) {
    return Error("invalid value for HTTP header \"" + std::string(name) + "\"");
  }
  return {};
}

}  // namespace

Status HeaderList::append(std::string_view name, std::string_view value) {
  // Validation comes before the push, so a refused field leaves the list untouched.
  if (auto checked = check_field(name, value); !checked) return checked;
  entries_.emplace_back(std::string(name), std::string(value));
  return {};
}

Status HeaderList::set(std::string_view name, std::string_view value) {
  if (auto checked = check_field(name, value); !checked) return checked;
  auto first = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return equals_ignoring_ascii_case(entry.first, name);
  });
  if (first == entries_.end()) {
    entries_.emplace_back(std::string(name), std::string(value));
    return {};
  }
  // Only the value is replaced; the stored field keeps its name spelling, so set("x", ...) on a
  // stored "X" leaves "X". Later matches are then erased: A, X: old1, B, x: old2 after set("X",
  // "new") becomes A, X: new, B.
  first->second = std::string(value);
  entries_.erase(std::remove_if(std::next(first), entries_.end(),
                                [&](const Entry& entry) {
                                  return equals_ignoring_ascii_case(entry.first, name);
                                }),
                 entries_.end());
  return {};
}

std::size_t HeaderList::remove(std::string_view name) {
  // std::erase_if returns how many entries it erased; zero when the name is absent.
  return std::erase_if(
      entries_, [&](const Entry& entry) { return equals_ignoring_ascii_case(entry.first, name); });
}

std::optional<std::string_view> HeaderList::get(std::string_view name) const {
  for (const Entry& entry : entries_) {
    // The first match in insertion order wins.
    if (equals_ignoring_ascii_case(entry.first, name)) return entry.second;
  }
  return std::nullopt;
}

std::vector<std::string_view> HeaderList::get_all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const Entry& entry : entries_) {
    // Views point into the stored strings, so they stay valid only until the list is next changed.
    if (equals_ignoring_ascii_case(entry.first, name)) values.push_back(entry.second);
  }
  return values;
}

}  // namespace quilmar::base
