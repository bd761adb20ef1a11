#include "browser/webview_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quilmar::browser {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records every engine call in one log, in order, and fails the step named
// in `fail_at` with "E_FAIL".
struct EngineLog {
  std::vector<std::string> calls;
  std::string fail_at;
  // What the engine keeps of the web view's handlers.
  ResourceHandler resources;
  WebMessageHandler messages;
  WindowCloseHandler close;
  NavigationStartingHandler navigation;
  NewWindowHandler new_window;
  FocusHandler gained, lost;
  EnvironmentOptions options;
  bool closed = false;
  std::function<void()> during_navigate;

  base::Status step(std::string call) {
    std::string name = call.substr(0, call.find(' '));
    calls.push_back(std::move(call));
    if (name == fail_at) return base::Error("E_FAIL");
    return {};
  }
};

class FakeView final : public EngineWebview {
 public:
  explicit FakeView(EngineLog& log) : log_(log) {}
  base::Status set_preferred_color_scheme(ColorScheme s) override {
    return log_.step(s == ColorScheme::kDark ? "theme dark" : "theme light");
  }
  base::Status apply_settings(const EngineSettings& s) override {
    return log_.step(std::string("settings") + (s.zoom_control ? " zoom" : "") +
                     (s.developer_tools ? " devtools" : "") +
                     (s.scripts_enabled ? " scripts" : ""));
  }
  base::Status on_window_close_requested(WindowCloseHandler h) override {
    log_.close = std::move(h);
    return log_.step("window-close");
  }
  base::Status on_page_load(PageLoadHandler) override { return log_.step("page-load"); }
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
    return log_.step("script " + std::string(s == kBridgeChannelScript ? "<channel>" : s));
  }
  base::Status navigate(std::string_view uri) override {
    if (log_.during_navigate) log_.during_navigate();
    return log_.step("navigate " + std::string(uri));
  }
  base::Status evaluate(std::string_view script, EvaluationCallback) override {
    return log_.step("evaluate " + std::string(script));
  }

 private:
  EngineLog& log_;
};

class FakeController final : public EngineController {
 public:
  explicit FakeController(EngineLog& log) : log_(log), view_(log) {}
  EngineWebview& webview() override { return view_; }
  base::Status set_bounds(Bounds b) override {
    return log_.step("bounds " + std::to_string(b.width) + "x" + std::to_string(b.height));
  }
  base::Status set_visible(bool v) override { return log_.step(v ? "visible" : "hidden"); }
  base::Status move_focus() override { return log_.step("focus"); }
  base::Status notify_parent_moved() override { return log_.step("parent-moved"); }
  base::Status set_allow_external_drop(bool a) override {
    return log_.step(a ? "external-drop on" : "external-drop off");
  }
  base::Status on_focus_gained(FocusHandler h) override {
    log_.gained = std::move(h);
    return log_.step("focus-gained");
  }
  base::Status on_focus_lost(FocusHandler h) override {
    log_.lost = std::move(h);
    return log_.step("focus-lost");
  }
  void close() override {
    log_.closed = true;
    log_.calls.push_back("close");
  }

 private:
  EngineLog& log_;
  FakeView view_;
};

class FakeEnvironment final : public EngineEnvironment {
 public:
  explicit FakeEnvironment(EngineLog& log) : log_(log) {}
  base::Result<std::unique_ptr<EngineController>> create_controller() override {
    if (auto s = log_.step("controller"); !s.ok()) return s.error();
    return std::unique_ptr<EngineController>(std::make_unique<FakeController>(log_));
  }

 private:
  EngineLog& log_;
};

class FakeEngine final : public Engine {
 public:
  explicit FakeEngine(EngineLog& log) : log_(log) {}
  bool runtime_present() override { return true; }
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

 private:
  EngineLog& log_;
};

struct Fixture {
  EngineLog log;
  FakeEngine engine{log};
  WebContextTable contexts;
  std::vector<std::string> delivered;  // bridge messages and scheme requests

  CreationInputs inputs() {
    CreationInputs in;
    in.engine = &engine;
    in.contexts = &contexts;
    in.runtime_present = true;
    in.parent = 7;
    in.client_width = 1440;
    in.client_height = 960;
    in.language = "en-US";
    in.attributes.address = "https://quilmar.xyz/play/";
    in.attributes.data_directory = "/home/u/.local/share/xyz.quilmar.client";
    in.attributes.initialization_scripts = {"bootstrap", "", "invoke"};
    auto schemes = std::make_shared<SchemeTable>();
    auto record = [this](std::string_view label, SchemeRequest request, Responder responder) {
      delivered.push_back(std::string(label) + " " + request.method.name() + " " +
                          request.url.serialize() + " " + request.body);
      responder.respond({200, {}, "ok"});
    };
    schemes->add("shell", record);
    schemes->add("ipc", record);
    in.schemes = schemes;
    in.handlers.bridge_message = [this](std::string_view label, const SchemeRequest& r) {
      delivered.push_back("message " + std::string(label) + " " + r.url.serialize() + " " + r.body);
    };
    in.handlers.focus = [this](bool focused) {
      delivered.push_back(focused ? "focused" : "unfocused");
    };
    return in;
  }
};

TEST(WebviewCreation, RunsEveryStepInOrder) {
  Fixture f;
  auto webview = create_webview(f.inputs());
  ASSERT_TRUE(webview.ok()) << webview.error().message();
  EXPECT_THAT(f.log.calls,
              ElementsAre("container 7 visible", "environment", "controller", "theme light",
                          "settings scripts", "window-close", "navigation-starting", "new-window",
                          "script <channel>", "web-message", "filter http://shell.*",
                          "filter http://ipc.*", "resource-handler", "script bootstrap",
                          "script invoke", "navigate https://quilmar.xyz/play/", "visible", "focus",
                          "external-drop off", "bounds 1440x960", "focus-gained", "focus-lost"));
  EXPECT_EQ(f.log.options.browser_arguments,
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--autoplay-policy=no-user-gesture-required");
  EXPECT_EQ(f.log.options.language, "en-US");
  EXPECT_THAT(f.log.options.program_filters, ElementsAre("http://shell.*", "http://ipc.*"));
  EXPECT_EQ(f.log.options.profile_folder, "/home/u/.local/share/xyz.quilmar.client");
  f.contexts.with([](const WebContextTable::Entries& entries) {
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_THAT(entries.begin()->second, ElementsAre("main"));
  });
}

TEST(WebviewCreation, MissingRuntimeShowsTheDialogAndTouchesNothingElse) {
  Fixture f;
  auto in = f.inputs();
  in.runtime_present = false;
  auto webview = create_webview(std::move(in));
  ASSERT_FALSE(webview.ok());
  EXPECT_EQ(webview.error().message(),
            "Could not find the webview runtime, make sure it is installed");
  EXPECT_THAT(f.log.calls, ElementsAre("missing-runtime dialog"));
  f.contexts.with([](const WebContextTable::Entries& entries) { EXPECT_THAT(entries, IsEmpty()); });
}

TEST(WebviewCreation, AFailingStepFailsCreationAndStopsThere) {
  for (std::string step :
       {"container", "environment", "controller", "theme", "settings", "window-close",
        "navigation-starting", "new-window", "web-message", "filter", "resource-handler", "script",
        "navigate", "visible", "bounds"}) {
    SCOPED_TRACE(step);
    Fixture f;
    f.log.fail_at = step;
    auto webview = create_webview(f.inputs());
    ASSERT_FALSE(webview.ok());
    EXPECT_EQ(webview.error().message(), "failed to create webview: WebView2 error: E_FAIL");
    std::string last = f.log.calls.back();
    // A failed web view is released as it goes.
    if (last == "close") {
      f.log.calls.pop_back();
      last = f.log.calls.back();
    }
    EXPECT_EQ(last.substr(0, last.find(' ')), step);
  }
}

TEST(WebviewCreation, FocusAndDropFailuresDoNotFailCreation) {
  for (std::string step : {"focus", "external-drop", "focus-gained", "focus-lost"}) {
    SCOPED_TRACE(step);
    Fixture f;
    f.log.fail_at = step;
    EXPECT_TRUE(create_webview(f.inputs()).ok());
  }
}

TEST(WebviewCreation, BrowserArguments) {
  WebviewAttributes a;
  EXPECT_EQ(browser_arguments(a),
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--autoplay-policy=no-user-gesture-required");
  a.autoplay = false;
  a.proxy = Proxy{Proxy::Kind::kSocks5, "127.0.0.1", 1080};
  EXPECT_EQ(browser_arguments(a),
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--proxy-server=socks5://127.0.0.1:1080");
  a.additional_browser_arguments = "--own";
  EXPECT_EQ(browser_arguments(a), "--own");
}

// The engine's request event as the resource handler sees it.
class FakeRequestEvent final : public ResourceRequestEvent {
 public:
  explicit FakeRequestEvent(BrowserRequest request) : request_(std::move(request)) {}
  const BrowserRequest& request() const override { return request_; }
  void answer_now(const ConvertedResponse& response) override { immediate = response; }
  std::unique_ptr<ResponderBackend> take_deferral() override {
    struct Backend final : ResponderBackend {
      explicit Backend(FakeRequestEvent& e) : event(e) {}
      bool on_main_thread() const override { return true; }
      bool post_to_main(std::function<void()> task) override {
        task();
        return true;
      }
      void deliver(const ConvertedResponse& r) override { event.deferred = r; }
      FakeRequestEvent& event;
    };
    return std::make_unique<Backend>(*this);
  }
  std::optional<ConvertedResponse> immediate, deferred;

 private:
  BrowserRequest request_;
};

TEST(WebviewCreation, RoutesRequestsMessagesFocusAndClose) {
  Fixture f;
  bool closed_by_page = false;
  auto in = f.inputs();
  in.handlers.closed_by_page = [&] { closed_by_page = true; };
  auto webview = create_webview(std::move(in));
  ASSERT_TRUE(webview.ok());

  FakeRequestEvent ours(BrowserRequest{"http://ipc.localhost/cmd", "POST", {}, {}});
  f.log.resources(ours);
  ASSERT_TRUE(ours.deferred);
  EXPECT_EQ(ours.deferred->body, "ok");
  FakeRequestEvent bad(BrowserRequest{"http://shell.localhost/x", "BAD METHOD", {}, {}});
  f.log.resources(bad);
  ASSERT_TRUE(bad.immediate);
  EXPECT_EQ(bad.immediate->status, 400);
  FakeRequestEvent other(BrowserRequest{"http://ipcx.localhost/", "GET", {}, {}});
  f.log.resources(other);
  EXPECT_FALSE(other.immediate || other.deferred);

  f.log.messages("https://quilmar.xyz/play/", "{\"cmd\":1}");
  f.log.messages("not a url", "dropped");
  f.log.gained();
  f.log.lost();
  EXPECT_THAT(f.delivered, ElementsAre("main POST ipc://localhost/cmd ",
                                       "message main https://quilmar.xyz/play/ {\"cmd\":1}",
                                       "focused", "unfocused"));

  // Navigation is allowed without a check, new windows are handled.
  EXPECT_TRUE(f.log.navigation("https://elsewhere.example/"));
  EXPECT_TRUE(f.log.new_window("https://popup.example/"));

  // window.close(): the content goes, the web view ignores scripts after.
  f.log.close();
  EXPECT_TRUE(closed_by_page);
  EXPECT_TRUE(f.log.closed);
  EXPECT_FALSE((*webview)->alive());
  EXPECT_TRUE((*webview)->evaluate("1").ok());
  EXPECT_EQ(f.log.calls.back(), "close");
}

TEST(WebviewCreation, APageThatClosesWhileCreationRunsLeavesItWhole) {
  Fixture f;
  f.log.during_navigate = [&] { f.log.close(); };
  auto webview = create_webview(f.inputs());
  ASSERT_TRUE(webview.ok());
  EXPECT_FALSE((*webview)->alive());
  EXPECT_EQ(f.log.calls.back(), "focus-lost");
  EXPECT_EQ(std::count(f.log.calls.begin(), f.log.calls.end(), "close"), 1);
}

}  // namespace
}  // namespace quilmar::browser
