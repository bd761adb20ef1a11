// Entry points looked up at run time, for functions that older Windows
// versions or Wine lack. Callers keep their fallback next to the lookup.
//
// Threads: any thread.
#pragma once

#include <windows.h>

namespace quilmar::base::win32 {

// The function `name` (or an ordinal, through MAKEINTRESOURCEA) of
// `module`, loading the module when it is not loaded yet; null when either
// is missing. A loaded module stays loaded.
template <typename Fn>
[[nodiscard]] Fn system_function(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (handle == nullptr) handle = LoadLibraryW(module);
  if (handle == nullptr) return nullptr;
  // Through void*: FARPROC's type says nothing about the real signature.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

}  // namespace quilmar::base::win32
