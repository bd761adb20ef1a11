#include "base/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quilmar::base {

void write_failure_report(std::string_view thread, std::string_view message) {
  std::string report;
  report.append("thread '").append(thread).append("' failed:\n").append(message).append("\n");
  // One write, so reports of two failing threads do not interleave by line.
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
}

void fail_process(std::string_view message) {
  write_failure_report("main", message);
  end_process(kFailureExitStatus);
}

void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace quilmar::base
