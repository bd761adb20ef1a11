/*
 * Tests create_webview and HostedWebview against the fake engine, which records each engine call
 * as a short string in EngineLog and can be made to fail at a named step (fail_at) or run a hook
 * while it navigates. Each test builds a fresh Fixture, so the log, the context table and the
 * delivered list start empty. The creation tests compare the logged call order and the error
 * texts. The recovery tests drive the engine's events through the log and swap in a clock they
 * move by hand, so the loss window and the restart pauses can be checked without waiting.
 */
#include "browser/webview_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "browser/fake_engine.h"
#include "browser/offline_page.h"

namespace quilmar::browser {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace ::quilmar::browser::fake;

// One fake engine and one context table per test; `delivered` gathers, in arrival order, what the
// scheme handler, the bridge handler and the focus handler receive, so a single list shows how
// they interleave.
struct Fixture {
  EngineLog log;
  FakeEngine engine{log};
  WebContextTable contexts;
  std::vector<std::string> delivered;  // bridge messages and scheme requests
  std::pair<std::uint32_t, std::uint32_t> client{1440, 960};

  CreationInputs inputs() {
    CreationInputs in;
    in.engine = &engine;
    in.contexts = &contexts;
    in.runtime_present = true;
    in.parent = 7;
    // The lambda reads `client` each time it is called, and create_webview calls it only at its
    // sizing step, so a test that changes `client` before that step changes the logged bounds.
    in.parent_client_area = [this] { return Bounds{0, 0, client.first, client.second}; };
    in.language = "en-US";
    in.attributes.address = "https://quilmar.xyz/play/";
    in.attributes.data_directory = "/home/u/.local/share/xyz.quilmar.client";
    // The empty middle script is skipped by create_webview, so only "script bootstrap" and "script
    // invoke" are logged.
    in.attributes.initialization_scripts = {"bootstrap", "", "invoke"};
    auto schemes = std::make_shared<SchemeTable>();
    // Both schemes share this handler: it records label, method, served-back URL and body, then
    // answers 200 "ok" through the responder, which the routing test reads as the deferred body.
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

// The expected list follows create_webview's order: "script <channel>" appears because
// bridge_message is set, drop targets are absent because handlers.drop is unset, and the focus
// handlers come last because they are installed after the context lock is released.
TEST(WebviewCreation, RunsEveryStepInOrder) {
  Fixture f;
  auto webview = create_webview(f.inputs());
  ASSERT_TRUE(webview.ok()) << webview.error().message();
  EXPECT_THAT(f.log.calls,
              ElementsAre("container 7 visible", "environment", "controller", "theme light",
                          "settings scripts", "window-close", "page-load", "navigation-starting",
                          "navigation-failed", "content-lost", "new-window", "script <channel>",
                          "web-message", "filter http://shell.*", "filter http://ipc.*",
                          "resource-handler", "script bootstrap", "script invoke",
                          "navigate https://quilmar.xyz/play/", "visible", "focus",
                          "external-drop off", "bounds 1440x960", "focus-gained", "focus-lost"));
  // Default attributes have autoplay on and no proxy, so this is kDefaultBrowserArguments followed
  // by kAutoplayArgument.
  EXPECT_EQ(f.log.options.browser_arguments,
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--autoplay-policy=no-user-gesture-required");
  EXPECT_EQ(f.log.options.language, "en-US");
  // With secure_schemes false, each scheme name gets the filter form shown, in the table's name
  // order.
  EXPECT_THAT(f.log.options.program_filters, ElementsAre("http://shell.*", "http://ipc.*"));
  EXPECT_EQ(f.log.options.profile_folder, "/home/u/.local/share/xyz.quilmar.client");
  // join() ran once, so there is one entry, keyed by the data directory, holding only the default
  // label "main".
  f.contexts.with([](const WebContextTable::Entries& entries) {
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_THAT(entries.begin()->second, ElementsAre("main"));
  });
}

// with() marks the table poisoned when its function throws and rethrows; the test swallows the
// exception, then lock() must end the process through check_poisoned, and EXPECT_EXIT checks that
// in a child process.
TEST(WebviewCreationDeathTest, APoisonedContextTableEndsTheProcessWithItsReport) {
  WebContextTable contexts;
  try {
    contexts.with([](WebContextTable::Entries&) -> int { throw std::runtime_error("failed"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EXIT((void)contexts.lock(), ::testing::ExitedWithCode(101),
              "thread 'main' failed:\npoisoned WebContext store\n");
}

// With runtime_present false, create_webview returns before locking or joining the table, so the
// only logged call is the dialog and the table stays empty.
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

// Environment creation fails while the fake says the runtime refused, so the error is the engine's
// text wrapped by kMissingRuntimeText rather than creation_error's form, and the dialog is shown
// exactly once.
TEST(WebviewCreation, ARuntimeThatRefusesToServeIsToldAsAMissingOne) {
  Fixture f;
  f.log.fail_at = "environment";
  f.log.runtime_refused = true;
  auto webview = create_webview(f.inputs());
  ASSERT_FALSE(webview.ok());
  EXPECT_EQ(webview.error().message(),
            "Could not find the webview runtime, make sure it is installed: E_FAIL");
  EXPECT_EQ(f.log.calls.back(), "missing-runtime dialog");
  EXPECT_EQ(std::count(f.log.calls.begin(), f.log.calls.end(), "missing-runtime dialog"), 1);
}

// Every fallible step is failed in turn; each failure must produce creation_error's message and be
// the last step logged, matched by its first word so that "filter …" and "script …" calls also
// match.
TEST(WebviewCreation, AFailingStepFailsCreationAndStopsThere) {
  for (std::string step :
       {"container", "environment", "controller", "theme", "settings", "window-close", "page-load",
        "navigation-starting", "navigation-failed", "content-lost", "new-window", "web-message",
        "filter", "resource-handler", "script", "navigate", "visible", "bounds"}) {
    SCOPED_TRACE(step);
    Fixture f;
    f.log.fail_at = step;
    auto webview = create_webview(f.inputs());
    ASSERT_FALSE(webview.ok());
    // The engine is named as this build's is: "WebView2 error" on Windows.
    EXPECT_EQ(webview.error().message(),
              "failed to create webview: " + std::string(engine_error_text()) + ": E_FAIL");
    // Once the HostedWebview exists, its destructor calls release(), which logs "close" after the
    // failing step; that entry is dropped before the step is compared. The "controller" case fails
    // before any HostedWebview exists, so nothing is closed.
    std::string last = f.log.calls.back();
    // A failed web view is released as it goes.
    if (last == "close") {
      f.log.calls.pop_back();
      last = f.log.calls.back();
    }
    EXPECT_EQ(last.substr(0, last.find(' ')), step);
  }
}

// The hook runs inside navigate, before set_bounds, so the web view must be sized to 2160x1440 and
// not to the size when creation began.
TEST(WebviewCreation, TheWebviewFillsTheParentAsItIsWhenSized) {
  // The window was resized while the browser started.
  Fixture f;
  f.log.during_navigate = [&] { f.client = {2160, 1440}; };
  ASSERT_TRUE(create_webview(f.inputs()).ok());
  EXPECT_THAT(f.log.calls, ::testing::Contains("bounds 2160x1440"));
}

// create_webview discards the results of these calls, so making them fail must still leave
// creation successful.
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

// An ipc POST is answered through the deferral, an invalid method gets an immediate 400, and a
// host that names no scheme ("ipcx") gets neither answer. The message from "not a url" produces no
// delivery.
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

// The page closes during navigate; creation carries on with the controller object, which still
// exists, and ends with the focus handlers. release() closes only once, so "close" is logged a
// single time.
TEST(WebviewCreation, APageThatClosesWhileCreationRunsLeavesItWhole) {
  Fixture f;
  f.log.during_navigate = [&] { f.log.close(); };
  auto webview = create_webview(f.inputs());
  ASSERT_TRUE(webview.ok());
  EXPECT_FALSE((*webview)->alive());
  EXPECT_EQ(f.log.calls.back(), "focus-lost");
  EXPECT_EQ(std::count(f.log.calls.begin(), f.log.calls.end(), "close"), 1);
}

// The first two failures share the home origin (the query does not matter), giving counts 1 and 2;
// the other site's failure is ignored. A finished load (started false) on the home origin resets
// the count, so the next failure shows 1 again.
TEST(WebviewRecovery, AnUnreachablePlayPageGivesWayToTheOfflinePageWhichRetries) {
  Fixture f;
  auto webview = create_webview(f.inputs());
  ASSERT_TRUE(webview.ok());
  f.log.calls.clear();

  f.log.navigation_failed("https://quilmar.xyz/play/", "net::ERR_NAME_NOT_RESOLVED");
  f.log.navigation_failed("https://quilmar.xyz/play/?again", "");
  // Another site that is down keeps the browser's own error page.
  f.log.navigation_failed("https://elsewhere.example/", "net::ERR_CONNECTION_REFUSED");
  ASSERT_EQ(f.log.calls.size(), 2u);
  EXPECT_EQ(f.log.calls[0], "navigate " + offline_page_address({OfflinePage::Kind::kUnreachable,
                                                                "https://quilmar.xyz/play/", 1,
                                                                "net::ERR_NAME_NOT_RESOLVED"}));
  // The second failure in a row waits longer before it tries again.
  EXPECT_EQ(f.log.calls[1],
            "navigate " + offline_page_address({OfflinePage::Kind::kUnreachable,
                                                "https://quilmar.xyz/play/?again", 2, ""}));
  // Once the service answers, the count starts again.
  f.log.page_load(false, "https://quilmar.xyz/play/");
  f.log.navigation_failed("https://quilmar.xyz/play/", "");
  EXPECT_EQ(f.log.calls.back(),
            "navigate " + offline_page_address({OfflinePage::Kind::kUnreachable,
                                                "https://quilmar.xyz/play/", 1, ""}));
}

// Trace of the third case: at 0 s one browser loss gives 500 ms; at 1 s two browser losses double
// the pause to 1000 ms; at 2 s the third loss gives up, doubling once more to 2000 ms, and the
// restarted browser shows the stopped form. In the fourth case the loss at 0 s has left the window
// by 110 s, so the pause falls back to 500 ms.
TEST(WebviewRecovery, LossesAreCountedBackedOffAndStopAtTheLimit) {
  // What happens, at a second from the start, and what the engine is asked
  // to do, the stopped form's address written short.
  enum class Event { kRenderer, kBrowser, kRetry, kElsewhere };
  struct Step {
    int second;
    Event event;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> calls;
    bool restarts_fail = false;
  };
  using enum Event;
  const std::string home = "navigate https://quilmar.xyz/play/";
  const std::string stopped = "navigate <stopped form>";
  const Case cases[] = {
      {"a renderer is reloaded, a browser started again after a short pause",
       {{0, kRenderer}, {20, kBrowser}},
       {"reload", "restart 500ms", home}},
      {"the third loss within a minute shows the stopped form",
       {{0, kRenderer}, {10, kRenderer}, {20, kRenderer}},
       {"reload", "reload", stopped}},
      {"pauses grow with each browser lost, and the last start shows the stopped form",
       {{0, kBrowser}, {1, kBrowser}, {2, kBrowser}},
       {"restart 500ms", home, "restart 1000ms", home, "restart 2000ms", stopped}},
      {"losses older than a minute are not counted",
       {{0, kBrowser}, {55, kRenderer}, {110, kBrowser}},
       {"restart 500ms", home, "reload", "restart 500ms", home}},
      {"once stopped, losses start nothing",
       {{0, kRenderer}, {1, kRenderer}, {2, kRenderer}, {3, kRenderer}, {4, kBrowser}},
       {"reload", "reload", stopped}},
      {"the user's Retry on the stopped form starts the count again",
       {{0, kRenderer}, {1, kRenderer}, {2, kRenderer}, {30, kRetry}, {31, kRenderer}},
       {"reload", "reload", stopped, "reload"}},
      {"a navigation to another site is no Retry",
       {{0, kRenderer}, {1, kRenderer}, {2, kRenderer}, {30, kElsewhere}, {31, kRenderer}},
       {"reload", "reload", stopped}},
      {"a browser that dies as it starts is lost too, up to the last start",
       {{0, kBrowser}},
       {"restart 500ms", "restart 1000ms", "restart 2000ms"},
       /*restarts_fail=*/true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto webview = create_webview(f.inputs());
    ASSERT_TRUE(webview.ok());
    auto now = std::chrono::steady_clock::time_point{};
    (*webview)->set_clock([&now] { return now; });
    // Every restart reports failure. Each failure counts as a new browser loss at the same moment,
    // so the pauses grow until the third loss gives up; that last failed start shows nothing.
    if (c.restarts_fail) f.log.fail_at = "restart";
    f.log.calls.clear();
    for (const auto& step : c.steps) {
      now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(step.second);
      switch (step.event) {
        case kRenderer:
          f.log.content_lost(ContentLoss::kRenderer);
          break;
        case kBrowser:
          f.log.content_lost(ContentLoss::kBrowser);
          break;
        case kRetry:
          // What the stopped form's Retry loads.
          EXPECT_TRUE(f.log.navigation("https://quilmar.xyz/play/"));
          break;
        case kElsewhere:
          EXPECT_TRUE(f.log.navigation("https://elsewhere.example/"));
          break;
      }
    }
    // The stopped form's full address is replaced by its short name so the expected lists stay
    // readable.
    const std::string stopped_address =
        "navigate " +
        offline_page_address({OfflinePage::Kind::kStopped, "https://quilmar.xyz/play/", 1, ""});
    std::vector<std::string> calls;
    for (const auto& call : f.log.calls) calls.push_back(call == stopped_address ? stopped : call);
    EXPECT_THAT(calls, ::testing::ElementsAreArray(c.calls));
  }
}

// The address contains a closing script tag; the page must not contain that text as written, only
// with its "<" escaped, and the page's address must be an HTML data URL.
TEST(WebviewRecovery, OfflinePageCarriesItsAddressSafely) {
  const std::string html = offline_page_html(
      {OfflinePage::Kind::kUnreachable, "https://quilmar.xyz/play/?a=</script><b>", 3, "x"});
  EXPECT_THAT(html, ::testing::HasSubstr(std::string(kUnreachableHeading)));
  EXPECT_THAT(html, ::testing::HasSubstr(std::string(kRetryButton)));
  EXPECT_THAT(html, ::testing::Not(::testing::HasSubstr("</script><b>")));
  EXPECT_THAT(html, ::testing::HasSubstr("\\u003c/script>"));
  EXPECT_THAT(offline_page_address({}), ::testing::StartsWith("data:text/html;charset=utf-8,"));
}

}  // namespace
}  // namespace quilmar::browser
