// quilmar-stubborn-client: a client that will not close. It opens a window
// of the program's class ("Shell Window"), says so on standard output,
// and answers WM_CLOSE only by saying it was asked; the tests copy it as
// quilmar.exe to see a running client that outlasts the helper's deadline.
#include <windows.h>

#include <cstdio>

namespace {

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    std::puts("asked to close");
    std::fflush(stdout);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int main() {
  WNDCLASSEXW type{};
  type.cbSize = sizeof(type);
  type.lpfnWndProc = procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = L"Shell Window";
  RegisterClassExW(&type);
  HWND window = CreateWindowExW(0, type.lpszClassName, L"QUILMAR", WS_OVERLAPPEDWINDOW, 0, 0, 300,
                                200, nullptr, nullptr, type.hInstance, nullptr);
  ShowWindow(window, SW_SHOWNOACTIVATE);
  std::puts("window open");
  std::fflush(stdout);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
