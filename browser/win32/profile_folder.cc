#include "browser/profile_folder.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

namespace quilmar::browser {

namespace {
std::string narrow(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}
}  // namespace

base::Result<std::string> local_data_folder() {
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path);
  if (FAILED(hr)) {
    CoTaskMemFree(path);
    return base::Error("SHGetKnownFolderPath failed with HRESULT " + std::to_string(hr));
  }
  std::string folder = narrow(path);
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
  return narrow(name);
}

}  // namespace quilmar::browser
