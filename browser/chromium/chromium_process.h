// Finding and starting the system's Chromium with a DevTools pipe.
//
// Threads: main thread. The child is started with the parent-death signal
// set, so a crashed client never leaves a browser behind.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "browser/chromium/devtools_connection.h"

namespace quilmar::browser::chromium {

// The runtime's executable: inside WEBVIEW2_BROWSER_EXECUTABLE_FOLDER when
// that is set (as the Windows loader honours it), otherwise the system's
// Chromium on PATH or in its Debian location. Nothing when none is found.
[[nodiscard]] std::optional<std::string> find_browser_executable();

// The same search with its inputs given, for tests.
[[nodiscard]] std::optional<std::string> find_browser_executable(const char* fixed_folder,
                                                                 const char* path_variable);

class ChromiumProcess {
 public:
  // Starts `executable` with `arguments` (without argv[0]) and
  // --remote-debugging-pipe added; the connection speaks to it.
  static base::Result<std::unique_ptr<ChromiumProcess>> launch(
      const std::string& executable, const std::vector<std::string>& arguments);

  ~ChromiumProcess();
  ChromiumProcess(const ChromiumProcess&) = delete;
  ChromiumProcess& operator=(const ChromiumProcess&) = delete;

  DevToolsConnection& connection() { return *connection_; }
  [[nodiscard]] pid_t pid() const { return pid_; }

  // Asks the browser to close and waits for it (killing it after `grace`);
  // returns its exit status.
  int shut_down(int grace_ms = 5000);

 private:
  ChromiumProcess(pid_t pid, std::unique_ptr<DevToolsConnection> connection)
      : pid_(pid), connection_(std::move(connection)) {}

  pid_t pid_;
  bool reaped_ = false;
  int exit_status_ = -1;
  std::unique_ptr<DevToolsConnection> connection_;
};

}  // namespace quilmar::browser::chromium
