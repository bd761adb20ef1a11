// Semantic Versioning 2.0.0 (semver.org): parsing, precedence and text.
// Used for update checks and for the minimum-version field of bundles.
//
// Threads: immutable values and pure functions; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quilmar::base {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  // The whole string must be a version: no "v" prefix, no surrounding
  // whitespace, no leading zeros in numeric identifiers, no empty
  // identifiers, and numbers that fit in 64 bits.
  static Result<SemanticVersion> parse(std::string_view text);

  [[nodiscard]] std::string to_string() const;

  // Precedence per §11; build metadata is ignored, so versions that differ
  // only in build are equivalent but not equal (hence a weak ordering).
  friend std::weak_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
  // Exact identity, build metadata included.
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

}  // namespace quilmar::base
