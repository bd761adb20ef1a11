#include "browser/chromium/engine_core.h"

#include <utility>

#include "browser/chromium/protocol_events.h"

namespace quilmar::browser::chromium {

namespace {
// A restart waits this long for the dead browser, then for its helpers,
// before it ends them by force; the loop runs meanwhile.
constexpr ChromiumProcess::Grace kRestartGrace{std::chrono::seconds(1), std::chrono::seconds(1)};
// How often the loop looks whether the browser being ended has gone.
constexpr auto kEndingPoll = std::chrono::milliseconds(10);

// Marks a start for as long as it runs; starts nest (a restart launches).
class Starting {
 public:
  explicit Starting(bool& flag) : flag_(flag), was_(std::exchange(flag, true)) {}
  ~Starting() { flag_ = was_; }
  Starting(const Starting&) = delete;
  Starting& operator=(const Starting&) = delete;

 private:
  bool& flag_;
  bool was_;
};
}  // namespace

ChromiumEngine::Core::Core(base::MainThread& m, ChromiumOptions o)
    : main_thread(m),
      options(std::move(o)),
      observe(options.observe),
      routes(main_thread, link, observe, handlers),
      sessions(link, routes) {}

base::Status ChromiumEngine::Core::launch() {
  const Starting start(starting);
  if (options.embedder) {
    if (auto s = options.embedder->prepare(); !s.ok()) return s;
  }
  auto started = ChromiumProcess::launch(
      main_thread, options.executable, launch_arguments.arguments, launch_arguments.user_arguments);
  if (!started.ok()) return started.error();
  process = std::move(*started);
  browser_lost = false;
  history_started = false;
  link.attach(&process->connection());
  if (options.embedder) options.embedder->attach(process->pid());
  std::weak_ptr<Core> weak = weak_from_this();
  process->connection().set_event_handler(
      [weak](std::string_view session, std::string_view method, const Json& params) {
        if (auto core = weak.lock()) dispatch_protocol_event(*core, session, method, params);
      });
  process->connection().set_end_handler([weak] {
    if (auto core = weak.lock()) core->browser_exited();
  });
  auto discover = link.call("Target.setDiscoverTargets", {{"discover", true}});
  if (!discover.ok()) return discover.error();
  // Lost in the same turn that brought the answer.
  if (!process) return base::Error("the browser was lost while it started");
  observe({{"type", "browser-started"}, {"pid", process->pid()}});
  return {};
}

base::Status ChromiumEngine::Core::apply_bounds() {
  if (!bounds || bounds->width == 0 || bounds->height == 0 || sessions.closed()) return {};
  if (options.embedder) {
    // A headed browser's viewport is its window: real geometry.
    options.embedder->set_bounds(*bounds);
    return {};
  }
  // Headless, the viewport is all there is. Not waited for: sizing never
  // fails creation, and the page may already be calling the bridge.
  link.send("Emulation.setDeviceMetricsOverride",
            {{"width", bounds->width},
             {"height", bounds->height},
             {"deviceScaleFactor", 0},
             {"mobile", false}},
            sessions.page_session());
  return {};
}

void ChromiumEngine::Core::hide_error_page() {
  if (!options.embedder || !handlers.on_navigation_failed) return;
  hiding_error_page = true;
  options.embedder->set_visible(false);
}

void ChromiumEngine::Core::lost(ContentLoss loss) {
  // The page's window closing and the browser's end that follows are one
  // loss.
  if (loss == ContentLoss::kBrowser && std::exchange(browser_lost, true)) return;
  observe(
      {{"type", "content-lost"}, {"what", loss == ContentLoss::kBrowser ? "browser" : "renderer"}});
  // On a later turn: recovery starts a browser and waits for it, which must
  // not happen inside the event that reported the loss.
  std::weak_ptr<Core> weak = weak_from_this();
  (void)main_thread.post([weak, loss] {
    auto core = weak.lock();
    if (core && core->handlers.on_content_lost) core->handlers.on_content_lost(loss);
  });
}

void ChromiumEngine::Core::browser_exited() {
  observe({{"type", "browser-exited"}});
  end_browser();
  // A browser whose last window the page closed ends by itself; one that
  // ends while it starts fails its start.
  if (!sessions.closed() && !starting) lose_browser();
}

void ChromiumEngine::Core::lose_browser() {
  // At log-off the browser is told to end as we are, and may do so first.
  if (session_may_end) {
    lost_while_session_ends = true;
    return;
  }
  lost(ContentLoss::kBrowser);
}

void ChromiumEngine::Core::set_session_may_end(bool may_end) {
  session_may_end = may_end;
  if (may_end || !lost_while_session_ends || ended) return;
  lost_while_session_ends = false;
  lost(ContentLoss::kBrowser);
}

void ChromiumEngine::Core::end_session() {
  ended = true;
  session_may_end = true;
  if (!process) return;
  let_go();
  // Written to the pipe now: the browser reads it even once we are gone.
  process->begin_shut_down(ChromiumProcess::kDefaultGrace);
  process->release_at_session_end();
  ending.push_back(std::move(process));
}

void ChromiumEngine::Core::window_lost() {
  // None that runs: we are ending it (a restart, the program's end), or its
  // end was seen already.
  if (!process || sessions.closed() || ended) return;
  observe({{"type", "browser-window-lost"}});
  end_browser();
  if (!starting) lose_browser();
}

void ChromiumEngine::Core::emulate_focus() {
  if (!emulates_window_focus() || !process || sessions.page_session().empty()) return;
  link.send("Emulation.setFocusEmulationEnabled", {{"enabled", focused}}, sessions.page_session());
}

void ChromiumEngine::Core::let_go() {
  DevToolsConnection& connection = process->connection();
  connection.stop_reading();
  connection.set_event_handler({});
  connection.set_end_handler({});
  link.attach(nullptr);
}

void ChromiumEngine::Core::end_browser() {
  if (options.embedder) options.embedder->detach();
  if (!process) return;
  // Whatever the old browser still says is about a page that has gone.
  let_go();
  process->begin_shut_down(kRestartGrace);
  ending.push_back(std::move(process));
  if (reaping) return;
  // Never gone in the turn that lost it: its connection may be reading, or
  // waited on further up the stack.
  reaping = true;
  std::weak_ptr<Core> weak = weak_from_this();
  main_thread.schedule(kEndingPoll, [weak] {
    if (auto core = weak.lock()) core->keep_reaping();
  });
}

void ChromiumEngine::Core::keep_reaping() {
  // A wait on its connection (a start it failed) has to end first.
  std::erase_if(ending, [](const auto& browser) {
    return browser->advance_shut_down() && !browser->connection().waited_on();
  });
  reaping = !ending.empty();
  if (!reaping) return;
  std::weak_ptr<Core> weak = weak_from_this();
  main_thread.schedule(kEndingPoll, [weak] {
    if (auto core = weak.lock()) core->keep_reaping();
  });
}

void ChromiumEngine::Core::restart(std::chrono::milliseconds pause,
                                   std::function<void(base::Status)> done) {
  if (sessions.closed()) return done({});
  end_browser();
  sessions.forget();
  start_after(std::chrono::steady_clock::now() + pause, std::move(done));
}

void ChromiumEngine::Core::start_after(std::chrono::steady_clock::time_point at,
                                       std::function<void(base::Status)> done) {
  // The profile is the old browser's until it and its helpers have gone.
  const auto now = std::chrono::steady_clock::now();
  if (!ending.empty() || now < at) {
    const auto delay =
        ending.empty() ? std::chrono::ceil<std::chrono::milliseconds>(at - now) : kEndingPoll;
    std::weak_ptr<Core> weak = weak_from_this();
    main_thread.schedule(delay, [weak, at, done = std::move(done)]() mutable {
      if (auto core = weak.lock()) core->start_after(at, std::move(done));
    });
    return;
  }
  // The content was removed, or the program ends, while it went.
  if (sessions.closed() || ended) return done({});
  // A browser that dies while it starts is ended like a lost one, but the
  // loss is told through `done` only.
  const Starting start(starting);
  if (auto s = launch(); !s.ok()) {
    end_browser();
    return done(s);
  }
  if (auto s = sessions.attach_page(); !s.ok()) {
    end_browser();
    return done(s);
  }
  if (!process) return done(base::Error("the browser was lost while it started"));
  done(apply_bounds());
}

void ChromiumEngine::Core::shut_down() {
  ended = true;
  for (auto& browser : ending) browser->shut_down();
  ending.clear();
  if (process) {
    // What the browser still says while it ends must not reach the web
    // view's handlers: their owners may be gone already (the engine ends
    // with the application).
    let_go();
    const std::unique_ptr<ChromiumProcess> browser = std::move(process);
    browser->shut_down(browser->connection().heard_from() ? ChromiumProcess::kDefaultGrace
                                                          : ChromiumProcess::kStartingGrace);
  }
  routes.close_loopback();
}

}  // namespace quilmar::browser::chromium
