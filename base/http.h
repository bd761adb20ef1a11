// The HTTP model shared by the custom scheme handler and the network layer:
// request methods, status codes with their reason phrases, header name and
// value checks, and an ordered header list (RFC 9110).
//
// Threads: pure functions and plain values; any thread may use them. A
// HeaderList is not synchronised: one thread at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace quilmar::base {

// RFC 9110 §5.6.2: a `tchar` (letters and digits by ASCII, never the locale).
[[nodiscard]] bool is_token_char(char c);
// RFC 9110 §5.6.2: one or more `tchar`.
[[nodiscard]] bool is_valid_token(std::string_view text);

// Field names are tokens (RFC 9110 §5.1).
[[nodiscard]] bool is_valid_header_name(std::string_view name);

// Tab and visible ASCII only (bytes 0x09 and 0x20..0x7E). Stricter than RFC
// 9110's field-value, which admits obs-text: we refuse bytes >= 0x80 so that
// no value's meaning depends on a guessed encoding, and refuse CR, LF, NUL
// and other controls so a page can never split or smuggle a header.
[[nodiscard]] bool is_valid_header_value(std::string_view value);

enum class StandardMethod { kGet, kHead, kPost, kPut, kDelete, kConnect, kOptions, kTrace, kPatch };

// A request method: one of the standard ones or any other token. Methods are
// case-sensitive (RFC 9110 §9.1), so "get" is an extension method, not GET.
class Method {
 public:
  explicit Method(StandardMethod method);
  static Result<Method> parse(std::string_view token);

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] std::optional<StandardMethod> standard() const;
  // GET, HEAD, OPTIONS and TRACE (RFC 9110 §9.2.1).
  [[nodiscard]] bool is_safe() const;

  friend bool operator==(const Method&, const Method&) = default;

 private:
  explicit Method(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

// A three-digit status code, 100..999 (RFC 9110 §15: codes beyond the
// defined classes are still well-formed and must be passed through).
class StatusCode {
 public:
  static Result<StatusCode> from_int(int code);

  [[nodiscard]] int code() const { return code_; }
  // 1 for informational through 5 for server error; 6..9 for codes outside
  // the defined classes.
  [[nodiscard]] int code_class() const { return code_ / 100; }
  // The registered reason phrase, or none for an unregistered code.
  [[nodiscard]] std::optional<std::string_view> reason_phrase() const;

  friend bool operator==(const StatusCode&, const StatusCode&) = default;

 private:
  explicit StatusCode(int code) : code_(code) {}
  int code_;
};

// The reason phrase from the IANA HTTP Status Code Registry (plus 418 from
// RFC 2324); none for codes it does not list.
[[nodiscard]] std::optional<std::string_view> reason_phrase(int code);

// Header fields in the order they were added, duplicates kept (Set-Cookie
// and friends cannot be folded). Names compare case-insensitively and keep
// the spelling they were given.
class HeaderList {
 public:
  using Entry = std::pair<std::string, std::string>;
  using const_iterator = std::vector<Entry>::const_iterator;

  // Refuses an invalid name or value; the list is then unchanged.
  Status append(std::string_view name, std::string_view value);
  // Replaces the first field of that name in place and removes the others,
  // or appends when there is none.
  Status set(std::string_view name, std::string_view value);
  // Removes every field of that name; returns how many were removed.
  std::size_t remove(std::string_view name);

  [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const;
  [[nodiscard]] std::vector<std::string_view> get_all(std::string_view name) const;
  [[nodiscard]] bool contains(std::string_view name) const { return get(name).has_value(); }

  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  [[nodiscard]] const_iterator begin() const { return entries_.begin(); }
  [[nodiscard]] const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace quilmar::base
