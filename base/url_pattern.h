// URL patterns as the WHATWG URL Pattern Standard defines them
// (`new URLPattern(...)`, `test`, `exec`), plus `matches` for URLs that are
// already parsed, which is how the grant table checks a page's address.
//
// Threads: a UrlPattern is immutable once created; any thread may call its
// const members, also at the same time. The free functions are pure; any
// thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/url.h"

namespace quilmar::base {

// The URLPatternInit dictionary: every member may be absent.
struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;
  std::optional<std::string> base_url;

  friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

struct UrlPatternOptions {
  bool ignore_case = false;
};

// One component's match: the text it was matched against and the groups in
// the pattern's order. A group whose optional part did not take part in the
// match holds nullopt (JavaScript's undefined).
struct UrlPatternComponentResult {
  std::string input;
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;

  friend bool operator==(const UrlPatternComponentResult&,
                         const UrlPatternComponentResult&) = default;
};

// What `test`/`exec` were given: a URL string (and then perhaps a base URL
// string as a second input) or a dictionary.
using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

struct UrlPatternResult {
  std::vector<UrlPatternInput> inputs;
  UrlPatternComponentResult protocol;
  UrlPatternComponentResult username;
  UrlPatternComponentResult password;
  UrlPatternComponentResult hostname;
  UrlPatternComponentResult port;
  UrlPatternComponentResult pathname;
  UrlPatternComponentResult search;
  UrlPatternComponentResult hash;
};

// Components longer than this (in bytes) never match a pattern component
// that needs the regular-expression engine; plain "*" and fixed-text
// components have no limit.
inline constexpr std::size_t kUrlPatternMaxMatchInput = 64 * 1024;

class UrlPattern {
 public:
  // `new URLPattern(input, baseURL?, options)` with a constructor string
  // such as "https://*.example.com/app/:page".
  [[nodiscard]] static Result<UrlPattern> create(std::string_view input,
                                                 std::optional<std::string_view> base_url = {},
                                                 UrlPatternOptions options = {});
  // `new URLPattern(init, options)`.
  [[nodiscard]] static Result<UrlPattern> create(const UrlPatternInit& init,
                                                 UrlPatternOptions options = {});

  // A URL string that does not parse (or whose base does not) simply does
  // not match, as in JavaScript; so these never fail. JavaScript's one
  // TypeError (a dictionary together with a base URL) cannot be expressed.
  [[nodiscard]] bool test(std::string_view input,
                          std::optional<std::string_view> base_url = {}) const;
  [[nodiscard]] bool test(const UrlPatternInit& input) const;
  [[nodiscard]] std::optional<UrlPatternResult> exec(
      std::string_view input, std::optional<std::string_view> base_url = {}) const;
  [[nodiscard]] std::optional<UrlPatternResult> exec(const UrlPatternInit& input) const;

  // Tests an already parsed URL without building a result. Never throws.
  [[nodiscard]] bool matches(const Url& url) const noexcept;

  // The normalised pattern strings, as the JavaScript getters give them.
  [[nodiscard]] const std::string& protocol() const;
  [[nodiscard]] const std::string& username() const;
  [[nodiscard]] const std::string& password() const;
  [[nodiscard]] const std::string& hostname() const;
  [[nodiscard]] const std::string& port() const;
  [[nodiscard]] const std::string& pathname() const;
  [[nodiscard]] const std::string& search() const;
  [[nodiscard]] const std::string& hash() const;
  // True when some component holds a custom regular expression group.
  [[nodiscard]] bool has_regexp_groups() const;

  struct Component;  // compiled form of one component; defined in the .cc

 private:
  UrlPattern() = default;

  // Shared so that copies stay cheap; never changed after creation.
  std::shared_ptr<const std::vector<Component>> components_;
};

}  // namespace quilmar::base
