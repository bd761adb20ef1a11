// The permission catalogue: per command family, the permissions that exist
// for its commands and the default set a family would grant. It is compiled
// in and carried by the manifest; nothing consults it at run time, but the
// packager's manifest tool prints it.
//
// Threads: immutable after construction; any thread may read it.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quilmar {

struct Permission {
  std::string identifier;  // "allow-<name>" or "deny-<name>"
  std::optional<std::string> description;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<unsigned> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // identifiers, in their stored order
};

struct FamilyManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;  // by identifier, byte order
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// Family key ("core", "core:window", …) to its manifest, in byte order.
using PermissionCatalogue = std::map<std::string, FamilyManifest>;

// The catalogue this program is built with.
[[nodiscard]] PermissionCatalogue build_permission_catalogue();

// The permission identifier a command name gets under `prefix` ("allow-" or
// "deny-"): underscores become hyphens.
[[nodiscard]] std::string permission_identifier(std::string_view prefix, std::string_view command);

[[nodiscard]] nlohmann::ordered_json to_json(const PermissionCatalogue& catalogue);

}  // namespace quilmar
