// Which pages count as the program's own (local) for the grant check: the
// asset scheme's pages, the configured front-end address and hosts named
// after the application's own schemes. Everything else is remote.
//
// Threads: immutable values and pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/url.h"
#include "src/grant_table.h"

namespace quilmar::bridge {

struct OriginRules {
  // The manifest's front-end address; none in this build, and the asset
  // scheme's base address stands in for it.
  std::optional<base::Url> frontend;
  // Schemes the application registered itself (none in this build).
  std::vector<std::string> app_schemes;
};

[[nodiscard]] Origin classify_origin(const base::Url& url, const OriginRules& rules);

}  // namespace quilmar::bridge
