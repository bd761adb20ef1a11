// Registrations of a runtime and of Edge in the machine's registry, in the
// 32-bit view as the Edge updater writes them, removed when the object
// goes. Every program started meanwhile in the same Wine prefix finds them.
//
// Threads: the test's thread.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/win32/text.h"
#include "browser/chromium/win32/runtime_search.h"

namespace quilmar::browser::chromium::win32 {

class Registrations {
 public:
  Registrations() = default;
  Registrations(const Registrations&) = delete;
  Registrations& operator=(const Registrations&) = delete;
  ~Registrations() {
    for (const auto& key : keys_)
      RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_32KEY, 0);
  }
  void add(std::string_view id, const std::string& version, const std::filesystem::path& location) {
    const std::wstring key =
        base::win32::utf8_to_utf16(std::string(kClientStateKey) + std::string(id));
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    auto set = [&](const wchar_t* name, const std::wstring& text) {
      RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    };
    set(L"pv", base::win32::utf8_to_utf16(version));
    set(L"location", location.wstring());
    RegCloseKey(opened);
    keys_.push_back(key);
  }

 private:
  std::vector<std::wstring> keys_;
};

}  // namespace quilmar::browser::chromium::win32
