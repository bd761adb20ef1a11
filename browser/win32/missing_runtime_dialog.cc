#include "browser/win32/missing_runtime_dialog.h"

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <string>

#include "base/win32/callback_guard.h"
#include "base/win32/system_function.h"
#include "base/win32/text.h"

namespace quilmar::browser::win32 {

using base::win32::guard_callback;
using base::win32::system_function;

namespace {

// The configuration record as common controls 6 expects it on 64-bit
// Windows.
static_assert(sizeof(TASKDIALOGCONFIG) == 160);

HRESULT CALLBACK on_notification(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED) {
    guard_callback(0, [&] {
      ShellExecuteW(nullptr, nullptr, reinterpret_cast<LPCWSTR>(lparam), nullptr, nullptr,
                    SW_SHOWNORMAL);
      return 0;
    });
  }
  // S_OK for every notification: a click does not close the dialog.
  return S_OK;
}

}  // namespace

void show_missing_runtime_dialog() {
  // Only common controls 6 has the task dialog; the executable's manifest
  // asks for it, but a program without that manifest must still start.
  using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
  const auto task_dialog =
      system_function<TaskDialogIndirectFn>(L"comctl32.dll", "TaskDialogIndirect");
  if (task_dialog == nullptr) return;

  const std::wstring title = base::win32::utf8_to_utf16(kMissingRuntimeTitle);
  const std::wstring content = base::win32::utf8_to_utf16(kMissingRuntimeContent);
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = content.c_str();
  config.pfCallback = on_notification;
  // Which button closed it does not matter, and neither does a failure: the
  // web view's creation fails the same way.
  (void)task_dialog(&config, nullptr, nullptr, nullptr);
}

}  // namespace quilmar::browser::win32
