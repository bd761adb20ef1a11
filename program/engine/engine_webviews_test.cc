#include "program/engine/engine_webviews.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/events.h"
#include "browser/fake_engine.h"
#include "shell/fake_backend.h"

namespace quilmar::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace ::quilmar::browser::fake;

// The engine's request event for a request the page makes.
class PageRequest final : public browser::ResourceRequestEvent {
 public:
  explicit PageRequest(browser::BrowserRequest request) : request_(std::move(request)) {}
  const browser::BrowserRequest& request() const override { return request_; }
  void answer_now(const browser::ConvertedResponse& r) override { answer = r; }
  std::unique_ptr<browser::ResponderBackend> take_deferral() override {
    struct Backend final : browser::ResponderBackend {
      explicit Backend(PageRequest& e) : event(e) {}
      bool on_main_thread() const override { return true; }
      bool post_to_main(std::function<void()> task) override {
        task();
        return true;
      }
      void deliver(const browser::ConvertedResponse& r) override { event.answer = r; }
      PageRequest& event;
    };
    return std::make_unique<Backend>(*this);
  }
  std::optional<browser::ConvertedResponse> answer;

 private:
  browser::BrowserRequest request_;
};

struct Fixture {
  EngineLog log;
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>(log);
  AppManifest manifest = build_manifest();
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<MainThreadLoop> main_thread = std::make_shared<MainThreadLoop>(backend);
  std::shared_ptr<RunLoopContext> context = std::make_shared<RunLoopContext>(main_thread);
  EventLoopProxy proxy{context};
  std::vector<std::string> hooks;

  std::unique_ptr<EngineWebviewFactory> factory(EngineWebviewOptions options = {}) {
    options.profile_folder = "/profiles/quilmar";
    return std::make_unique<EngineWebviewFactory>(engine, bridge::InvokeKey::from_bytes({}),
                                                  manifest, std::move(options));
  }

  // The window `main` on a 150 % monitor, in dark mode.
  WebviewRequest request() {
    WebviewRequest r;
    r.native_window = 0x1000;
    r.config = &manifest.config.app.windows.front();
    r.client_size = {2160, 1440};
    r.current_client_size = [] { return PhysicalSize{2160, 1440}; };
    r.theme = Theme::kDark;
    r.runtime_present = true;
    r.navigation = [this](std::string_view url) {
      hooks.push_back("navigation " + std::string(url));
      return url.find("refused") == std::string_view::npos;
    };
    r.page_load = [this](bool started, std::string_view url) {
      hooks.push_back(std::string(started ? "started " : "finished ") + std::string(url));
    };
    r.proxy = &proxy;
    return r;
  }
};

TEST(EngineWebviewFactory, BuildsTheWebviewFromTheWindowAsItIsNow) {
  Fixture f;
  auto factory = f.factory();
  auto webview = factory->create(f.request());
  ASSERT_TRUE(webview.ok()) << webview.error().message();

  // The window's client area in physical pixels and its theme, not the
  // definition's logical size and unset theme; the program's schemes in
  // their order; the settings the definition asks for.
  EXPECT_THAT(
      f.log.calls,
      ElementsAre("container 4096 visible", "environment", "controller", "theme dark",
                  "settings scripts", "window-close", "page-load", "navigation-starting",
                  "navigation-failed", "content-lost", "new-window", "script <channel>",
                  "web-message", "filter http://shell.*", "filter http://ipc.*", "resource-handler",
                  ::testing::_, ::testing::_, ::testing::_, ::testing::_, ::testing::_,
                  ::testing::_, ::testing::_,
                  "navigate https://quilmar.xyz/play/?lang=en&client=desktop&client_version=0.2.1",
                  "visible", "focus", "external-drop off", "drop-targets", "bounds 2160x1440",
                  "focus-gained", "focus-lost"));
  EXPECT_EQ(f.log.options.profile_folder, "/profiles/quilmar");
  EXPECT_EQ(f.log.options.browser_arguments,
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--autoplay-policy=no-user-gesture-required");

  // The asset scheme answers with the play page's origin.
  PageRequest asset({"http://shell.localhost/app.js", "GET", {}, {}});
  f.log.resources(asset);
  ASSERT_TRUE(asset.answer);
  EXPECT_EQ(asset.answer->status, 500);
  EXPECT_THAT(asset.answer->header_lines,
              HasSubstr("Access-Control-Allow-Origin: https://quilmar.xyz\n"));
  EXPECT_EQ(asset.answer->body, "asset not found: app.js");

  // The application's navigation check and page-load hook are the engine's.
  EXPECT_TRUE(f.log.navigation("https://quilmar.xyz/play/"));
  EXPECT_FALSE(f.log.navigation("https://refused.example/"));
  f.log.page_load(true, "https://quilmar.xyz/play/");
  EXPECT_THAT(f.hooks, ElementsAre("navigation https://quilmar.xyz/play/",
                                   "navigation https://refused.example/",
                                   "started https://quilmar.xyz/play/"));

  // Drops reach the loop as drags of this web view, one turn later.
  f.log.drops({browser::DropEvent::Kind::kDrop, {"/tmp/a", "/tmp/b"}, 3, -4});
  ASSERT_EQ(f.main_thread->queued(), 1u);
  const auto queued = f.main_thread->take();
  const auto& drag = std::get<work::WebviewDrag>(*queued);
  EXPECT_EQ(drag.label, "main");
  const auto& drop = std::get<drag_event::Drop>(drag.event);
  EXPECT_THAT(drop.paths, ElementsAre("/tmp/a", "/tmp/b"));
  EXPECT_EQ(drop.position.x, 3);
  EXPECT_EQ(drop.position.y, -4);

  // The web view follows its window.
  f.log.calls.clear();
  ASSERT_TRUE((*webview)->resize({1536, 1080}).ok());
  ASSERT_TRUE((*webview)->parent_moved().ok());
  ASSERT_TRUE((*webview)->focus().ok());
  ASSERT_TRUE((*webview)->set_theme(Theme::kLight).ok());
  EXPECT_THAT(f.log.calls, ElementsAre("bounds 1536x1080", "parent-moved", "focus", "theme light"));
}

// The scripts the page was given, in order.
std::vector<std::string> evaluations(const EngineLog& log) {
  std::vector<std::string> scripts;
  for (const auto& call : log.calls) {
    if (call.starts_with("evaluate ")) scripts.push_back(call.substr(9));
  }
  return scripts;
}

// What the loop does with the work posted so far.
void run_posted(MainThreadLoop& main_thread) {
  while (auto item = main_thread.take()) {
    if (auto* closure = std::get_if<work::Closure>(&*item)) closure->run();
  }
}

TEST(EngineWebviewFactory, ScriptsReachThePageWhicheverThreadEvaluatesThemAndWhen) {
  Fixture f;
  auto factory = f.factory();
  std::atomic<bool> created{false};
  std::thread after_creation;
  f.log.during_navigate = [&] {
    auto page = factory->find("main");
    ASSERT_NE(page, nullptr);
    // While the web view is still being made: the first page's replies.
    EXPECT_TRUE(page->evaluate("main_during()").ok());
    std::thread([page] { EXPECT_TRUE(page->evaluate("other_during()").ok()); }).join();
    // And from another thread once it is made. The flag is relaxed on
    // purpose: nothing orders a reply's thread after the creation in the
    // program either, and a stronger one would hide an unguarded read from
    // the race detector.
    after_creation = std::thread([page, &created] {
      while (!created.load(std::memory_order_relaxed)) std::this_thread::yield();
      EXPECT_TRUE(page->evaluate("other_after()").ok());
    });
  };
  ASSERT_TRUE(factory->create(f.request()).ok());
  created.store(true, std::memory_order_relaxed);
  after_creation.join();

  // Scripts from other threads wait for the main thread's next turn.
  EXPECT_THAT(evaluations(f.log), ElementsAre("main_during()"));
  run_posted(*f.main_thread);
  EXPECT_THAT(evaluations(f.log), ElementsAre("main_during()", "other_during()", "other_after()"));
}

TEST(EngineWebviewFactory, TheRuntimeFlagOfTheLoopDecides) {
  Fixture f;
  auto factory = f.factory();
  auto request = f.request();
  request.runtime_present = false;  // the engine itself would say present
  auto webview = factory->create(request);
  ASSERT_FALSE(webview.ok());
  EXPECT_EQ(webview.error().message(),
            "Could not find the webview runtime, make sure it is installed");
  EXPECT_THAT(f.log.calls, ElementsAre("missing-runtime dialog"));
}

TEST(EngineWebviewFactory, PageEventsReachTheListeningWebviewsOnly) {
  Fixture f;
  auto factory = f.factory();
  ASSERT_TRUE(factory->create(f.request()).ok());
  auto sink = factory->page_events();

  // No listener: nothing is evaluated, and nothing holds the close back.
  f.log.calls.clear();
  const EventTarget main_window = EventTarget::window("main");
  sink->emit(main_window, {"shell://resize", {{"width", 2160}, {"height", 1440}}});
  EXPECT_TRUE(f.log.calls.empty());
  EXPECT_FALSE(sink->has_listener("shell://close-requested", main_window));

  factory->listeners()->add("main", "shell://resize",
                            {7, {bridge::EventTarget::Kind::kWindow, "main"}, 42});
  factory->listeners()->add("main", "shell://close-requested",
                            {8, {bridge::EventTarget::Kind::kWindow, "main"}, 43});
  EXPECT_TRUE(sink->has_listener("shell://close-requested", main_window));
  sink->emit(main_window, {"shell://resize", {{"width", 2160}, {"height", 1440}}});
  sink->emit(EventTarget::window("other"), {"shell://resize", nullptr});
  ASSERT_EQ(f.log.calls.size(), 2u);
  EXPECT_EQ(
      f.log.calls[0],
      "evaluate (function () { const fn = window['__internal_unstable_listeners_function_id__']; "
      "fn && fn({event: 'shell://resize', payload: {\"width\":2160,\"height\":1440}}, [7]) })()");
  // An event for another window reaches the web view with no ids.
  EXPECT_THAT(f.log.calls[1], HasSubstr("}, []) })()"));
}

}  // namespace
}  // namespace quilmar::shell
