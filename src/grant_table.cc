/*
 * Decides whether a command from a given window, web view and origin may run, and turns a whole
 * table into JSON. A denial whose context matches refuses outright. Otherwise every allowed entry
 * whose context and labels match is gathered.
 */
#include "src/grant_table.h"

#include <algorithm>

namespace quilmar {

bool ExecutionContext::matches(const Origin& origin) const {
  // A local context accepts any local origin; the origin's URL is not consulted.
  if (is_local()) return origin.kind == Origin::Kind::kLocal;
  // remote_pattern_ is set whenever the context is not local, so the is_local check above guards
  // this dereference.
  return origin.kind == Origin::Kind::kRemote && remote_pattern_->matches(origin.url);
}

GrantTable::GrantTable(GrantEntries allowed, GrantEntries denied,
                       std::map<std::uint64_t, ScopeValues> command_scopes,
                       std::map<std::string, ScopeValues> global_scopes, bool app_permissions)
    : allowed_(std::move(allowed)),
      denied_(std::move(denied)),
      command_scopes_(std::move(command_scopes)),
      global_scopes_(std::move(global_scopes)),
      app_permissions_(app_permissions) {
  // Each command scope id gets one unresolved slot, so the cache size equals the number of command
  // scopes.
  for (const auto& [id, scope] : command_scopes_) scope_cache_.emplace(id, std::nullopt);
}

GrantResult GrantTable::check(std::string_view command, std::string_view window_label,
                              std::string_view webview_label, const Origin& origin) const {
  // A denial whose context matches wins, whatever the labels.
  if (auto denied = denied_.find(command); denied != denied_.end()) {
    const auto& entries = denied->second;
    if (std::any_of(entries.begin(), entries.end(),
                    [&](const GrantEntry& e) { return e.context.matches(origin); })) {
      // A default GrantResult has no entries, so allowed() reports false.
      return {};
    }
  }
  auto allowed = allowed_.find(command);
  // The map compares exactly, so a command with no allow entries is refused, and so is one
  // differing only in letter case.
  if (allowed == allowed_.end()) return {};

  auto any_matches = [](const std::vector<base::WildcardPattern>& patterns,
                        std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const base::WildcardPattern& p) { return p.matches(label); });
  };
  GrantResult result;
  for (const GrantEntry& entry : allowed->second) {
    if (!entry.context.matches(origin)) continue;
    // A match on either label suffices. An entry whose window and web-view lists are both empty
    // never matches, since any_of over an empty vector is false.
    if (any_matches(entry.webviews, webview_label) || any_matches(entry.windows, window_label)) {
      // These pointers address entries inside allowed_, so they stay valid only while this table
      // lives.
      result.entries.push_back(&entry);
    }
  }
  return result;
}

std::string refusal_text(std::string_view command) {
  std::string text = "Command ";
  text.append(command).append(" not allowed by ACL");
  return text;
}

namespace {

nlohmann::ordered_json to_json(const ScopeValues& scope) {
  return {{"allow", scope.allow}, {"deny", scope.deny}};
}

nlohmann::ordered_json to_json(const GrantEntries& entries) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [command, list] : entries) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const GrantEntry& e : list) {
      nlohmann::ordered_json context;
      if (e.context.is_local()) {
        context = "local";
      } else {
        const base::UrlPattern& p = *e.context.remote_pattern();
        // A context that is not local always holds a pattern, so this pointer is not null; each
        // part of the pattern is written under its own key.
        context = {{"remote",
                    {{"protocol", p.protocol()},
                     {"username", p.username()},
                     {"password", p.password()},
                     {"hostname", p.hostname()},
                     {"port", p.port()},
                     {"pathname", p.pathname()},
                     {"search", p.search()},
                     {"hash", p.hash()}}}};
      }
      auto patterns = [](const std::vector<base::WildcardPattern>& list) {
        nlohmann::ordered_json texts = nlohmann::ordered_json::array();
        for (const auto& p : list) texts.push_back(p.source());
        return texts;
      };
      // An absent scope id is written as JSON null.
      items.push_back({{"scope_id", e.scope_id ? nlohmann::ordered_json(*e.scope_id)
                                               : nlohmann::ordered_json()},
                       {"windows", patterns(e.windows)},
                       {"webviews", patterns(e.webviews)},
                       {"context", std::move(context)}});
    }
    out[command] = std::move(items);
  }
  return out;
}

}  // namespace

nlohmann::ordered_json to_json(const GrantTable& table) {
  nlohmann::ordered_json command_scopes = nlohmann::ordered_json::object();
  for (const auto& [id, scope] : table.command_scopes()) {
    // JSON object keys are strings, so numeric scope ids are written as decimal text; for example,
    // 7 becomes "7".
    command_scopes[std::to_string(id)] = to_json(scope);
  }
  nlohmann::ordered_json global_scopes = nlohmann::ordered_json::object();
  for (const auto& [key, scope] : table.global_scopes()) global_scopes[key] = to_json(scope);
  return {{"allowed_commands", to_json(table.allowed())},
          {"denied_commands", to_json(table.denied())},
          {"command_scope", std::move(command_scopes)},
          {"global_scope", std::move(global_scopes)},
          {"has_app_acl", table.has_app_permissions()}};
}

}  // namespace quilmar
