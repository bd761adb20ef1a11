/*
 * Reads an environment variable through the wide API and returns it as UTF-8, or nothing.
 */
#include "base/win32/environment.h"

#include <windows.h>

#include "base/win32/text.h"

namespace quilmar::base::win32 {

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide = utf8_to_utf16(name);
  const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  // The sizing call counts the terminating null, so 1 or less means unset or empty.
  if (size <= 1) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(wide.c_str(), value.data(), size));
  if (value.empty()) return std::nullopt;
  return utf16_to_utf8(value);
}

}  // namespace quilmar::base::win32
