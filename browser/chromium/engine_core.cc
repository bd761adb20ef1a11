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
}  // namespace

ChromiumEngine::Core::Core(base::MainThread& m, ChromiumOptions o)
    : main_thread(m),
      options(std::move(o)),
      observe(options.observe),
      routes(main_thread, link, observe, handlers),
      sessions(link, routes) {}

base::Status ChromiumEngine::Core::launch() {
  if (options.embedder) {
    if (auto s = options.embedder->prepare(); !s.ok()) return s;
  }
  auto started = ChromiumProcess::launch(
      main_thread, options.executable, launch_arguments.arguments, launch_arguments.user_arguments);
  if (!started.ok()) return started.error();
  process = std::move(*started);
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
  if (options.embedder) options.embedder->detach();
  // A browser whose last window the page closed ends by itself.
  if (!sessions.closed()) lost(ContentLoss::kBrowser);
}

void ChromiumEngine::Core::let_go() {
  DevToolsConnection& connection = process->connection();
  connection.stop_reading();
  connection.set_event_handler({});
  connection.set_end_handler({});
  link.attach(nullptr);
}

void ChromiumEngine::Core::restart(std::function<void(base::Status)> done) {
  if (sessions.closed()) return done({});
  if (process) {
    // Whatever the old browser still says is about a page that has gone.
    let_go();
    process->begin_shut_down(kRestartGrace);
    ending = std::move(process);
  }
  sessions.forget();
  wait_for_ending(std::move(done));
}

void ChromiumEngine::Core::wait_for_ending(std::function<void(base::Status)> done) {
  // The profile is the old browser's until it and its helpers have gone.
  if (ending && !ending->advance_shut_down()) {
    std::weak_ptr<Core> weak = weak_from_this();
    main_thread.schedule(kEndingPoll, [weak, done = std::move(done)]() mutable {
      if (auto core = weak.lock()) core->wait_for_ending(std::move(done));
    });
    return;
  }
  ending.reset();
  // The content was removed, or the program ends, while it went.
  if (sessions.closed() || ended) return done({});
  if (auto s = launch(); !s.ok()) return done(s);
  if (auto s = sessions.attach_page(); !s.ok()) return done(s);
  done(apply_bounds());
}

void ChromiumEngine::Core::shut_down() {
  ended = true;
  if (ending) {
    ending->shut_down();
    ending.reset();
  }
  if (process) {
    // What the browser still says while it ends must not reach the web
    // view's handlers: their owners may be gone already (the engine ends
    // with the application).
    let_go();
    process->shut_down(process->connection().heard_from() ? ChromiumProcess::kDefaultGrace
                                                          : ChromiumProcess::kStartingGrace);
    process.reset();
  }
  routes.close_loopback();
}

}  // namespace quilmar::browser::chromium
