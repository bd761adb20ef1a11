#include "browser/profile_folder.h"

#include <cstdlib>

namespace quilmar::browser {

namespace {
std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}
}  // namespace

base::Result<std::string> local_data_folder() {
  // The XDG base-directory rules: a relative XDG_DATA_HOME is invalid and
  // ignored.
  std::string_view data_home = env("XDG_DATA_HOME");
  if (!data_home.empty() && data_home.front() == '/') return std::string(data_home);
  std::string_view home = env("HOME");
  if (home.empty() || home.front() != '/') {
    return base::Error("neither XDG_DATA_HOME nor HOME names an absolute folder");
  }
  return std::string(home) + "/.local/share";
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  return path.append(name);
}

std::string user_data_folder_variable() { return std::string(env(kUserDataFolderVariable.data())); }

std::string user_language() {
  // The locale categories in the order the C library consults them for
  // messages: "de_DE.UTF-8@euro" becomes "de-DE".
  std::string_view value;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    value = env(name);
    if (!value.empty()) break;
  }
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return "en-US";
  std::string language(value);
  for (char& c : language) {
    if (c == '_') c = '-';
  }
  return language;
}

}  // namespace quilmar::browser
