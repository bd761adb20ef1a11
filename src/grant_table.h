// The grant table: which commands a page may run, for which windows, web
// views and page origins; and the grant check the bridge dispatcher runs for
// every request. This build's table is empty, so every check refuses.
//
// Threads: the table is immutable after creation. Its owner keeps it behind
// a mutex and the dispatcher calls `check` under that lock; the class itself
// does no locking.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "base/url_pattern.h"
#include "base/wildcard.h"
#include "src/permission_catalogue.h"

namespace quilmar {

// Where a request comes from: a page the program serves itself, or a remote
// page with its URL.
struct Origin {
  enum class Kind { kLocal, kRemote };
  Kind kind = Kind::kLocal;
  base::Url url;  // meaningful for remote origins only

  static Origin local() { return {}; }
  static Origin remote(base::Url url) { return {Kind::kRemote, std::move(url)}; }
};

// Which origins a grant entry applies to.
class ExecutionContext {
 public:
  static ExecutionContext local() { return ExecutionContext(std::nullopt); }
  static ExecutionContext remote(base::UrlPattern pattern) {
    return ExecutionContext(std::move(pattern));
  }

  [[nodiscard]] bool is_local() const { return !remote_pattern_.has_value(); }
  [[nodiscard]] const base::UrlPattern* remote_pattern() const {
    return remote_pattern_ ? &*remote_pattern_ : nullptr;
  }
  // Local matches local; remote matches a remote origin whose URL the
  // pattern matches; the two kinds never match each other.
  [[nodiscard]] bool matches(const Origin& origin) const;

 private:
  explicit ExecutionContext(std::optional<base::UrlPattern> pattern)
      : remote_pattern_(std::move(pattern)) {}
  std::optional<base::UrlPattern> remote_pattern_;
};

struct GrantEntry {
  std::optional<std::uint64_t> scope_id;
  std::vector<base::WildcardPattern> windows;
  std::vector<base::WildcardPattern> webviews;
  ExecutionContext context = ExecutionContext::local();
};

struct ScopeValues {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// Keyed by the full command text exactly as a page sends it.
using GrantEntries = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

// The outcome of a check: access carries the matching allowed entries, in
// their stored order; no access carries nothing.
struct GrantResult {
  std::vector<const GrantEntry*> entries;
  [[nodiscard]] bool allowed() const { return !entries.empty(); }
};

class GrantTable {
 public:
  GrantTable(GrantEntries allowed, GrantEntries denied,
             std::map<std::uint64_t, ScopeValues> command_scopes,
             std::map<std::string, ScopeValues> global_scopes, bool app_permissions);

  // The table this program is built with: no entries, no scopes, no app
  // permissions.
  static GrantTable empty() { return GrantTable({}, {}, {}, {}, false); }

  [[nodiscard]] GrantResult check(std::string_view command, std::string_view window_label,
                                  std::string_view webview_label, const Origin& origin) const;

  [[nodiscard]] bool has_app_permissions() const { return app_permissions_; }
  [[nodiscard]] const GrantEntries& allowed() const { return allowed_; }
  [[nodiscard]] const GrantEntries& denied() const { return denied_; }
  [[nodiscard]] const std::map<std::uint64_t, ScopeValues>& command_scopes() const {
    return command_scopes_;
  }
  [[nodiscard]] const std::map<std::string, ScopeValues>& global_scopes() const {
    return global_scopes_;
  }
  // One cache per command scope, created empty; resolved scope objects of
  // command handlers would be kept here.
  [[nodiscard]] std::size_t scope_cache_size() const { return scope_cache_.size(); }

 private:
  GrantEntries allowed_;
  GrantEntries denied_;
  std::map<std::uint64_t, ScopeValues> command_scopes_;
  std::map<std::string, ScopeValues> global_scopes_;
  bool app_permissions_;
  std::map<std::uint64_t, std::optional<nlohmann::json>> scope_cache_;
};

// What the page receives when a check refuses its command.
[[nodiscard]] std::string refusal_text(std::string_view command);

[[nodiscard]] nlohmann::ordered_json to_json(const GrantTable& table);

}  // namespace quilmar
