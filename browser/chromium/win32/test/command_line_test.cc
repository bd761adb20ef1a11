// Quoting arguments for the browser's command line: what the child's C
// runtime (here CommandLineToArgvW, which splits by the same rules) reads
// back is exactly what was given.
#include "browser/chromium/win32/command_line.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/win32/text.h"

namespace quilmar::browser::chromium::win32 {
namespace {

// Lets the system split the line exactly as a child's runtime would; the strings sit in one block
// from CommandLineToArgvW that LocalFree releases, so they are copied into the vector first.
std::vector<std::wstring> split(const std::wstring& line) {
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out(list, list + count);
  LocalFree(list);
  return out;
}

TEST(CommandLineTest, ArgumentsComeBackUnchanged) {
  struct Case {
    std::wstring argument;
    std::wstring quoted;
  };
  // Each argument with its expected quoted form: "C:\my folder\" has a space, so it is quoted and
  // its trailing backslash doubled, or the closing quote would read as escaped; "C:\folder\" has
  // no blank and stays bare; the empty argument becomes "".
  const Case cases[] = {
      {L"--no-first-run", L"--no-first-run"},
      {L"--user-data-dir=C:\\Users\\A B\\xyz.quilmar.client/EBWebView",
       L"\"--user-data-dir=C:\\Users\\A B\\xyz.quilmar.client/EBWebView\""},
      {L"", L"\"\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"C:\\folder\\", L"C:\\folder\\"},
      {L"C:\\my folder\\", L"\"C:\\my folder\\\\\""},
      {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
      {L"tab\there", L"\"tab\there\""},
      {L"--app=data:text/html,", L"--app=data:text/html,"},
      {L"--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost",
       L"\"--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost\""},
  };
  std::vector<std::wstring> all;
  for (const Case& c : cases) {
    EXPECT_EQ(quote_argument(c.argument), c.quoted);
    all.push_back(c.argument);
  }
  // The program path has spaces and parentheses, so it must also come back intact as the first
  // entry.
  const std::wstring program = L"C:\\Program Files (x86)\\Microsoft\\msedgewebview2.exe";
  std::vector<std::wstring> expected = {program};
  expected.insert(expected.end(), all.begin(), all.end());
  // The joined line, split again, gives the program first and then every argument in order.
  EXPECT_EQ(split(command_line(program, all)), expected);
}

// WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS as users write it, split into the
// arguments the browser would see.
TEST(CommandLineTest, UserArgumentsSplitAsTheBrowserWouldSplitThem) {
  struct Case {
    std::wstring text;
    std::vector<std::string> arguments;
  };
  // Blank text gives no arguments, quotes group words and are dropped, and the non-ASCII letter
  // comes back in its UTF-8 form.
  const Case cases[] = {
      {L"", {}},
      {L"   ", {}},
      {L"--quilmar-extra=\"a b\" --second", {"--quilmar-extra=a b", "--second"}},
      {L"  --a   --b=1,2  ", {"--a", "--b=1,2"}},
      {L"--user-data-dir=\"C:\\my folder\\\\\"", {"--user-data-dir=C:\\my folder\\"}},
      {L"--x=\u00e9", {"--x=\xc3\xa9"}},
  };
  for (const Case& c : cases) {
    // The text is printed so a failing case can be told apart.
    EXPECT_EQ(split_command_line(c.text), c.arguments) << base::win32::utf16_to_utf8(c.text);
  }
}

}  // namespace
}  // namespace quilmar::browser::chromium::win32
