// Asking a running QUILMAR to close before its files are replaced or
// removed: every process started from the program's executable is found,
// its "Shell Window" windows get WM_CLOSE (what the window's close button
// does, so the client ends as the user would end it and its browser leaves
// the profile whole), and the processes are waited for, with a deadline.
//
// Threads: one thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace quilmar::packaging::windows {

struct ClosingReport {
  int found = 0;          // processes of the program that were running
  int still_running = 0;  // of those, running at the deadline
};

[[nodiscard]] ClosingReport close_running_clients(const std::wstring& program,
                                                  std::chrono::milliseconds deadline,
                                                  const std::function<void(std::string_view)>& log);

}  // namespace quilmar::packaging::windows
