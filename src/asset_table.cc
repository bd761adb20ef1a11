/*
 * Looks up stored assets and per-page hashes by binary search over the spans given at
 * construction, which must be sorted by path for the search to find anything.
 */
#include "src/asset_table.h"

#include <algorithm>

#include "base/brotli.h"

namespace quilmar {

std::optional<base::Result<std::string>> AssetTable::get(std::string_view path) const {
  auto it = std::lower_bound(assets_.begin(), assets_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  // lower_bound returns the first entry whose path is not below the key; reaching the end, or
  // landing on a different path, means there is no entry.
  if (it == assets_.end() || it->path != path) return std::nullopt;
  return base::brotli_decode(it->compressed)
      .wrap_error("failed to decompress asset " + std::string(path));
}

std::span<const std::string_view> AssetTable::csp_hashes(std::string_view html_path) const {
  auto it =
      std::lower_bound(html_hashes_.begin(), html_hashes_.end(), html_path,
                       [](const CspHashEntry& e, std::string_view p) { return e.html_path < p; });
  if (it == html_hashes_.end() || it->html_path != html_path) return {};
  return it->hashes;
}

}  // namespace quilmar
