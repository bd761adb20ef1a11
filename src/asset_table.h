// The program's own files, served by the application-asset scheme: assets
// stored Brotli-compressed and decompressed on each successful lookup, the
// content-security hashes for every page, and per-page hashes. This build
// carries none, so every lookup misses.
//
// Threads: immutable; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quilmar {

struct AssetEntry {
  std::string_view path;        // key: relative, "/"-separated, e.g. "index.html"
  std::string_view compressed;  // Brotli stream
};

struct CspHashEntry {
  std::string_view html_path;
  std::span<const std::string_view> hashes;
};

class AssetTable {
 public:
  // Entries and hashes sorted by path; the build generates them.
  AssetTable(std::span<const AssetEntry> assets, std::span<const std::string_view> global_hashes,
             std::span<const CspHashEntry> html_hashes)
      : assets_(assets), global_hashes_(global_hashes), html_hashes_(html_hashes) {}
  AssetTable() = default;

  [[nodiscard]] bool empty() const { return assets_.empty(); }

  // The decompressed asset, nothing when `path` has none, or the decoder's
  // error when the stored bytes are damaged.
  [[nodiscard]] std::optional<base::Result<std::string>> get(std::string_view path) const;

  [[nodiscard]] std::span<const std::string_view> global_csp_hashes() const {
    return global_hashes_;
  }
  [[nodiscard]] std::span<const std::string_view> csp_hashes(std::string_view html_path) const;

 private:
  std::span<const AssetEntry> assets_;
  std::span<const std::string_view> global_hashes_;
  std::span<const CspHashEntry> html_hashes_;
};

}  // namespace quilmar
