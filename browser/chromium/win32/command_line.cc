#include "browser/chromium/win32/command_line.h"

#include <windows.h>

#include <shellapi.h>

#include "base/win32/text.h"

namespace quilmar::browser::chromium::win32 {

std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Each backslash before a quote is doubled, and the quote escaped.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // Before the closing quote, too.
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& arguments) {
  // A program path holds no quotes; backslashes in it are taken literally.
  std::wstring line = L"\"" + std::wstring(program) + L"\"";
  for (const auto& argument : arguments) {
    line += L' ';
    line += quote_argument(argument);
  }
  return line;
}

std::vector<std::string> split_command_line(std::wstring_view arguments) {
  // A program name first: its rules differ from the arguments' rules, and
  // an empty line would be taken for this program's own.
  const std::wstring line = L"program " + std::wstring(arguments);
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(line.c_str(), &count);
  if (list == nullptr) return {};
  std::vector<std::string> split;
  for (int i = 1; i < count; ++i) split.push_back(base::win32::utf16_to_utf8(list[i]));
  LocalFree(list);
  return split;
}

}  // namespace quilmar::browser::chromium::win32
