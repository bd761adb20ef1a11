// The end of the process after a failure nothing can recover from: a report
// on standard error, then exit status 101 with no further clean-up. Standard
// error of a program started from the desktop leads nowhere; the report is
// then dropped without complaint.
//
// Threads: any thread.
#pragma once

#include <string_view>

namespace quilmar::base {

inline constexpr int kFailureExitStatus = 101;

// Writes "thread '<thread>' failed:" and `message` on a line of its own.
void write_failure_report(std::string_view thread, std::string_view message);

// The report under the main thread's name, then the process ends with 101.
[[noreturn]] void fail_process(std::string_view message);

// Ends the process at once with `status`, after flushing the standard
// streams; destructors and exit handlers do not run.
[[noreturn]] void end_process(int status);

}  // namespace quilmar::base
