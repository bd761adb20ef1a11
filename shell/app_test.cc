/*
 * Tests Application end to end over a fake windowing backend, a fake web-view factory and a
 * recording page-event sink. The AppTest fixture builds each run with a RecordingPlugin that logs
 * every run event as "plugin …" and an application callback that logs "app …" and then calls the
 * test's on_event_ hook. run() reads backend_, webviews_ and page_events_ when it builds, so tests
 * that loop over cases replace those fields before each run. Assertions then compare the log, the
 * emitted page events, the backend's recorded calls and the run loop's window store.
 */
#include "shell/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/fake_backend.h"

namespace quilmar::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr NativeWindow kMain = FakeBackend::kFirstWindow;

// Turns a run event into the short text the logs compare against. A window event becomes "label
// page-event-name", and an exit request carries its code when one was given, so request_exit(7)
// gives "exit requested 7". Kinds not listed here become "other".
std::string describe(const RunEvent& event) {
  if (std::holds_alternative<run_event::Ready>(event)) return "ready";
  if (std::holds_alternative<run_event::Exit>(event)) return "exit";
  if (const auto* e = std::get_if<run_event::ExitRequested>(&event)) {
    return e->code ? "exit requested " + std::to_string(*e->code) : "exit requested";
  }
  if (const auto* e = std::get_if<run_event::Window>(&event)) {
    return e->label + " " + page_event(e->event).name;
  }
  if (const auto* e = std::get_if<run_event::Webview>(&event)) return "webview " + e->label;
  return "other";
}

// Records the events a plug-in's hook sees, to show it runs before the
// application's callback.
class RecordingPlugin final : public Plugin {
 public:
  // The log is borrowed, not owned; it points at the fixture's log_, which lives as long as the
  // fixture.
  explicit RecordingPlugin(std::vector<std::string>* log) : log_(log) {}
  std::string_view name() const override { return "recorder"; }
  void on_event(Application&, const RunEvent& event) override {
    log_->push_back("plugin " + describe(event));
  }

 private:
  std::vector<std::string>* log_;
};

class AppTest : public ::testing::Test {
 public:
  // Each call builds a new application from the fixture's current fakes and returns the loop's
  // exit code. A build failure is recorded as a test failure and gives -1, a status no test
  // expects.
  std::int32_t run() {
    AppBuilder builder(bridge::InvokeKey::from_bytes({}));
    // The recorder is added on every run, so log_ always mixes "plugin …" lines with the "app …"
    // ones; app_events() keeps only the latter.
    builder.plugin(std::make_shared<RecordingPlugin>(&log_));
    if (extra_plugin_) builder.plugin(extra_plugin_);
    builder.on_event([this](Application& app, const RunEvent& event) {
      log_.push_back("app " + describe(event));
      if (on_event_) on_event_(app, event);
    });
    auto app =
        Application::build(std::move(builder), build_manifest(),
                           {std::make_shared<MainThreadLoop>(backend_), webviews_, page_events_});
    if (!app.ok()) {
      ADD_FAILURE() << app.error().message();
      return -1;
    }
    // Kept in app_ so that hooks running during the run, and the checks after it, can reach the
    // run loop and its window store.
    app_ = std::move(*app);
    return app_->run();
  }

  // Only the application callback's lines, in order.
  std::vector<std::string> app_events() const {
    std::vector<std::string> lines;
    for (const auto& line : log_) {
      // substr(4) strips the "app " prefix, so "app exit" becomes "exit".
      if (line.starts_with("app ")) lines.push_back(line.substr(4));
    }
    return lines;
  }

  std::shared_ptr<FakeBackend> backend_ = std::make_shared<FakeBackend>();
  std::shared_ptr<FakeWebviewFactory> webviews_ = std::make_shared<FakeWebviewFactory>();
  std::shared_ptr<RecordingPageEvents> page_events_ = std::make_shared<RecordingPageEvents>();
  std::unique_ptr<Application> app_;
  std::vector<std::string> log_;
  // Optional per-test hook, called after logging on every run event; most tests act on Ready, when
  // the main window and its web view exist.
  std::function<void(Application&, const RunEvent&)> on_event_;
  // Added after the recorder, only when set.
  std::shared_ptr<Plugin> extra_plugin_;
};

TEST_F(AppTest, ReadyCreatesMainWithItsWebviewAndAnnouncesBoth) {
  backend_->set_client_size(kMain, {2160, 1440});  // 150 %
  backend_->set_theme(Theme::kDark);
  std::vector<std::string> at_ready;
  on_event_ = [&](Application& app, const RunEvent& event) {
    if (!std::holds_alternative<run_event::Ready>(event)) return;
    // At Ready the store already knows the main window, with id 0.
    EXPECT_EQ(app.run_loop().windows().find_label("main"), WindowId{0});
    // Taken here, so the check below shows that both announcements went out before the callback
    // saw Ready.
    at_ready = page_events_->names();
    // Queues a quit step; the loop takes it on a later pump and the run ends with 0.
    backend_->quit();
  };
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(at_ready, ElementsAre("shell://window-created", "shell://webview-created"));
  // Checks only the two creation events and skips any later ones.
  for (const auto& e : page_events_->emitted) {
    if (e.name == "shell://window-created" || e.name == "shell://webview-created") {
      EXPECT_EQ(e.target, EventTarget::any());
      EXPECT_EQ(e.payload.dump(), R"({"label":"main"})");
    }
  }
  ASSERT_EQ(webviews_->requests.size(), 1u);
  const WebviewRequest& request = webviews_->requests[0];
  EXPECT_EQ(request.native_window, kMain);
  EXPECT_EQ(request.config->label, "main");
  // The window as it is: its client area in physical pixels and its theme.
  EXPECT_EQ(request.client_size, (PhysicalSize{2160, 1440}));
  EXPECT_EQ(request.theme, Theme::kDark);
  EXPECT_TRUE(request.runtime_present);
  EXPECT_THAT(app_->run_loop().windows().webview_labels(), ElementsAre("main"));
}

TEST_F(AppTest, TheBrowserTakingTheFocusWhileItIsMadeIsNoBlur) {
  // The window loses its own focus to the browser during creation: the web
  // view reports focus from then on.
  webviews_->during_create = [this] {
    backend_->host().on_window_event(kMain, native_event::Focused{false});
  };
  backend_->quit();
  EXPECT_EQ(run(), 0);
  // Only ready and exit: the focus loss reported during creation gave the callback no window
  // event.
  EXPECT_THAT(app_events(), ElementsAre("ready", "exit"));
}

TEST_F(AppTest, ARunEndedWhileTheWebviewIsMadeEndsQuietlyWithItsStatus) {
  // The web view waits for the browser, the loop going on; the user ends
  // the run meanwhile. Nothing fails: the application never became ready,
  // and the status is the run's.
  struct Case {
    const char* name;
    std::function<void(FakeBackend&)> end;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"window closed",
       [](FakeBackend& b) { b.window_event(kMain, native_event::CloseRequested{}); },
       {"main shell://close-requested", "main shell://destroyed", "exit requested", "exit"}},
      {"session end", [](FakeBackend& b) { b.end_session(); }, {"exit"}},
      {"quit message", [](FakeBackend& b) { b.quit(); }, {"exit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh fakes and an empty log for each case, because run() builds from these fields.
    backend_ = std::make_shared<FakeBackend>();
    webviews_ = std::make_shared<FakeWebviewFactory>();
    log_.clear();
    // Runs inside the factory's create. It queues the case's ending step, then waits on the main
    // thread with a predicate that is never true, so only the run ending or the five-second
    // deadline returns. On kRunEnded the fake factory is made to fail, which its create checks
    // after during_create returns.
    webviews_->during_create = [this, &c] {
      c.end(*backend_);
      // app_ already holds this case's application, because run() stores it before running it.
      MainThreadLoop& main_thread = app_->run_loop().context()->main_thread();
      if (main_thread.wait_until([] { return false; },
                                 MainThreadLoop::Clock::now() + std::chrono::seconds(5)) ==
          base::WaitEnd::kRunEnded) {
        webviews_->failure = "the run ended while waiting for the browser";
      }
    };
    // The status stays 0 although the web view failed; no web view was made, and the fake's pump
    // never hit its starve deadline.
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(app_events(), c.events);
    EXPECT_TRUE(webviews_->created.empty());
    EXPECT_FALSE(backend_->starved());
  }
}

TEST_F(AppTest, ApplicationObjectHoldsTheRuntimeFlagAndInvokeKey) {
  backend_->quit();
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(app_->run_loop().context()->runtime_present());
  EXPECT_EQ(app_->invoke_key().text_for_invoke_script().size(), 20u);
}

TEST_F(AppTest, ClosingTheWindowEndsWithZero) {
  backend_->window_event(kMain, native_event::CloseRequested{});
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(app_events(), ElementsAre("ready", "main shell://close-requested",
                                        "main shell://destroyed", "exit requested", "exit"));
  EXPECT_THAT(page_events_->names(),
              ElementsAre("shell://window-created", "shell://webview-created",
                          "shell://close-requested", "shell://destroyed"));
  // Index 2 is the close request: it is aimed at the main window only and has a null payload,
  // unlike the two creation announcements.
  EXPECT_EQ(page_events_->emitted[2].target, EventTarget::window("main"));
  EXPECT_EQ(page_events_->emitted[2].payload, nullptr);
  // The store forgot the window and its web view when it was destroyed.
  EXPECT_EQ(app_->run_loop().windows().find_label("main"), std::nullopt);
  EXPECT_THAT(app_->run_loop().windows().webview_labels(), IsEmpty());
}

// Refuses navigations to one host and records page loads.
class NavigationPlugin final : public Plugin {
 public:
  explicit NavigationPlugin(std::vector<std::string>* log) : log_(log) {}
  std::string_view name() const override { return "navigation"; }
  bool on_navigation(Application&, std::string_view label, const base::Url& url) override {
    log_->push_back(std::string(label) + " " + url.serialize());
    return url.hostname() != "refused.example";
  }
  void on_page_load(Application&, std::string_view label, bool started,
                    std::string_view url) override {
    log_->push_back(std::string(label) + (started ? " started " : " finished ") + std::string(url));
  }

 private:
  std::vector<std::string>* log_;
};

TEST_F(AppTest, PluginsJudgeNavigationsAndSeePageLoads) {
  std::vector<std::string> hooks;
  extra_plugin_ = std::make_shared<NavigationPlugin>(&hooks);
  std::vector<bool> answers;
  on_event_ = [&](Application&, const RunEvent& event) {
    if (!std::holds_alternative<run_event::Ready>(event)) return;
    // at(0) is the main window's request; its navigation and page_load callbacks lead to the
    // plug-ins' hooks.
    const WebviewRequest& request = webviews_->requests.at(0);
    answers.push_back(request.navigation("https://quilmar.xyz/play/"));
    answers.push_back(request.navigation("https://refused.example/"));
    answers.push_back(request.navigation("not a url"));  // allowed
    request.page_load(false, "https://quilmar.xyz/play/");
    backend_->quit();
  };
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(answers, ElementsAre(true, false, true));
  // The unparsable URL never reaches the plug-in: hooks has no line for it, yet its answer is
  // true.
  EXPECT_THAT(hooks, ElementsAre("main https://quilmar.xyz/play/", "main https://refused.example/",
                                 "main finished https://quilmar.xyz/play/"));
}

TEST_F(AppTest, PluginHooksRunBeforeTheApplicationCallback) {
  backend_->quit();
  EXPECT_EQ(run(), 0);
  // With a quit queued before the run, only Ready and Exit occur, and for each the plug-in's line
  // comes before the callback's.
  EXPECT_THAT(log_, ElementsAre("plugin ready", "app ready", "plugin exit", "app exit"));
}

TEST_F(AppTest, PageListenerForTheCloseRequestHoldsItBack) {
  // With a page listener for the main window's close request, the close stays with the page: no
  // destroy or exit request follows, and the quit queued after it ends the run.
  page_events_->listening = {"shell://close-requested", EventTarget::window("main")};
  backend_->window_event(kMain, native_event::CloseRequested{});
  backend_->quit();
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(app_events(), ElementsAre("ready", "main shell://close-requested", "exit"));
  // The exit clean-up hides the window that is still there.
  EXPECT_THAT(backend_->calls(),
              ElementsAre("start", "create main", "show 4096", "redraw 4096", "hide 4096"));
}

TEST_F(AppTest, SessionEndCleansUpWithoutCloseRequest) {
  backend_->end_session();
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(app_events(), ElementsAre("ready", "exit"));
  // Ending the session skips the close request, yet the exit clean-up still hides the main window.
  EXPECT_THAT(backend_->calls(), ::testing::Contains("hide 4096"));
}

TEST_F(AppTest, RequestedExitCodeIsTheStatus) {
  on_event_ = [](Application& app, const RunEvent& event) {
    if (std::holds_alternative<run_event::Ready>(event)) {
      // The code given here becomes run()'s return value and shows in the exit-requested event.
      ASSERT_TRUE(app.proxy().request_exit(7).ok());
    }
  };
  EXPECT_EQ(run(), 7);
  EXPECT_THAT(app_events(), ElementsAre("ready", "exit requested 7", "exit"));
}

TEST_F(AppTest, DragEventsGoToTheWebviewUnlessAPathIsNotText) {
  on_event_ = [](Application& app, const RunEvent& event) {
    if (!std::holds_alternative<run_event::Ready>(event)) return;
    app.run_loop().deliver_webview_event("main", drag_event::Enter{{"/tmp/a"}, {1, 2}});
    // A one-unit path whose unit depends on the platform's path character width; the checks below
    // show that this drop reaches no page while the callback still sees it.
    std::filesystem::path::string_type bad(1, std::filesystem::path::value_type(0));
    bad[0] = static_cast<std::filesystem::path::value_type>(
        sizeof(std::filesystem::path::value_type) == 1 ? 0xFF : 0xDC00);
    app.run_loop().deliver_webview_event("main", drag_event::Drop{{bad}, {1, 2}});
    ASSERT_TRUE(app.proxy().request_exit(0).ok());
  };
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(page_events_->names(), ElementsAre("shell://window-created",
                                                 "shell://webview-created", "shell://drag-enter"));
  EXPECT_EQ(page_events_->emitted[2].target, EventTarget::webview("main"));
  // The application still saw both drags.
  EXPECT_THAT(app_events(),
              ElementsAre("ready", "webview main", "webview main", "exit requested 0", "exit"));
}

TEST_F(AppTest, StartErrorsComeBackFromRun) {
  auto backend = std::make_shared<FakeBackend>();
  backend->fail_start("cannot open the display");
  // A failing backend start comes back as run()'s error, prefixed with kRuntimeErrorText and a
  // colon.
  auto result = shell::run(AppBuilder(bridge::InvokeKey::from_bytes({})), build_manifest(),
                           {std::make_shared<MainThreadLoop>(backend), webviews_, page_events_});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "runtime error: cannot open the display");

  // An empty Platform, with no main-thread loop and no web-view factory, fails the same way with
  // kNoPlatformText.
  result = shell::run(AppBuilder(bridge::InvokeKey::from_bytes({})), build_manifest(), {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "runtime error: " + std::string(kNoPlatformText));
}

using AppDeathTest = AppTest;

TEST_F(AppDeathTest, WindowThatCannotBeBuiltStopsTheSetup) {
  struct Case {
    const char* name;
    std::function<void(AppTest&)> arrange;
    const char* message;
  };
  const Case cases[] = {
      {"window", [](AppTest& t) { t.backend_->fail_create_window("CreateWindowExW failed"); },
       "Failed to setup app: runtime error: CreateWindowExW failed"},
      {"web view", [](AppTest& t) { t.webviews_->failure = "no browser runtime"; },
       "Failed to setup app: runtime error: no browser runtime"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_ = std::make_shared<FakeBackend>();
    webviews_ = std::make_shared<FakeWebviewFactory>();
    c.arrange(*this);
    // A window or web view that cannot be built ends the process with code 101 and a
    // kSetupFailedText message, instead of returning from run().
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(101), c.message);
  }
}

}  // namespace
}  // namespace quilmar::shell
