// The Chromium engine's state, shared by the engine and the web view's
// adapters (chromium_engine.cc), and the browser's life: start, loss,
// restart and end. The parts it joins each own one concern: the request
// routes (request_routes.h), the page sessions and frames
// (page_sessions.h), and what each protocol event does
// (protocol_events.h).
//
// Threads: main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "browser/chromium/chromium_engine.h"
#include "browser/chromium/chromium_process.h"
#include "browser/chromium/engine_parts.h"
#include "browser/chromium/launch_arguments.h"
#include "browser/chromium/page_sessions.h"
#include "browser/chromium/request_routes.h"
#include "browser/chromium/window_embedder.h"

namespace quilmar::browser::chromium {

struct ChromiumEngine::Core : std::enable_shared_from_this<ChromiumEngine::Core> {
  Core(base::MainThread& main_thread, ChromiumOptions options);

  base::MainThread& main_thread;
  ChromiumOptions options;
  Observer observe;
  ProtocolLink link;
  WebviewHandlers handlers;
  RequestRoutes routes;
  PageSessions sessions;

  // ---- The browser -------------------------------------------------------------------
  // How the browser is started, kept so that it can be started again after
  // it died.
  LaunchArguments launch_arguments;
  std::unique_ptr<ChromiumProcess> process;
  // Browsers being ended (lost, or ended for a restart); the loop's timers
  // take them through their ending until they and their helpers are gone.
  std::vector<std::unique_ptr<ChromiumProcess>> ending;
  bool reaping = false;
  // A browser is being started (launched, its page attached; the loop runs
  // meanwhile): its end or its window's loss fails the start, and is no
  // loss of its own.
  bool starting = false;
  // shut_down() or end_session() has run: no browser starts again.
  bool ended = false;
  // The system asked whether the session may end; a browser lost
  // meanwhile is told only if it goes on.
  bool session_may_end = false;
  bool lost_while_session_ends = false;
  // The loss of the browser that runs now was reported.
  bool browser_lost = false;
  // Its page's history starts after the blank start page.
  bool history_started = false;

  // ---- Where the content is shown -------------------------------------------------------
  // In the window, in physical pixels; absent until the host sizes it.
  std::optional<Bounds> bounds;
  bool visible = true;
  // Whether the browser's window has the focus, as the embedder last said.
  bool focused = false;
  bool hiding_error_page = false;
  // The address of the last failed navigation already reported from
  // Page.navigate's reply, so that its error page is not reported again.
  std::string reported_failure;

  // Starts the browser with launch_arguments, with the loop reading its
  // pipe; waits (the loop going on) until it has answered.
  base::Status launch();
  base::Status apply_bounds();
  // Until the page that replaces it is there, the browser's error page is
  // kept out of sight (headed browsers; headless has nothing to see).
  void hide_error_page();
  // The content is gone without the page asking; the web view is told on a
  // later turn.
  void lost(ContentLoss loss);
  // The browser closed its pipe without being asked to end: a lost
  // browser, unless the page closed it.
  void browser_exited();
  // The embedder saw the browser's window destroyed or taken away while
  // the browser was attached: a lost browser, unless we are ending it.
  void window_lost();
  // Tells the page whether it has the keyboard focus, where the platform
  // asks for it (emulates_window_focus()); nothing before the page has a
  // session.
  void emulate_focus();
  // After the browser died: ends what is left of it and, once it and its
  // helpers are gone and `pause` has passed (the loop runs meanwhile),
  // starts it again with the same arguments and sets the page up as
  // before. A browser that fails to start is ended again. `done` runs on
  // the main thread, from the loop; not at all when the loop ends first.
  void restart(std::chrono::milliseconds pause, std::function<void(base::Status)> done);
  // Ends the browser for good, waiting (the program's exit). A browser that
  // has not said a word yet (the run ended while it started) is ended at
  // once.
  void shut_down();
  void set_session_may_end(bool may_end);
  // Browser.close written, no waiting; shut_down() finishes the ending.
  void end_session();

 private:
  // What the browser still says from now on is not the web view's.
  void let_go();
  // A lost browser, told now or, while the session may end, once it goes on.
  void lose_browser();
  // Ends what is left of the browser that runs or ran last, through the
  // loop: nothing it still says is heard, and its window is forgotten
  // first, so that its going is no loss.
  void end_browser();
  void keep_reaping();
  void start_after(std::chrono::steady_clock::time_point at,
                   std::function<void(base::Status)> done);
};

}  // namespace quilmar::browser::chromium
