// Starting the browser with a DevTools pipe, finding it, and ending it. The
// protocol and the order of ending are the same everywhere
// (chromium_process.cc); how a process is started, how its pipe ends reach
// it as descriptors 3 and 4, and the few primitives that end it belong to
// the platform (posix/, win32/).
//
// Threads: main thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/main_thread.h"
#include "browser/chromium/devtools_connection.h"

namespace quilmar::browser::chromium {

// The launch's failure when a browser was found but none would serve the
// protocol: on Windows, the runtime's browser did not answer and Edge, tried
// in its place, refused the pipe too (a policy that forbids remote
// debugging ends it at once). The engine tells the user as it tells a
// missing runtime.
inline constexpr std::string_view kPipeRefusedText =
    "the WebView2 runtime's browser did not answer within 5 s, and Microsoft Edge refused the "
    "debugging pipe";

// The browser's executable as this platform finds it; nothing when none is
// installed.
[[nodiscard]] std::optional<std::string> find_browser_executable();

// Switches this platform needs for every browser it starts.
[[nodiscard]] std::vector<std::string> platform_switches();
// And for a headed browser whose window the shell embeds.
[[nodiscard]] std::vector<std::string> headed_platform_switches();
// Whether the page is told of the keyboard focus over the protocol: where
// the browser's window is a child of ours it is never activated itself
// (Windows sends WM_ACTIVATE to top-level windows only), and the browser
// ties document.hasFocus() and the caret to that activation.
[[nodiscard]] bool emulates_window_focus();
// What the user's environment adds to the browser's command line, split
// into arguments (Windows: WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS, as the
// WebView2 loader honours it; nothing elsewhere).
[[nodiscard]] std::vector<std::string> user_browser_arguments();

class ChromiumProcess {
 public:
  // How long ending may wait for the browser to close, and then for its
  // helpers (the network service flushing the profile, the GPU process) to
  // follow it, before each is ended by force.
  struct Grace {
    std::chrono::milliseconds browser;
    std::chrono::milliseconds helpers;
  };
  static constexpr Grace kDefaultGrace{std::chrono::seconds(5), std::chrono::seconds(5)};
  // For a browser that has not said a word yet: it is still starting, and
  // nothing of the session is its to keep.
  static constexpr Grace kStartingGrace{std::chrono::seconds(0), std::chrono::seconds(5)};

  // Starts `executable` with `arguments` (without argv[0]), then
  // --remote-debugging-pipe, then `user_arguments` (last, so that the
  // user's win where Chromium keeps the last of a switch); the connection
  // speaks to it, read by `main_thread`'s loop. The child never outlives
  // this process, even when it crashes. Where the platform must first see
  // the browser answer (Windows, with Edge to fall back on), it waits
  // through `main_thread`; a run that ends meanwhile fails the launch
  // (kRunEndedText) and ends the child, and a fallback that does not
  // answer either fails it with kPipeRefusedText.
  static base::Result<std::unique_ptr<ChromiumProcess>> launch(
      base::MainThread& main_thread, const std::string& executable,
      const std::vector<std::string>& arguments,
      const std::vector<std::string>& user_arguments = {});

  // Ends what is left of it, waiting (see shut_down). With the platform's
  // constructor, in posix/ and win32/.
  ~ChromiumProcess();
  ChromiumProcess(const ChromiumProcess&) = delete;
  ChromiumProcess& operator=(const ChromiumProcess&) = delete;

  DevToolsConnection& connection() { return *connection_; }
  [[nodiscard]] int pid() const { return pid_; }

  // Ending, in this order: Browser.close (while the pipe is open); up to
  // `grace.browser` for the browser to exit, its pipe drained meanwhile so
  // that it never blocks writing to us; the browser and everything it
  // started are ended by force if it has not; then up to `grace.helpers`
  // for its helpers to end on their own, and those left are ended.
  //
  // Without waiting, for a loop that goes on meanwhile: begin_shut_down()
  // once, then advance_shut_down() from the loop's timers until it says the
  // browser and its helpers are gone.
  void begin_shut_down(Grace grace);
  bool advance_shut_down();
  // The same, waiting until it is done (only where nothing else must run:
  // the program's exit). Continues an ending already begun. Returns the
  // browser's exit status.
  int shut_down(Grace grace = kDefaultGrace);
  // The user's session ends: the browser, told to close, may finish after
  // we have gone (Windows: the job no longer ends it with us; the system
  // ends the session's processes itself).
  void release_at_session_end();

 private:
  struct Native;  // the platform's handle on the child
  // What is left of a browser nobody ended, when its object goes.
  static constexpr Grace kLeftoverGrace{std::chrono::seconds(2), std::chrono::seconds(2)};
  enum class Step { kRunning, kClosing, kTerminated, kHelpers, kDone };

  ChromiumProcess(int pid, std::unique_ptr<Native> native,
                  std::unique_ptr<DevToolsConnection> connection);

  // ---- The platform's primitives (posix/, win32/) -----------------------------------
  // The browser's exit status once it has exited (reaped); never waits.
  std::optional<int> exit_status();
  // Ends the browser and everything it started, at once.
  void terminate();
  // Whether a helper the browser started still runs.
  [[nodiscard]] bool helpers_running() const;
  // Ends every helper that still runs.
  void end_helpers();

  int pid_;
  std::unique_ptr<Native> native_;
  std::unique_ptr<DevToolsConnection> connection_;
  Step step_ = Step::kRunning;
  Grace grace_ = kDefaultGrace;
  std::chrono::steady_clock::time_point deadline_;
  int exit_status_ = -1;
};

}  // namespace quilmar::browser::chromium
