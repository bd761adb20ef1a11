/*
 * Supplies the per-user locations and settings the profile code reads. These are the local
 * application-data folder from the shell's known-folder API, a joined path, the user-data-folder
 * environment override and the user's UI language name.
 */
#include "browser/profile_folder.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "base/win32/environment.h"
#include "base/win32/text.h"

namespace quilmar::browser {

base::Result<std::string> local_data_folder() {
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path);
  if (FAILED(hr)) {
    // The shell's buffer must be freed even when the call fails.
    CoTaskMemFree(path);
    return base::Error(base::win32::system_error_text(static_cast<DWORD>(hr)))
        .wrap("failed to get the local application-data folder");
  }
  std::string folder = base::win32::utf16_to_utf8(path);
  CoTaskMemFree(path);
  return folder;
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // A separator is added only when one is missing: "C:\x" and "p" give "C:\x\p", while "C:\x/"
  // stays as it is. An empty folder gives "\p".
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
  return path.append(name);
}

std::string user_data_folder_variable() {
  // An unset variable reads as "", the same as one set to empty.
  return base::win32::environment_variable(kUserDataFolderVariable).value_or("");
}

std::string user_language() {
  wchar_t name[32] = {};
  // A failed conversion gives an empty name rather than an error.
  if (LCIDToLocaleName(GetUserDefaultUILanguage(), name, 32, LOCALE_ALLOW_NEUTRAL_NAMES) == 0) {
    return {};
  }
  return base::win32::utf16_to_utf8(name);
}

}  // namespace quilmar::browser
