/*
 * Converts between UTF-8 and UTF-16 in two passes: the first call measures, the second fills a
 * buffer of exactly that length. It also turns error codes into trimmed system message text.
 */
#include "base/win32/text.h"

namespace quilmar::base::win32 {

std::wstring utf8_to_utf16(std::string_view text) {
  if (text.empty()) return {};
  // With no buffer, the call returns the number of units needed, and 0 or less yields an empty
  // string.
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string utf16_to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length,
                      nullptr, nullptr);
  return narrow;
}

std::string system_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address in
  // buffer, which LocalFree releases.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length != 0 && buffer != nullptr) {
    text = utf16_to_utf8(std::wstring_view(buffer, length));
    LocalFree(buffer);
    // Strips trailing CR, LF, spaces and full stops, so "Access is denied.\r\n" becomes "Access is
    // denied".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
      text.pop_back();
    }
  }
  // An unknown code, or text made only of trimmed characters, falls back to the number.
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

}  // namespace quilmar::base::win32
