/*
 * Checks RunLoop against the fake backend by scripting native window events, quit messages,
 * session ends and cross-thread posts, then comparing what the loop delivered. Most tests use the
 * fixture: SetUp builds a loop on the test's thread, and run() installs a handler that records
 * every event as a string through describe, creates window "main" on Ready, and then calls the
 * test's on_ready_ and on_event_ hooks. Events scripted before run() are taken by the loop's pumps
 * after Ready. Tests that need several fresh loops build their own backend and loop for each case.
 * The last test checks Guarded on its own.
 */
#include "shell/run_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/fake_backend.h"

namespace quilmar::shell {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// The native handle the tests expect the first created window to get, so events can be scripted
// for "main" before it exists.
constexpr NativeWindow kMain = FakeBackend::kFirstWindow;

std::string describe(const RunEvent& event) {
  if (std::holds_alternative<run_event::Ready>(event)) return "ready";
  if (std::holds_alternative<run_event::Exit>(event)) return "exit";
  if (const auto* e = std::get_if<run_event::ExitRequested>(&event)) {
    return e->code ? "exit requested " + std::to_string(*e->code) : "exit requested";
  }
  if (const auto* e = std::get_if<run_event::User>(&event)) return "user " + e->name;
  if (const auto* e = std::get_if<run_event::Window>(&event)) {
    return e->label + " " + page_event(e->event).name;
  }
  return "other";
}

WindowConfig window_config(std::string label) {
  WindowConfig config;
  config.label = std::move(label);
  return config;
}

// A loop over the fake backend with one window `main` (created on ready)
// and a handler that records what the application would see.
class RunLoopTest : public ::testing::Test {
 protected:
  // Built on the test's own thread, which is the process's main thread here, so no any_thread
  // option is needed.
  void SetUp() override {
    auto built = RunLoop::build(std::make_shared<MainThreadLoop>(backend_));
    ASSERT_TRUE(built.ok()) << built.error().message();
    loop_ = std::move(*built);
  }

  // The event is recorded first, so seen_ follows delivery order. Ready's window takes
  // next_window_id, which is 0 because the context's counter starts at 0; that is why tests
  // address window 0. on_event_ also sees Ready, after on_ready_.
  std::int32_t run() {
    return loop_->run([this](RunLoop& loop, RunEvent event) {
      seen_.push_back(describe(event));
      if (std::holds_alternative<run_event::Ready>(event)) {
        ASSERT_TRUE(
            loop.create_window(loop.context()->next_window_id(), window_config("main")).ok());
        if (on_ready_) on_ready_(loop);
      }
      if (on_event_) on_event_(loop, event);
    });
  }

  // Shared with the loop so a test can script it before run() and read its calls and state
  // afterwards.
  std::shared_ptr<FakeBackend> backend_ = std::make_shared<FakeBackend>();
  std::unique_ptr<RunLoop> loop_;
  std::vector<std::string> seen_;
  std::function<void(RunLoop&)> on_ready_;
  std::function<void(RunLoop&, const RunEvent&)> on_event_;
};

// Traced: request_close asks listeners and the app, nothing holds it back, so release_native drops
// the native owner; the Destroyed that follows empties the store, and window_destroyed asks to
// exit with no code, which becomes exit_with(0).
TEST_F(RunLoopTest, ClosingTheOnlyWindowExitsWithZeroAfterOneExitRequest) {
  backend_->window_event(kMain, native_event::CloseRequested{});
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(seen_, ElementsAre("ready", "main shell://close-requested", "main shell://destroyed",
                                 "exit requested", "exit"));
  EXPECT_THAT(backend_->calls(),
              ElementsAre("start", "create main", "show 4096", "redraw 4096", "release 4096"));
  EXPECT_FALSE(backend_->starved());
  EXPECT_TRUE(backend_->is_shut_down());
}

// The listener holds the close back, so request_close returns before release_native; only the quit
// message ends the run, and no ExitRequested is delivered.
TEST_F(RunLoopTest, HeldBackCloseLeavesTheWindowOpen) {
  on_ready_ = [](RunLoop& loop) {
    loop.windows().add_listener(0, [](const WindowEvent& event) {
      if (auto* close = std::get_if<window_event::CloseRequested>(&event)) close->hold_back.send();
    });
  };
  backend_->window_event(kMain, native_event::CloseRequested{});
  backend_->quit();
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(seen_, ElementsAre("ready", "main shell://close-requested", "exit"));
  EXPECT_EQ(loop_->windows().native_window(0), kMain);
}

// With the exit prevented, control flow stays at wait; the queued no-op and quit let the loop pump
// once more and then end through quit_seen_, still delivering Exit only once.
TEST_F(RunLoopTest, PreventedExitKeepsTheLoopRunning) {
  on_event_ = [&](RunLoop&, const RunEvent& event) {
    if (const auto* e = std::get_if<run_event::ExitRequested>(&event)) {
      e->prevent_exit.send();
      backend_->push([](LoopHost&) {});  // the loop goes on pumping
      backend_->quit();
    }
  };
  backend_->window_event(kMain, native_event::CloseRequested{});
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(seen_, ElementsAre("ready", "main shell://close-requested", "main shell://destroyed",
                                 "exit requested", "exit"));
  EXPECT_FALSE(backend_->starved());
}

// Each script runs before the push, so the end is met first and the pushed callback fails the test
// if the loop pumps again. Neither path closes windows, so only Ready and Exit are seen and window
// 0 keeps its native handle.
TEST_F(RunLoopTest, QuitMessageAndSessionEndGiveZeroWithoutCloseRequest) {
  struct Case {
    const char* name;
    std::function<void(FakeBackend&)> script;
  };
  const Case cases[] = {
      {"quit message", [](FakeBackend& b) { b.quit(); }},
      {"session end", [](FakeBackend& b) { b.end_session(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<FakeBackend>();
    auto loop = RunLoop::build(std::make_shared<MainThreadLoop>(backend)).value();
    std::vector<std::string> seen;
    c.script(*backend);
    backend->push([](LoopHost&) { ADD_FAILURE() << "pumped after the end"; });
    const std::int32_t code = loop->run([&](RunLoop& l, RunEvent event) {
      seen.push_back(describe(event));
      if (std::holds_alternative<run_event::Ready>(event)) {
        ASSERT_TRUE(l.create_window(0, window_config("main")).ok());
      }
    });
    EXPECT_EQ(code, 0);
    EXPECT_THAT(seen, ElementsAre("ready", "exit"));
    EXPECT_EQ(loop->windows().native_window(0), kMain);  // the window still exists
  }
}

// The thread is joined inside the Ready handler, so both items are queued before the first pump.
// RequestExit sets exit_with(3), and run() looks at the control flow only after pump() returns, so
// the later user event cannot undo it.
TEST_F(RunLoopTest, RequestedExitCodeSurvivesLaterEventsOfTheSameTurn) {
  // Both items are drained by one wake-up; the second event must not turn
  // the decided exit back into waiting.
  on_ready_ = [](RunLoop& loop) {
    std::thread([proxy = loop.proxy()] {
      auto first = proxy.send(work::RequestExit{3});
      auto second = proxy.send(work::AppUserEvent{"after"});
      EXPECT_TRUE(first.ok() && second.ok());
    }).join();
  };
  EXPECT_EQ(run(), 3);
  EXPECT_THAT(seen_, ElementsAre("ready", "exit requested 3", "user after", "exit"));
}

// On the main thread with run_now set, post calls handle_item directly, so ran is already true
// when post returns.
TEST_F(RunLoopTest, PostOnTheMainThreadRunsBeforeReturning) {
  bool ran = false;
  on_ready_ = [&](RunLoop& loop) {
    ASSERT_TRUE(loop.proxy().run_on_main_thread([&] { ran = true; }).ok());
    EXPECT_TRUE(ran);
    backend_->quit();
  };
  EXPECT_EQ(run(), 0);
}

// The thread is detached, so the run ends only when the final exit item is handled; since the
// queue is first in, first out, all 50 closures must have run by then, in order.
TEST_F(RunLoopTest, PostFromAnotherThreadRunsOnTheMainThreadInOrder) {
  const std::thread::id main = std::this_thread::get_id();
  std::vector<int> order;
  on_ready_ = [&](RunLoop& loop) {
    std::thread([&, proxy = loop.proxy()] {
      for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(proxy
                        .run_on_main_thread([&, i] {
                          EXPECT_EQ(std::this_thread::get_id(), main);
                          order.push_back(i);
                        })
                        .ok());
      }
      ASSERT_TRUE(proxy.request_exit(0).ok());
    }).detach();
  };
  EXPECT_EQ(run(), 0);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(backend_->starved());
}

// The flag is cleared again before the quit, so only this send is answered at once.
TEST_F(RunLoopTest, AnItemIsNeverLeftBehindByTheDrainItsOwnWakeUpCauses) {
  // The main thread may handle the wake-up before the sender's next step:
  // the item must already be in the queue then.
  bool ran = false;
  on_ready_ = [&](RunLoop& loop) {
    backend_->answer_wake_at_once = true;
    ASSERT_TRUE(loop.proxy().send(work::Closure{[&] { ran = true; }}).ok());
    backend_->answer_wake_at_once = false;
    backend_->quit();
  };
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(ran);
}

// After run(), reset() has cleared run_now, so a post from the main thread falls through to send
// as well, and both fail with the same text.
TEST_F(RunLoopTest, PostAfterTheLoopEndedFailsAndDropsTheItem) {
  backend_->quit();
  EXPECT_EQ(run(), 0);
  bool ran = false;
  base::Status sent;
  std::thread([&, proxy = loop_->proxy()] {
    sent = proxy.run_on_main_thread([&] { ran = true; });
  }).join();
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().message(), kSendFailedText);
  // On the main thread too: the loop no longer carries anything out.
  sent = loop_->proxy().run_on_main_thread([&] { ran = true; });
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().message(), kSendFailedText);
  EXPECT_FALSE(ran);
}

// Traced: the outer drain takes task 0, whose wait pumps nested turns that drain the five later
// items in order. RequestExit is handled in that same drain, but run_until tests done() before
// ending(), so the wait reports kDone. The outer drain then finds the queue empty and stops.
TEST_F(RunLoopTest, WorkItemsAndTasksFromAnotherThreadRunInTheOrderPosted) {
  // The proxy's work items and the facility's tasks share one queue. The
  // first task waits, as the engine waits for the browser: what was posted
  // after it runs inside the wait, still in the order posted.
  std::vector<std::string> order;
  on_event_ = [&](RunLoop&, const RunEvent& e) {
    if (const auto* user = std::get_if<run_event::User>(&e)) order.push_back(user->name);
  };
  on_ready_ = [&](RunLoop& loop) {
    MainThreadLoop& main_thread = loop.context()->main_thread();
    std::thread([&, proxy = loop.proxy()] {
      auto post = [&](std::function<void()> task) {
        ASSERT_TRUE(main_thread.post(std::move(task)).ok());
      };
      post([&] {
        order.push_back("task 0 waits");
        const auto end = main_thread.wait_until([&] { return order.back() == "task 4"; },
                                                MainThreadLoop::Clock::now() + 5s);
        EXPECT_EQ(end, base::WaitEnd::kDone);
        order.push_back("task 0 done");
      });
      ASSERT_TRUE(proxy.send(work::AppUserEvent{"item 1"}).ok());
      post([&] { order.push_back("task 2"); });
      ASSERT_TRUE(proxy.send(work::AppUserEvent{"item 3"}).ok());
      post([&] { order.push_back("task 4"); });
      ASSERT_TRUE(proxy.send(work::RequestExit{0}).ok());
    }).join();
  };
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(order,
              ElementsAre("task 0 waits", "item 1", "task 2", "item 3", "task 4", "task 0 done"));
  EXPECT_FALSE(backend_->starved());
}

// In each case the end is arranged inside the Ready handler, and the waits that follow must notice
// it; the cross-thread case joins its thread first, so the exit item is already queued.
TEST_F(RunLoopTest, TheRunEndingInsideAWaitEndsTheWaitAndThenTheRun) {
  struct Case {
    const char* name;
    std::function<void(FakeBackend&, RunLoop&)> end;
    std::int32_t code;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"the window closed",
       [](FakeBackend& b, RunLoop&) { b.window_event(kMain, native_event::CloseRequested{}); },
       0,
       {"ready", "main shell://close-requested", "main shell://destroyed", "exit requested",
        "exit"}},
      {"quit message", [](FakeBackend& b, RunLoop&) { b.quit(); }, 0, {"ready", "exit"}},
      {"session end", [](FakeBackend& b, RunLoop&) { b.end_session(); }, 0, {"ready", "exit"}},
      {"exit requested from another thread",
       [](FakeBackend&, RunLoop& loop) {
         std::thread([proxy = loop.proxy()] { EXPECT_TRUE(proxy.request_exit(3).ok()); }).join();
       },
       3,
       {"ready", "exit requested 3", "exit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<FakeBackend>();
    auto loop = RunLoop::build(std::make_shared<MainThreadLoop>(backend)).value();
    std::vector<std::string> seen;
    std::vector<base::WaitEnd> ends;
    const std::int32_t code = loop->run([&](RunLoop& l, RunEvent event) {
      seen.push_back(describe(event));
      if (!std::holds_alternative<run_event::Ready>(event)) return;
      ASSERT_TRUE(l.create_window(0, window_config("main")).ok());
      c.end(*backend, l);
      MainThreadLoop& main_thread = l.context()->main_thread();
      const auto never = [] { return false; };
      // The first wait pumps until the scripted end is handled; ending() then holds, so it returns
      // kRunEnded well before its 5s deadline.
      ends.push_back(main_thread.wait_until(never, MainThreadLoop::Clock::now() + 5s));
      // Once ended, every later wait ends at once.
      ends.push_back(main_thread.wait_until(never, MainThreadLoop::Clock::now() + 5s));
      EXPECT_TRUE(l.ending());
    });
    EXPECT_EQ(code, c.code);
    EXPECT_THAT(ends, ElementsAre(base::WaitEnd::kRunEnded, base::WaitEnd::kRunEnded));
    EXPECT_EQ(seen, c.seen);
    EXPECT_FALSE(backend->starved());
    // No run, no wait.
    EXPECT_EQ(loop->context()->main_thread().wait_until([] { return false; },
                                                        MainThreadLoop::Clock::now() + 5s),
              base::WaitEnd::kRunEnded);
  }
}

// deliver_window_event tells the application first and listeners after, while request_close asks
// listeners first so one can hold the close back.
TEST_F(RunLoopTest, WindowEventsReachTheApplicationBeforeListeners) {
  std::vector<std::string> order;
  on_ready_ = [&](RunLoop& loop) {
    loop.windows().add_listener(
        0, [&](const WindowEvent& e) { order.push_back("listener " + page_event(e).name); });
  };
  on_event_ = [&](RunLoop&, const RunEvent& e) {
    if (std::holds_alternative<run_event::Window>(e)) order.push_back("app " + describe(e));
  };
  backend_->set_client_size(kMain, {0, 0});  // minimized: read again when translated
  backend_->window_event(kMain, native_event::Resized{});
  backend_->window_event(kMain, native_event::CloseRequested{});
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(order,
              ElementsAre("app main shell://resize", "listener shell://resize",
                          // a close request asks the listeners first
                          "listener shell://close-requested", "app main shell://close-requested",
                          "app main shell://destroyed", "listener shell://destroyed"));
}

// Only Moved for kMain survives: the Resized arrives before create_window adds the record, so
// find_native fails; Focused is dropped because a window with exactly one web view does not report
// its own focus; RedrawRequested and Other translate to nothing; the foreign handle is not in the
// store.
TEST_F(RunLoopTest, TranslationDropsWhatHasNoWindowEvent) {
  std::vector<WindowEvent> events;
  backend_->during_create = [](LoopHost& host, NativeWindow window) {
    // Sent while CreateWindowExW runs: the window is not registered yet.
    host.on_window_event(window, native_event::Resized{});
  };
  on_event_ = [&](RunLoop&, const RunEvent& e) {
    if (const auto* w = std::get_if<run_event::Window>(&e)) events.push_back(w->event);
  };
  on_ready_ = [](RunLoop& loop) {
    loop.windows().attach_webview(0, 0, "main", std::make_shared<FakeWebview>());
  };
  backend_->window_event(kMain, native_event::Focused{true});  // the web view owns focus
  backend_->window_event(kMain, native_event::RedrawRequested{});
  backend_->window_event(kMain, native_event::Other{});
  backend_->window_event(0xDEAD, native_event::Moved{{1, 2}});  // not ours
  backend_->window_event(kMain, native_event::Moved{{-8, 20}});
  backend_->quit();
  EXPECT_EQ(run(), 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<window_event::Moved>(events[0]).position, (PhysicalPosition{-8, 20}));
}

// send always goes through the queue, so the focus items are handled on a later turn; handle_item
// turns them straight into Focused window events, which the own-focus rule does not filter.
TEST_F(RunLoopTest, WebviewFocusArrivesOneTurnLater) {
  bool delivered_during_send = false;
  bool sending = false;
  on_ready_ = [&](RunLoop& loop) {
    loop.windows().attach_webview(0, 0, "main", std::make_shared<FakeWebview>());
    sending = true;
    ASSERT_TRUE(loop.proxy().send(work::WebviewFocus{0, true}).ok());
    ASSERT_TRUE(loop.proxy().send(work::WebviewFocus{0, false}).ok());
    sending = false;
    backend_->quit();
  };
  on_event_ = [&](RunLoop&, const RunEvent& e) {
    if (std::holds_alternative<run_event::Window>(e) && sending) delivered_during_send = true;
  };
  EXPECT_EQ(run(), 0);
  EXPECT_FALSE(delivered_during_send);
  EXPECT_THAT(seen_, ElementsAre("ready", "main shell://focus", "main shell://blur", "exit"));
}

// After the application hears the theme change, deliver_window_event passes the new theme to each
// web view of the window still in the store.
TEST_F(RunLoopTest, ThemeChangeTellsTheWebviews) {
  auto webview = std::make_shared<FakeWebview>();
  on_ready_ = [&](RunLoop& loop) { loop.windows().attach_webview(0, 0, "main", webview); };
  backend_->window_event(kMain, native_event::ThemeChanged{Theme::kDark});
  backend_->quit();
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(seen_, ElementsAre("ready", "main shell://theme-changed", "exit"));
  EXPECT_THAT(webview->themes, ElementsAre(Theme::kDark));
}

// follow_window resizes to the client size read at event time, skips the minimised resize,
// forwards the move, and focuses only on gaining focus. Focus events never reach the application
// here, since the window has one web view.
TEST_F(RunLoopTest, TheWebviewFollowsItsWindowButKeepsItsSizeWhileMinimised) {
  auto webview = std::make_shared<FakeWebview>();
  on_ready_ = [&](RunLoop& loop) { loop.windows().attach_webview(0, 0, "main", webview); };
  backend_->set_client_size(kMain, {2160, 1440});
  backend_->window_event(kMain, native_event::Resized{});
  backend_->window_event(kMain, native_event::Resized{.minimized = true});
  backend_->window_event(kMain, native_event::Moved{{10, 20}});
  backend_->window_event(kMain, native_event::Focused{true});
  backend_->window_event(kMain, native_event::Focused{false});
  backend_->quit();
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(webview->calls, ElementsAre("resize 2160x1440", "moved", "focus"));
  // The resizes still reach the application, the minimised one too.
  EXPECT_THAT(seen_, ElementsAre("ready", "main shell://resize", "main shell://resize",
                                 "main shell://move", "exit"));
}

// The queued WebviewDrag is delivered by label as it stands; the native Dragged goes to the label
// of the window's first web view.
TEST_F(RunLoopTest, DragsFromDropTargetsAndFromTheWindowReachTheWebview) {
  std::vector<std::string> drags;
  on_ready_ = [&](RunLoop& loop) {
    loop.windows().attach_webview(0, 0, "main", std::make_shared<FakeWebview>());
    ASSERT_TRUE(loop.proxy().send(work::WebviewDrag{"main", drag_event::Leave{}}).ok());
    backend_->window_event(kMain, native_event::Dragged{drag_event::Over{{1, 2}}});
    backend_->quit();
  };
  on_event_ = [&](RunLoop&, const RunEvent& e) {
    if (const auto* w = std::get_if<run_event::Webview>(&e)) {
      drags.push_back(w->label + " " + page_event(w->event)->name);
    }
  };
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(drags, ElementsAre("main shell://drag-leave", "main shell://drag-over"));
}

// DestroyWindow calls release_native directly, so no close request is delivered; the Destroyed
// that follows removes the last window and asks to exit.
TEST_F(RunLoopTest, DestroyOperationSkipsTheCloseRequest) {
  on_ready_ = [](RunLoop& loop) { ASSERT_TRUE(loop.proxy().send(work::DestroyWindow{0}).ok()); };
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(seen_, ElementsAre("ready", "main shell://destroyed", "exit requested", "exit"));
}

// guarded_entry keeps the throw from the Moved dispatch, and run() raises it again once pump()
// returns; reset() shuts the backend down, finish() never runs, so no Exit is seen and the pushed
// callback must not run.
TEST_F(RunLoopTest, FailureInsideADispatchLeavesRunAfterReset) {
  backend_->window_event(kMain, native_event::Moved{{0, 0}});
  backend_->push([](LoopHost&) { ADD_FAILURE() << "pumped after the failure"; });
  on_event_ = [](RunLoop&, const RunEvent& e) {
    if (std::holds_alternative<run_event::Window>(e)) throw std::runtime_error("listener failed");
  };
  EXPECT_THROW(run(), std::runtime_error);
  EXPECT_TRUE(backend_->is_shut_down());
  EXPECT_THAT(seen_, ElementsAre("ready", "main shell://move"));  // no exit event
}

// build returns the backend's start error unchanged.
TEST_F(RunLoopTest, BackendThatCannotStartFailsTheBuild) {
  auto backend = std::make_shared<FakeBackend>();
  backend->fail_start("no display");
  auto built = RunLoop::build(std::make_shared<MainThreadLoop>(backend));
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message(), "no display");
}

using RunLoopDeathTest = RunLoopTest;

// build calls fail_process off the process's main thread; the expected output matches the start of
// kOffMainThreadText. The same build on another thread succeeds once any_thread is set.
TEST_F(RunLoopDeathTest, BuildingOffTheMainThreadStops) {
  EXPECT_EXIT(
      std::thread([] {
        (void)RunLoop::build(std::make_shared<MainThreadLoop>(std::make_shared<FakeBackend>()));
      }).join(),
      ::testing::ExitedWithCode(101),
      "Initializing the event loop outside of the main "
      "thread is a significant cross-platform");
  // Allowed when asked for.
  std::thread([] {
    EXPECT_TRUE(RunLoop::build(std::make_shared<MainThreadLoop>(std::make_shared<FakeBackend>()),
                               {.any_thread = true})
                    .ok());
  }).join();
}

// After a holder of the lock throws, the test expects the next with() to end the process with the
// given message rather than hand out the value.
TEST(GuardedDeathTest, LockWhoseHolderFailedEndsTheProcess) {
  EXPECT_EXIT(
      {
        Guarded<int> value(kPoisonedPluginStore, 1);
        try {
          value.with([](int&) { throw std::runtime_error("holder failed"); });
        } catch (const std::runtime_error&) {
        }
        value.with([](int& v) { return v; });
      },
      ::testing::ExitedWithCode(101), "poisoned plugin store");
}

}  // namespace
}  // namespace quilmar::shell
