#include "program/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quilmar {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr bool kWindows = std::filesystem::path::preferred_separator == '\\';

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  std::erase(s, '\r');
  return s;
}

// Starts the driver as its own process; `prefix` runs before it in the same
// shell (POSIX only).
Outcome run_driver(const std::string& mode, const std::string& prefix = "") {
  const auto dir = std::filesystem::temp_directory_path();
  const auto out = dir / ("quilmar-startup-" + mode + ".out");
  const auto err = dir / ("quilmar-startup-" + mode + ".err");
  auto quote = [](const std::string& s) { return "\"" + s + "\""; };
  std::string command = prefix + quote(QUILMAR_STARTUP_DRIVER) + " " + mode + " >" +
                        quote(out.string()) + " 2>" + quote(err.string());
  // cmd.exe drops the first and the last quote of its command line.
  if constexpr (kWindows) command = "\"" + command + "\"";
  const int raw = std::system(command.c_str());
  Outcome outcome;
  if constexpr (kWindows) {
    outcome.status = raw;
  } else {
    // A wait status: the exit code sits in the second byte when the process
    // exited normally.
    outcome.status = (raw & 0x7F) == 0 ? (raw >> 8) & 0xFF : -1;
  }
  outcome.out = read_file(out);
  outcome.err = read_file(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return outcome;
}

TEST(StartupTest, FailedStartsEndWith101AndTheirMessage) {
  struct Case {
    const char* mode;
    std::string message_line;
  };
  const Case cases[] = {
      {"real",  // with no display to open a window on
       "QUILMAR desktop client could not start: cannot open the X display: DISPLAY is not set"},
      {"run-fails", "QUILMAR desktop client could not start: the window system went away"},
      {"no-thread", "unable to create thread with 8MiB stack: Resource temporarily unavailable"},
      {"handler-fails", "the ready handler failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The Windows build has a window system of its own; its real start is
    // tested by the Win32 shell's tests (shell/win32/test).
    if (kWindows && std::string_view(c.mode) == "real") continue;
    // The real start on Linux opens its window on DISPLAY: there is none here.
    const Outcome outcome =
        run_driver(c.mode, std::string_view(c.mode) == "real" ? "env -u DISPLAY " : "");
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(outcome.err, "thread 'main' failed:\n" + c.message_line + "\n");
  }
}

TEST(StartupTest, FailingWorkerReportsThenNamesTheContext) {
  const Outcome outcome = run_driver("worker-fails");
  EXPECT_EQ(outcome.status, 101);
  EXPECT_EQ(outcome.err, "thread 'gen-app-context' failed:\nout of memory\n" +
                             std::string(kContextFailedText) + "\n");
  EXPECT_THAT(outcome.out, IsEmpty());  // run was never called
}

TEST(StartupTest, NormalEndsGiveZeroAndNoMessage) {
  struct Case {
    const char* mode;
    std::string events;
  };
  const Case cases[] = {
      {"close",
       "ready\nmain shell://close-requested\nmain shell://destroyed\nexit requested\nexit\n"},
      {"quit", "ready\nexit\n"},
      {"session-end", "ready\nexit\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const Outcome outcome = run_driver(c.mode);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, c.events);
    EXPECT_THAT(outcome.err, IsEmpty());
  }
}

TEST(StartupTest, ManifestWorkerHasExactly8MiBOfStack) {
  const Outcome outcome = run_driver("stack");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out,
            "worker stack 8388608\nthreads spawned before run: 1\nwindows in the manifest: 1\n");
}

TEST(StartupTest, ProcessDefaultStackSizeDoesNotReachTheWorker) {
  if constexpr (kWindows) GTEST_SKIP() << "the stack limit of new threads is a POSIX setting";
  // glibc gives new threads the stack limit as their default size; the
  // worker asks for its size explicitly.
  for (const char* limit : {"1024", "16384"}) {
    SCOPED_TRACE(limit);
    const Outcome outcome = run_driver("stack", std::string("ulimit -s ") + limit + " && ");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_THAT(outcome.out, HasSubstr("worker stack 8388608\n"));
  }
}

}  // namespace
}  // namespace quilmar
