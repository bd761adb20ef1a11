// URLs as the WHATWG URL Standard defines them: the parser (with the state
// overrides that the standard's setters use), the serialiser and the origin.
//
// Threads: pure functions over values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quilmar::base {

// The parser's states, named as in the standard. Only some are valid as a
// state override (scheme start, authority-less setters' states, host,
// hostname, port, path start, opaque path, query, fragment).
enum class UrlParserState {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kHostname,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// A URL record. All text members hold UTF-8 and are already percent-encoded
// as the parser leaves them.
struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised host; "" is the empty host
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;  // used when !has_opaque_path
  std::string opaque_path;        // used when has_opaque_path
  bool has_opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // Serialisation ("href"); `exclude_fragment` as in the standard.
  [[nodiscard]] std::string serialize(bool exclude_fragment = false) const;
  // The serialised origin: "scheme://host[:port]" for tuple origins, "null"
  // for opaque ones; blob: URLs take the origin of their inner URL.
  [[nodiscard]] std::string origin() const;
  [[nodiscard]] bool is_special() const;

  // The URL interface's getters.
  [[nodiscard]] std::string protocol() const;  // scheme + ":"
  [[nodiscard]] std::string host_with_port() const;
  [[nodiscard]] std::string hostname() const;
  [[nodiscard]] std::string port_text() const;
  [[nodiscard]] std::string pathname() const;
  [[nodiscard]] std::string search() const;  // "" or "?" + query
  [[nodiscard]] std::string hash() const;    // "" or "#" + fragment

  friend bool operator==(const Url&, const Url&) = default;
};

// The full parser: `input` against an optional base. The error names why
// parsing failed.
[[nodiscard]] Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The basic URL parser run on an existing record with a state override, as
// the URL interface's setters use it. On failure `url` may be partly
// changed, as in the standard; callers that care parse into a copy.
[[nodiscard]] Status parse_url_with_override(std::string_view input, Url& url,
                                             UrlParserState state_override);

// Setters that do not go through the parser.
void set_url_username(Url& url, std::string_view username);
void set_url_password(Url& url, std::string_view password);

[[nodiscard]] bool is_special_scheme(std::string_view scheme);
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

// The host parser on its own (`is_opaque` for non-special schemes). Returns
// the serialised host.
[[nodiscard]] Result<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace quilmar::base
