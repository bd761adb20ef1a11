// A browser engine for unit tests of ordering and state: every call is
// recorded in one log, in order, and any step can be made to fail.
//
// Threads: main thread only, as the real engines.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/engine.h"
#include "browser/webview_host.h"

namespace quilmar::browser::fake {

// Records every engine call in one log, in order, and fails the step named
// in `fail_at` with "E_FAIL".
struct EngineLog {
  std::vector<std::string> calls;
  // Compared with the first word of each call only, so "filter" fails every filter step, and
  // "restart" fails a restart of any pause.
  std::string fail_at;
  // A failing "environment" step is the runtime refusing to serve.
  bool runtime_refused = false;
  // What the engine keeps of the web view's handlers.
  ResourceHandler resources;
  // The handlers are kept so that a test can call them as the browser would, after the host has
  // set them up.
  WebMessageHandler messages;
  WindowCloseHandler close;
  NavigationStartingHandler navigation;
  PageLoadHandler page_load;
  NavigationFailedHandler navigation_failed;
  ContentLostHandler content_lost;
  NewWindowHandler new_window;
  FocusHandler gained, lost;
  DropHandler drops;
  // Copied before the environment step runs, so it is recorded even when that step is made to
  // fail.
  EnvironmentOptions options;
  bool closed = false;
  // Runs before the navigate step is logged, so anything it logs comes ahead of the "navigate …"
  // entry.
  std::function<void()> during_navigate;

  // Logs the whole call text, then fails only when its first word equals fail_at.
  base::Status step(std::string call) {
    // With no space, find gives npos and substr takes the whole text, so a one-word call is its
    // own name.
    std::string name = call.substr(0, call.find(' '));
    calls.push_back(std::move(call));
    if (name == fail_at) return base::Error("E_FAIL");
    return {};
  }
};

class FakeView final : public EngineWebview {
 public:
  // Keeps only a reference: the EngineLog must outlive the view.
  explicit FakeView(EngineLog& log) : log_(log) {}
  base::Status set_preferred_color_scheme(ColorScheme s) override {
    return log_.step(s == ColorScheme::kDark ? "theme dark" : "theme light");
  }
  // Only three settings show up in the entry, e.g. "settings zoom scripts"; the others leave no
  // trace in the log.
  base::Status apply_settings(const EngineSettings& s) override {
    return log_.step(std::string("settings") + (s.zoom_control ? " zoom" : "") +
                     (s.developer_tools ? " devtools" : "") +
                     (s.scripts_enabled ? " scripts" : ""));
  }
  // The handler is stored before the step, so it stays set even when the step fails.
  base::Status on_window_close_requested(WindowCloseHandler h) override {
    log_.close = std::move(h);
    return log_.step("window-close");
  }
  base::Status on_page_load(PageLoadHandler h) override {
    log_.page_load = std::move(h);
    return log_.step("page-load");
  }
  base::Status on_navigation_starting(NavigationStartingHandler h) override {
    log_.navigation = std::move(h);
    return log_.step("navigation-starting");
  }
  base::Status on_new_window_requested(NewWindowHandler h) override {
    log_.new_window = std::move(h);
    return log_.step("new-window");
  }
  base::Status on_web_message(WebMessageHandler h) override {
    log_.messages = std::move(h);
    return log_.step("web-message");
  }
  base::Status add_resource_filter(std::string_view f) override {
    return log_.step("filter " + std::string(f));
  }
  base::Status on_resource_requested(ResourceHandler h) override {
    log_.resources = std::move(h);
    return log_.step("resource-handler");
  }
  base::Status add_script_on_document_created(std::string_view s) override {
    // The channel script is logged as "<channel>" instead of its full text; any other script is
    // logged as given.
    return log_.step("script " + std::string(s == kBridgeChannelScript ? "<channel>" : s));
  }
  base::Status navigate(std::string_view uri) override {
    if (log_.during_navigate) log_.during_navigate();
    return log_.step("navigate " + std::string(uri));
  }
  base::Status reload() override { return log_.step("reload"); }
  base::Status on_navigation_failed(NavigationFailedHandler h) override {
    log_.navigation_failed = std::move(h);
    return log_.step("navigation-failed");
  }
  base::Status on_content_lost(ContentLostHandler h) override {
    log_.content_lost = std::move(h);
    return log_.step("content-lost");
  }
  // The callback is dropped, so an evaluation never delivers a result.
  base::Status evaluate(std::string_view script, EvaluationCallback) override {
    return log_.step("evaluate " + std::string(script));
  }

 private:
  EngineLog& log_;
};

class FakeController final : public EngineController {
 public:
  // The controller and its view write to the same log, so their calls interleave in one order.
  explicit FakeController(EngineLog& log) : log_(log), view_(log) {}
  EngineWebview& webview() override { return view_; }
  base::Status set_bounds(Bounds b) override {
    // Only the size is logged; a change of position alone gives an identical entry.
    return log_.step("bounds " + std::to_string(b.width) + "x" + std::to_string(b.height));
  }
  base::Status set_visible(bool v) override { return log_.step(v ? "visible" : "hidden"); }
  base::Status move_focus() override { return log_.step("focus"); }
  base::Status notify_parent_moved() override { return log_.step("parent-moved"); }
  base::Status set_allow_external_drop(bool a) override {
    return log_.step(a ? "external-drop on" : "external-drop off");
  }
  base::Status install_drop_targets(DropHandler h) override {
    log_.drops = std::move(h);
    return log_.step("drop-targets");
  }
  base::Status on_focus_gained(FocusHandler h) override {
    log_.gained = std::move(h);
    return log_.step("focus-gained");
  }
  base::Status on_focus_lost(FocusHandler h) override {
    log_.lost = std::move(h);
    return log_.step("focus-lost");
  }
  // Logged without step, so close can never be made to fail and fail_at never matches it.
  void close() override {
    log_.closed = true;
    log_.calls.push_back("close");
  }
  // Calls done at once with the step's outcome; the pause is only written into the log, never
  // waited.
  void restart(std::chrono::milliseconds pause, RestartDone done) override {
    done(log_.step("restart " + std::to_string(pause.count()) + "ms"));
  }

 private:
  EngineLog& log_;
  FakeView view_;
};

class FakeEnvironment final : public EngineEnvironment {
 public:
  explicit FakeEnvironment(EngineLog& log) : log_(log) {}
  base::Result<std::unique_ptr<EngineController>> create_controller() override {
    // A failing controller step returns the error and creates no controller.
    if (auto s = log_.step("controller"); !s.ok()) return s.error();
    return std::unique_ptr<EngineController>(std::make_unique<FakeController>(log_));
  }

 private:
  EngineLog& log_;
};

class FakeEngine final : public Engine {
 public:
  explicit FakeEngine(EngineLog& log) : log_(log) {}
  // Always true, so report_missing_runtime is reached only through runtime_refused or a failing
  // step.
  bool runtime_present() override { return true; }
  // Logged without step, so it cannot be made to fail.
  void report_missing_runtime() override { log_.calls.push_back("missing-runtime dialog"); }
  base::Status create_container(std::uint64_t parent, bool visible) override {
    return log_.step("container " + std::to_string(parent) + (visible ? " visible" : ""));
  }
  base::Result<std::unique_ptr<EngineEnvironment>> create_environment(
      const EnvironmentOptions& options) override {
    log_.options = options;
    if (auto s = log_.step("environment"); !s.ok()) return s.error();
    return std::unique_ptr<EngineEnvironment>(std::make_unique<FakeEnvironment>(log_));
  }
  // Set by the test on its own; fail_at "environment" does not set it.
  bool runtime_refused() const override { return log_.runtime_refused; }

 private:
  EngineLog& log_;
};

}  // namespace quilmar::browser::fake
