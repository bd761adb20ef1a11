#include "browser/profile_folder.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "base/win32/text.h"

namespace quilmar::browser {

base::Result<std::string> local_data_folder() {
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path);
  if (FAILED(hr)) {
    CoTaskMemFree(path);
    return base::Error(base::win32::system_error_text(static_cast<DWORD>(hr)))
        .wrap("failed to get the local application-data folder");
  }
  std::string folder = base::win32::utf16_to_utf8(path);
  CoTaskMemFree(path);
  return folder;
}

base::Result<std::string> profile_folder(std::string_view identifier) {
  auto base = local_data_folder();
  if (!base.ok()) return base.error();
  std::string folder = *base;
  if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
  return folder.append(identifier);
}

std::string user_language() {
  wchar_t name[32] = {};
  if (LCIDToLocaleName(GetUserDefaultUILanguage(), name, 32, LOCALE_ALLOW_NEUTRAL_NAMES) == 0) {
    return {};
  }
  return base::win32::utf16_to_utf8(name);
}

}  // namespace quilmar::browser
