// Starting the browser with a DevTools pipe, and finding it. The protocol
// is the same everywhere; how a process is started, how its pipe ends reach
// it as descriptors 3 and 4, and how it is ended belong to the platform
// (posix/, win32/).
//
// Threads: main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "browser/chromium/devtools_connection.h"

namespace quilmar::browser::chromium {

// The browser's executable as this platform finds it; nothing when none is
// installed.
[[nodiscard]] std::optional<std::string> find_browser_executable();

// Switches this platform needs for every browser it starts.
[[nodiscard]] std::vector<std::string> platform_switches();
// And for a headed browser whose window the shell embeds.
[[nodiscard]] std::vector<std::string> headed_platform_switches();

class ChromiumProcess {
 public:
  // Starts `executable` with `arguments` (without argv[0]) and
  // --remote-debugging-pipe added; the connection speaks to it. The child
  // never outlives this process, even when it crashes.
  static base::Result<std::unique_ptr<ChromiumProcess>> launch(
      const std::string& executable, const std::vector<std::string>& arguments);

  ~ChromiumProcess();
  ChromiumProcess(const ChromiumProcess&) = delete;
  ChromiumProcess& operator=(const ChromiumProcess&) = delete;

  DevToolsConnection& connection() { return *connection_; }
  [[nodiscard]] int pid() const { return pid_; }

  // Asks the browser to close and waits for it (killing it after `grace`);
  // returns its exit status.
  int shut_down(int grace_ms = 5000);

 private:
  struct Native;  // the platform's handle on the child

  ChromiumProcess(int pid, std::unique_ptr<Native> native,
                  std::unique_ptr<DevToolsConnection> connection);

  int pid_;
  std::unique_ptr<Native> native_;
  bool reaped_ = false;
  int exit_status_ = -1;
  std::unique_ptr<DevToolsConnection> connection_;
};

}  // namespace quilmar::browser::chromium
