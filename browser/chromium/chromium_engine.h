// The engine interface over the system's Chromium, driven through the
// DevTools protocol on the --remote-debugging-pipe descriptors.
//
// What each piece of the interface becomes:
// - environment: a browser process with its own profile folder;
// - controller: the one page target, attached with a flattened session;
//   out-of-process frames are auto-attached and set up like the page;
// - scripts at document creation: Page.addScriptToEvaluateOnNewDocument in
//   every session, so they run in every frame before the frame's scripts;
// - web messages: a Runtime binding that the engine's first script wraps as
//   window.chrome.webview.postMessage (strings only) and hides;
// - resource filters: the program's hosts resolve, in this browser only, to
//   a loopback server of ours (loopback_route.h); or, as the alternative
//   route, Fetch interception of the filter addresses;
// - navigation starting: the page's navigation events (with the Fetch
//   route: interception of top-level documents, which can cancel them);
// - new windows: window.open answers null and targets opened anyway (links
//   with a target of their own) are closed at once;
// - window.close(): a second binding; the page target is closed.
//
// Threads: main thread only. Responders handed out may be used on any
// thread; they post to the main thread through the MainThreadPort.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/chromium/main_thread_port.h"
#include "browser/engine.h"

namespace quilmar::browser::chromium {

class WindowEmbedder;

// Switches the engine always gives the browser: no first run, no
// default-browser check, no background traffic of its own.
[[nodiscard]] std::vector<std::string> hygiene_switches();
// Maps every host name but loopback to nothing: for test and benchmark runs.
inline constexpr std::string_view kLoopbackOnlyRules =
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1";

// What a headed browser that the shell embeds is started with, beyond the
// switches every browser gets.
[[nodiscard]] std::vector<std::string> headed_switches();

// The host names the loopback route serves for the program's filters:
// "http://ipc.*" gives "ipc.localhost". Requests for other hosts that begin
// with a scheme's name are not ours on that route: they go to the network.
[[nodiscard]] std::vector<std::string> route_hosts(const std::vector<std::string>& filters);

// Splits a browser argument string at spaces (the fixed strings carry no
// quoting).
[[nodiscard]] std::vector<std::string> split_arguments(std::string_view text);

// "*" matches any text, "?" one character; everything else itself.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);

[[nodiscard]] std::string base64_encode(std::string_view bytes);
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

// How requests for the program's hosts reach the engine.
enum class ProgramRoute {
  // The browser's resolver sends them to our own loopback server; nothing
  // else is intercepted, and navigation starting is seen through events.
  kLoopback,
  // Fetch-domain interception, for the hosts and for top-level documents.
  kFetch,
};

struct ChromiumOptions {
  // Empty: found as the runtime query finds it.
  std::string executable;
  bool headless = false;
  ProgramRoute route = ProgramRoute::kLoopback;
  // Added after everything else (e.g. kLoopbackOnlyRules).
  std::vector<std::string> extra_arguments;
  // Places a headed browser's window in the shell's window; none for a
  // headless browser.
  std::shared_ptr<WindowEmbedder> embedder;
  // Each native-side observation, for tools that print them.
  std::function<void(const nlohmann::ordered_json&)> observe;
  // Tells the user that no browser was found (the window system's dialog);
  // returns once they have read it. None: the start failure says it all.
  std::function<void()> report_missing_runtime;
};

class ChromiumEngine final : public Engine {
 public:
  ChromiumEngine(MainThreadPort& port, ChromiumOptions options);
  ~ChromiumEngine() override;

  bool runtime_present() override;
  void report_missing_runtime() override;
  base::Status create_container(std::uint64_t parent, bool visible) override;
  base::Result<std::unique_ptr<EngineEnvironment>> create_environment(
      const EnvironmentOptions& options) override;

  // Ends the browser (its profile is then complete on disk).
  void shut_down();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace quilmar::browser::chromium
