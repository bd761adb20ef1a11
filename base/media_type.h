// Media types (MIME types) as the WHATWG MIME Sniffing Standard parses and
// serialises them: "parse a MIME type" and "serialize a MIME type".
//
// The input is taken byte for byte as code points U+0000..U+00FF, the way
// Fetch isomorphic-decodes header values; bytes >= 0x80 are therefore only
// allowed inside parameter values, as the standard allows U+0080..U+00FF.
//
// Threads: immutable values and pure functions; any thread may use them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace quilmar::base {

class MediaType {
 public:
  using Parameter = std::pair<std::string, std::string>;

  static Result<MediaType> parse(std::string_view text);

  // Lower-cased.
  [[nodiscard]] const std::string& type() const { return type_; }
  [[nodiscard]] const std::string& subtype() const { return subtype_; }
  // "type/subtype", without parameters.
  [[nodiscard]] std::string essence() const { return type_ + '/' + subtype_; }
  // In input order, names lower-cased, values unquoted; for a repeated name
  // the first occurrence is the one kept.
  [[nodiscard]] const std::vector<Parameter>& parameters() const { return parameters_; }
  // `name` must be lower-case, as stored.
  [[nodiscard]] std::optional<std::string_view> parameter(std::string_view name) const;

  // Values that are not a token (or are empty) are quoted, with `"` and `\`
  // escaped.
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const MediaType&, const MediaType&) = default;

 private:
  std::string type_;
  std::string subtype_;
  std::vector<Parameter> parameters_;
};

}  // namespace quilmar::base
