// quilmar-stand-in-bootstrapper: an unsigned program served where Microsoft's
// WebView2 bootstrapper would be. The installer's helper must refuse it:
// if it ever runs, it leaves its command line in the file named by
// QUILMAR_BOOTSTRAPPER_MARKER (which the helper's environment passes on),
// and the tests find it there.
#include <windows.h>

#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  wchar_t marker[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"QUILMAR_BOOTSTRAPPER_MARKER", marker, MAX_PATH) == 0) return 0;
  HANDLE file = CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  const std::wstring line = std::wstring(GetCommandLineW()) + L"\n";
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written,
            nullptr);
  CloseHandle(file);
  return 0;
}
