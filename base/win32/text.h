// Text at the Windows API boundary: UTF-8 inside the program, UTF-16 at the
// system's wide-character calls, and the system's own error texts.
//
// Threads: pure functions; any thread.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace quilmar::base::win32 {

// Invalid input converts as the system converts it (U+FFFD replacement).
[[nodiscard]] std::wstring utf8_to_utf16(std::string_view text);
[[nodiscard]] std::string utf16_to_utf8(std::wstring_view text);

// FormatMessage's text for a Win32 error code or HRESULT, without the
// trailing line break and full stop; "Windows error N" when it has none.
[[nodiscard]] std::string system_error_text(DWORD code);

}  // namespace quilmar::base::win32
