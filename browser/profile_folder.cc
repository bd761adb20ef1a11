/*
 * Picks the profile folder in a fixed order of precedence: the environment variable, then a named
 * folder, then the per-user data folder joined with the identifier. It also names the browser's
 * data folder beneath that profile.
 */
#include "browser/profile_folder.h"

namespace quilmar::browser {

base::Result<std::string> resolve_profile_folder(std::string_view identifier,
                                                 const std::optional<std::string>& named) {
  if (std::string variable = user_data_folder_variable(); !variable.empty()) return variable;
  if (named) return *named;
  return profile_folder(identifier);
}

std::string browser_data_folder(std::string_view profile) {
  return join_path(profile, kBrowserDataFolder);
}

base::Result<std::string> profile_folder(std::string_view identifier) {
  auto base = local_data_folder();
  if (!base.ok()) return base.error();
  return join_path(*base, identifier);
}

}  // namespace quilmar::browser
