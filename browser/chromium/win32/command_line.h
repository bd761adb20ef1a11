// A Windows command line from an argument list, quoted so that the child's
// C runtime (and CommandLineToArgvW) splits it back into exactly those
// arguments; and the other way round.
//
// Threads: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quilmar::browser::chromium::win32 {

// One argument as it must appear on the command line: unchanged when it
// has no space, tab, line break or quote and is not empty; otherwise in
// quotes, with each quote escaped and the backslashes before a quote (or
// before the closing quote) doubled.
[[nodiscard]] std::wstring quote_argument(std::wstring_view argument);

// The program (always quoted: its path may hold spaces, and the program
// name is read by other rules than the arguments) followed by the quoted
// arguments, separated by spaces.
[[nodiscard]] std::wstring command_line(std::wstring_view program,
                                        const std::vector<std::wstring>& arguments);

// The arguments (UTF-8) that `arguments`, the part of a command line after
// the program, stands for: split by CommandLineToArgvW, as the child's C
// runtime splits it.
[[nodiscard]] std::vector<std::string> split_command_line(std::wstring_view arguments);

}  // namespace quilmar::browser::chromium::win32
