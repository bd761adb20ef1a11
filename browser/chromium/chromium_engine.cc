// The engine interface's adapters over the engine's parts: the web view,
// its controller and the environment, and the engine itself.
#include "browser/chromium/chromium_engine.h"

#include <utility>

#include "browser/chromium/chromium_process.h"
#include "browser/chromium/engine_core.h"
#include "browser/chromium/window_embedder.h"
#include "browser/profile_folder.h"

namespace quilmar::browser::chromium {

namespace {

using Core = ChromiumEngine::Core;

class ChromiumWebview final : public EngineWebview {
 public:
  explicit ChromiumWebview(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  base::Status set_preferred_color_scheme(ColorScheme scheme) override {
    core_->sessions.setup().color_scheme = scheme;
    return core_->sessions.on_every_session("Emulation.setEmulatedMedia",
                                            core_->sessions.media_params());
  }
  base::Status apply_settings(const EngineSettings& settings) override {
    core_->sessions.setup().settings = settings;
    if (!settings.scripts_enabled) {
      if (auto s = core_->sessions.on_every_session("Emulation.setScriptExecutionDisabled",
                                                    {{"value", true}});
          !s.ok())
        return s;
    }
    if (settings.user_agent) {
      return core_->sessions.on_every_session("Emulation.setUserAgentOverride",
                                              {{"userAgent", *settings.user_agent}});
    }
    return {};
  }
  base::Status on_window_close_requested(WindowCloseHandler handler) override {
    core_->handlers.on_close = std::move(handler);
    return {};
  }
  base::Status on_page_load(PageLoadHandler handler) override {
    core_->handlers.on_page_load = std::move(handler);
    return {};
  }
  base::Status on_navigation_starting(NavigationStartingHandler handler) override {
    core_->handlers.on_navigation = std::move(handler);
    if (core_->options.route != ProgramRoute::kFetch) return {};
    core_->routes.intercept_documents();
    return enable_fetch();
  }
  base::Status on_new_window_requested(NewWindowHandler handler) override {
    core_->handlers.on_new_window = std::move(handler);
    return {};
  }
  base::Status on_web_message(WebMessageHandler handler) override {
    core_->handlers.on_message = std::move(handler);
    return {};
  }
  base::Status add_resource_filter(std::string_view filter) override {
    if (auto s = core_->routes.add_filter(filter); !s.ok()) return s;
    return enable_fetch();
  }
  base::Status on_resource_requested(ResourceHandler handler) override {
    core_->handlers.on_resource = std::move(handler);
    return {};
  }
  base::Status add_script_on_document_created(std::string_view script) override {
    core_->sessions.setup().scripts.emplace_back(script);
    return core_->sessions.on_every_session("Page.addScriptToEvaluateOnNewDocument",
                                            {{"source", script}});
  }
  base::Status navigate(std::string_view uri) override {
    // Not waited for: its reply comes only once the page has answered, and
    // the bridge must be served meanwhile.
    std::weak_ptr<Core> weak = core_;
    core_->link.send(
        "Page.navigate", {{"url", uri}}, core_->sessions.page_session(),
        [weak, url = std::string(uri)](base::Result<Json> reply) {
          auto core = weak.lock();
          if (!core || !reply.ok()) return;
          const std::string error = reply->value("errorText", std::string());
          // Aborted: another navigation took its place, nothing failed.
          if (error.empty() || error == "net::ERR_ABORTED") return;
          core->observe({{"type", "navigation-failed"}, {"url", url}, {"error", error}});
          // The reply comes before the browser shows its error page: what
          // the handler loads instead replaces it before it is painted.
          core->reported_failure = url;
          core->hide_error_page();
          if (core->handlers.on_navigation_failed) core->handlers.on_navigation_failed(url, error);
        });
    return {};
  }
  base::Status reload() override {
    if (core_->sessions.closed()) return {};
    core_->link.send("Page.reload", Json::object(), core_->sessions.page_session());
    return {};
  }
  base::Status on_navigation_failed(NavigationFailedHandler handler) override {
    core_->handlers.on_navigation_failed = std::move(handler);
    return {};
  }
  base::Status on_content_lost(ContentLostHandler handler) override {
    core_->handlers.on_content_lost = std::move(handler);
    return {};
  }
  base::Status evaluate(std::string_view script, EvaluationCallback done) override {
    if (core_->sessions.closed()) return {};
    std::weak_ptr<Core> weak = core_;
    std::string text(script);
    core_->link.send(
        "Runtime.evaluate", {{"expression", text}, {"returnByValue", true}},
        core_->sessions.page_session(), [weak, text, done](base::Result<Json> reply) {
          base::Result<std::string> result = std::string("null");
          if (!reply.ok()) {
            result = reply.error();
          } else if (auto ex = reply->find("exceptionDetails"); ex != reply->end()) {
            const Json exception = ex->value("exception", Json::object());
            result = base::Error(exception.value("description", ex->value("text", "exception")));
          } else {
            const Json value = reply->value("result", Json::object());
            if (value.contains("value")) result = value["value"].dump();
          }
          if (auto core = weak.lock()) {
            core->observe({{"type", "evaluation"},
                           {"script", text.size() > 300 ? text.substr(0, 300) + "…" : text},
                           {"ok", result.ok()},
                           {"result", result.ok() ? *result : result.error().message()}});
          }
          if (done) done(std::move(result));
        });
    return {};
  }

 private:
  // The sessions intercept what the routes now ask for; the loopback route
  // needs nothing of them.
  base::Status enable_fetch() {
    auto patterns = core_->routes.session_fetch_patterns();
    if (!patterns) return {};
    return core_->sessions.on_every_session("Fetch.enable", {{"patterns", std::move(*patterns)}});
  }

  std::shared_ptr<Core> core_;
};

class ChromiumController final : public EngineController {
 public:
  explicit ChromiumController(std::shared_ptr<Core> core) : core_(core), webview_(core) {}

  EngineWebview& webview() override { return webview_; }
  base::Status set_bounds(Bounds bounds) override {
    core_->bounds = bounds;
    return core_->apply_bounds();
  }
  base::Status set_visible(bool visible) override {
    core_->visible = visible;
    if (core_->options.embedder && !core_->hiding_error_page) {
      core_->options.embedder->set_visible(visible);
    }
    return {};
  }
  base::Status move_focus() override {
    if (core_->sessions.closed()) return {};
    if (core_->options.embedder) {
      // The window system reports the focus when it arrives.
      core_->options.embedder->focus();
      return {};
    }
    // Headless, nothing else can have the focus: the page always has it.
    core_->link.send("Emulation.setFocusEmulationEnabled", {{"enabled", true}},
                     core_->sessions.page_session());
    if (core_->handlers.on_focus_gained) core_->handlers.on_focus_gained();
    return {};
  }
  base::Status notify_parent_moved() override {
    if (core_->options.embedder) core_->options.embedder->parent_moved();
    return {};
  }
  base::Status set_allow_external_drop(bool) override { return {}; }
  // Where the window system delivers drops to the browser's own windows
  // (OLE), the embedder takes them there; where the shell's top-level
  // window is the drop target (XDND), it has nothing to do.
  base::Status install_drop_targets(DropHandler handler) override {
    if (!core_->options.embedder) return {};
    return core_->options.embedder->install_drop_targets(std::move(handler));
  }
  base::Status on_focus_gained(FocusHandler handler) override {
    core_->handlers.on_focus_gained = std::move(handler);
    // The focus the browser took while the web view was being made (the
    // loop goes on meanwhile) is told now: the embedder says it only once.
    core_->emulate_focus();
    if (core_->focused && core_->handlers.on_focus_gained) core_->handlers.on_focus_gained();
    return {};
  }
  base::Status on_focus_lost(FocusHandler handler) override {
    core_->handlers.on_focus_lost = std::move(handler);
    return {};
  }
  void close() override {
    if (core_->sessions.closed()) return;
    // Closed even without a browser: one that a restart is starting must
    // not bring the content back.
    core_->sessions.mark_closed();
    if (!core_->process) return;
    core_->link.send("Target.closeTarget", {{"targetId", core_->sessions.page_target()}});
    core_->observe({{"type", "content-removed"}});
  }
  void restart(std::chrono::milliseconds pause, RestartDone done) override {
    core_->restart(pause, [alive = std::weak_ptr<void>(alive_), this,
                           done = std::move(done)](base::Status started) {
      if (!alive.lock()) return;
      if (started.ok()) started = move_focus();
      done(std::move(started));
    });
  }

 private:
  std::shared_ptr<Core> core_;
  ChromiumWebview webview_;
  // A restart outlives the call that began it: its end finds this gone.
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

class ChromiumEnvironment final : public EngineEnvironment {
 public:
  explicit ChromiumEnvironment(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  base::Result<std::unique_ptr<EngineController>> create_controller() override {
    // Still the start: a browser that ends meanwhile fails the creation.
    const bool was_starting = std::exchange(core_->starting, true);
    const base::Status attached = core_->sessions.attach_page();
    core_->starting = was_starting;
    if (!attached.ok()) return attached.error();
    if (!core_->process) return base::Error("the browser was lost while it started");
    return std::unique_ptr<EngineController>(std::make_unique<ChromiumController>(core_));
  }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

// ---- The engine -------------------------------------------------------------------

ChromiumEngine::ChromiumEngine(base::MainThread& main_thread, ChromiumOptions options)
    : core_(std::make_shared<Core>(main_thread, std::move(options))) {
  core_->routes.set_owner(core_);
  if (core_->options.executable.empty()) {
    core_->options.executable = find_browser_executable().value_or("");
  }
}

ChromiumEngine::~ChromiumEngine() { shut_down(); }

bool ChromiumEngine::runtime_present() { return !core_->options.executable.empty(); }

void ChromiumEngine::report_missing_runtime() {
  // The dialog belongs to the window system's shell; the headless runner
  // has none, and the start failure on standard error says it all.
  if (core_->options.report_missing_runtime) core_->options.report_missing_runtime();
}

base::Status ChromiumEngine::create_container(std::uint64_t parent, bool visible) {
  // Headless, the browser has no window to place.
  if (!core_->options.embedder) return {};
  return core_->options.embedder->set_parent(parent, visible);
}

base::Result<std::unique_ptr<EngineEnvironment>> ChromiumEngine::create_environment(
    const EnvironmentOptions& options) {
  if (core_->process) return base::Error("the browser environment exists already");
  LaunchInputs inputs;
  inputs.browser_arguments = options.browser_arguments;
  if (options.profile_folder)
    inputs.user_data_folder = browser_data_folder(*options.profile_folder);
  inputs.language = options.language;
  inputs.headless = core_->options.headless;
  inputs.embedded = core_->options.embedder != nullptr;
  inputs.platform_switches = platform_switches();
  inputs.headed_platform_switches = headed_platform_switches();
  inputs.route = core_->routes.open_loopback(options.program_filters, core_->options.route);
  inputs.extra_arguments = core_->options.extra_arguments;
  inputs.user_arguments = user_browser_arguments();
  core_->launch_arguments = launch_arguments(inputs);
  // Before the start: the browser may take the focus while the start waits.
  std::weak_ptr<Core> weak = core_;
  if (core_->options.embedder) {
    core_->sessions.setup().viewport_reports = core_->options.embedder->wants_viewport_reports();
    core_->options.embedder->on_focus_changed([weak](bool focused) {
      auto core = weak.lock();
      if (!core) return;
      core->focused = focused;
      core->emulate_focus();
      const FocusHandler& handler =
          focused ? core->handlers.on_focus_gained : core->handlers.on_focus_lost;
      if (handler) handler();
    });
    core_->options.embedder->on_window_lost([weak] {
      if (auto core = weak.lock()) core->window_lost();
    });
  }
  if (auto s = core_->launch(); !s.ok()) {
    runtime_refused_ = s.error().message() == kPipeRefusedText;
    return s.error();
  }
  return std::unique_ptr<EngineEnvironment>(std::make_unique<ChromiumEnvironment>(core_));
}

bool ChromiumEngine::runtime_refused() const { return runtime_refused_; }

void ChromiumEngine::shut_down() { core_->shut_down(); }

void ChromiumEngine::session_may_end(bool may_end) { core_->set_session_may_end(may_end); }

void ChromiumEngine::end_session() { core_->end_session(); }

}  // namespace quilmar::browser::chromium
