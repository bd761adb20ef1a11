/*
 * Implements RuntimeReader over the live environment, registry and file system. The reader holds
 * no state, and each registry query opens the key, reads one value and closes the key again.
 */
#include <windows.h>

#include <algorithm>
#include <string>

#include "base/win32/environment.h"
#include "base/win32/text.h"
#include "browser/chromium/win32/runtime_search.h"

namespace quilmar::browser::chromium::win32 {

namespace {

using base::win32::utf16_to_utf8;
using base::win32::utf8_to_utf16;

// A string (REG_EXPAND_SZ comes expanded, as REG_SZ) or a DWORD as
// decimal text.
std::optional<std::string> read_value(HKEY key, const std::wstring& name) {
  constexpr DWORD kTypes = RRF_RT_REG_SZ | RRF_RT_REG_DWORD;
  DWORD type = 0;
  DWORD size = 0;
  if (RegGetValueW(key, nullptr, name.c_str(), kTypes, &type, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // A DWORD is read a second time into a number and returned as decimal text, so 1 becomes "1".
  if (type == REG_DWORD) {
    DWORD number = 0;
    size = sizeof(number);
    if (RegGetValueW(key, nullptr, name.c_str(), kTypes, &type, &number, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return std::to_string(number);
  }
  // RegGetValueW expands REG_EXPAND_SZ and always ends the text; the
  // expanded text may be longer than the size it first announced.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  // There are at most four tries. Each ERROR_MORE_DATA grows the buffer to the larger of the newly
  // reported size and twice the old size, plus one character; any other failure gives nothing.
  for (int attempt = 0; attempt < 4; ++attempt) {
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    const LSTATUS status =
        RegGetValueW(key, nullptr, name.c_str(), kTypes, &type, text.data(), &size);
    if (status == ERROR_SUCCESS) {
      // The text is cut at the first NUL, so the terminator RegGetValueW writes and any unused
      // space are left out.
      text.resize(wcsnlen(text.c_str(), text.size()));
      return utf16_to_utf8(text);
    }
    if (status != ERROR_MORE_DATA) break;
    text.assign(std::max<std::size_t>(size / sizeof(wchar_t), text.size() * 2) + 1, L'\0');
  }
  return std::nullopt;
}

class SystemRuntimeReader final : public RuntimeReader {
 public:
  std::optional<std::string> environment(std::string_view name) const override {
    return base::win32::environment_variable(name);
  }

  std::optional<std::string> registry(RegistryView view, std::string_view key,
                                      std::string_view name) const override {
    // kUser reads HKEY_CURRENT_USER's 64-bit view, while kMachine and kMachine32 read
    // HKEY_LOCAL_MACHINE's 64-bit and 32-bit views.
    HKEY root = view == RegistryView::kUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const REGSAM access =
        KEY_QUERY_VALUE | (view == RegistryView::kMachine32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY);
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, utf8_to_utf16(key).c_str(), 0, access, &opened) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    auto value = read_value(opened, utf8_to_utf16(name));
    RegCloseKey(opened);
    return value;
  }

  bool file_exists(const std::string& path) const override {
    const DWORD attributes = GetFileAttributesW(utf8_to_utf16(path).c_str());
    // A directory of that name does not count, so a folder called msedgewebview2.exe is not taken
    // for the browser.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
};

}  // namespace

std::unique_ptr<RuntimeReader> system_runtime_reader() {
  return std::make_unique<SystemRuntimeReader>();
}

}  // namespace quilmar::browser::chromium::win32
