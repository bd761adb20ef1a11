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
// Where each concern lives: the browser's command line in
// launch_arguments.h, its life (start, loss, restart, end) in engine_core.h,
// the page's sessions and frames in page_sessions.h, both request routes in
// request_routes.h, what each protocol event does in protocol_events.h, and
// the engine's first script in scripts/engine.js. The adapters of the
// engine interface are in chromium_engine.cc.
//
// Threads: main thread only. Responders handed out may be used on any
// thread; they post to the main thread through its facility (base::MainThread).
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/main_thread.h"
#include "browser/chromium/launch_arguments.h"
#include "browser/engine.h"

namespace quilmar::browser::chromium {

class WindowEmbedder;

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
  ChromiumEngine(base::MainThread& main_thread, ChromiumOptions options);
  ~ChromiumEngine() override;

  bool runtime_present() override;
  void report_missing_runtime() override;
  base::Status create_container(std::uint64_t parent, bool visible) override;
  base::Result<std::unique_ptr<EngineEnvironment>> create_environment(
      const EnvironmentOptions& options) override;
  bool runtime_refused() const override;

  // Ends the browser (its profile is then complete on disk); waits for it
  // and its helpers, so only once the loop has ended.
  void shut_down();

  // The user's session is ending (log-off, shut-down): the system asked
  // whether it may (`may_end`), or it goes on after all. Meanwhile the
  // browser's end is no loss: the browser is told the same and may end
  // first. A loss seen meanwhile is told once the session goes on.
  void session_may_end(bool may_end);
  // The session ends: Browser.close is written to the browser before this
  // returns (the system may end the process as soon as the window
  // procedure returns), and no browser starts again.
  void end_session();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  bool runtime_refused_ = false;
};

}  // namespace quilmar::browser::chromium
