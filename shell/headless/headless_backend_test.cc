/*
 * These tests drive HeadlessBackend directly, with a RecordingHost that logs wake-ups, destroyed
 * windows and session ends as strings; the last test goes through MainThreadLoop and RunLoop
 * instead. Each test starts the backend before it pumps. Wherever nothing could be ready, a test
 * first sets a deadline, so that pump returns kQuit instead of blocking.
 */
#include "shell/headless/headless_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "shell/run_loop.h"

namespace quilmar::shell {
namespace {

using ::testing::ElementsAre;

struct RecordingHost final : LoopHost {
  void on_wake() override { seen.push_back("wake"); }
  void on_window_event(NativeWindow window, const NativeWindowEvent& event) override {
    seen.push_back(std::holds_alternative<native_event::Destroyed>(event)
                       ? "destroyed " + std::to_string(window)
                       : "other");
  }
  void on_end_session() override { seen.push_back("end session"); }
  std::vector<std::string> seen;
};

TEST(HeadlessBackend, WakesAndWatchesDescriptors) {
  HeadlessBackend backend;
  RecordingHost host;
  ASSERT_TRUE(backend.start(host).ok());
  // The thread is joined before pump, so the eventfd is already signalled and the first pump
  // returns without blocking.
  std::thread([&] { ASSERT_TRUE(backend.wake().ok()); }).join();
  EXPECT_EQ(backend.pump(), PumpResult::kContinue);
  EXPECT_THAT(host.seen, ElementsAre("wake"));

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_TRUE(backend
                  .watch(pipe_fds[0], base::Interest::kReadable,
                         [&](base::Interest) {
                           char c;
                           (void)!::read(pipe_fds[0], &c, 1);
                           host.seen.push_back(std::string("read ") + c);
                           // This works because run_once copies the callback before calling it and
                           // looks watched_ up again for each descriptor.
                           backend.unwatch(pipe_fds[0]);  // a callback may remove itself
                         })
                  .ok());
  ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
  EXPECT_EQ(backend.pump(), PumpResult::kContinue);
  // back(), because the earlier "wake" is still in the log.
  EXPECT_EQ(host.seen.back(), "read x");
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);

  backend.shutdown();
  // Once the loop is shut down, wake refuses with an error.
  EXPECT_FALSE(backend.wake().ok());
}

TEST(HeadlessBackend, WatchesForWritingAndNotAtAll) {
  using base::Interest;
  HeadlessBackend backend;
  RecordingHost host;
  ASSERT_TRUE(backend.start(host).ok());
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::vector<Interest> seen;
  // record re-watches the read end with kNone. The descriptor stays in watched_, but run_once
  // leaves it out of the poll, so the hang-up is not reported again; if it were, FAIL would run.
  auto record = [&](Interest ready) {
    seen.push_back(ready);
    // Registered but not polled: the end of the pipe must not be reported
    // again and again.
    ASSERT_TRUE(backend.watch(pipe_fds[0], Interest::kNone, [&](Interest) { FAIL(); }).ok());
  };
  // An empty pipe is writable, not readable.
  ASSERT_TRUE(backend
                  .watch(pipe_fds[1], Interest::kBoth,
                         [&](Interest ready) {
                           // The watch is for kBoth, but only kWritable arrives: readable is set
                           // only on POLLIN or an error.
                           seen.push_back(ready);
                           backend.unwatch(pipe_fds[1]);
                         })
                  .ok());
  EXPECT_EQ(backend.pump(), PumpResult::kContinue);
  EXPECT_THAT(seen, ElementsAre(Interest::kWritable));

  // Closing the write end gives POLLHUP. That counts as failed, so the watch reports kReadable.
  ASSERT_TRUE(backend.watch(pipe_fds[0], Interest::kReadable, record).ok());
  ::close(pipe_fds[1]);
  EXPECT_EQ(backend.pump(), PumpResult::kContinue);
  EXPECT_THAT(seen, ElementsAre(Interest::kWritable, Interest::kReadable));
  // Now only the eventfd is polled, and nothing signals it, so the 30 ms deadline ends the pump.
  backend.set_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(30));
  EXPECT_EQ(backend.pump(), PumpResult::kQuit);
  ::close(pipe_fds[0]);
}

TEST(HeadlessBackend, RunsTimersInTheirOrderFromThePollsTimeout) {
  HeadlessBackend backend;
  RecordingHost host;
  ASSERT_TRUE(backend.start(host).ok());
  using std::chrono::milliseconds;
  // This timer is scheduled before the 10 ms one, but timers_ is ordered by due time, so it runs
  // after it.
  backend.schedule(milliseconds(40), [&] { host.seen.push_back("second"); });
  backend.schedule(milliseconds(10), [&] {
    host.seen.push_back("first");
    // A task may schedule another; it runs on a later turn.
    backend.schedule(milliseconds(0), [&] { host.seen.push_back("from the first"); });
  });
  backend.set_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  while (host.seen.size() < 3) ASSERT_EQ(backend.pump(), PumpResult::kContinue);
  // "from the first" has a 0 ms delay, so it runs on the next turn, before the 40 ms timer.
  EXPECT_THAT(host.seen, ElementsAre("first", "from the first", "second"));
  // Timers end with the loop.
  backend.schedule(milliseconds(0), [&] { host.seen.push_back("after the end"); });
  backend.shutdown();
  backend.set_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
  // Only the deadline ends this pump; the task scheduled before shutdown never runs, so the log
  // still holds three entries.
  EXPECT_EQ(backend.pump(), PumpResult::kQuit);
  EXPECT_EQ(host.seen.size(), 3u);
}

TEST(HeadlessBackend, ReleasedWindowsAreDestroyedNextTurnAndTheDeadlineQuits) {
  HeadlessBackend backend;
  RecordingHost host;
  ASSERT_TRUE(backend.start(host).ok());
  WindowConfig config;
  config.width = 1440;
  config.height = 960;
  // The config's 1440×960 comes back from client_size unchanged.
  auto window = backend.create_window(config);
  ASSERT_TRUE(window.ok());
  EXPECT_EQ(backend.client_size(*window), (PhysicalSize{1440, 960}));
  backend.release(*window);
  // release reports nothing at once; the notification waits for the next pump.
  EXPECT_TRUE(host.seen.empty());
  EXPECT_EQ(backend.pump(), PumpResult::kContinue);
  EXPECT_THAT(host.seen, ElementsAre("destroyed " + std::to_string(*window)));

  // With no watches or timers, the poll sleeps until this 20 ms deadline.
  backend.set_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
  EXPECT_EQ(backend.pump(), PumpResult::kQuit);
  EXPECT_TRUE(backend.deadline_passed());
}

TEST(HeadlessRun, ANestedWaitServesTimersAndWatchesAndEndsAtItsDeadline) {
  using Clock = MainThreadLoop::Clock;
  using std::chrono::milliseconds;
  auto backend = std::make_shared<HeadlessBackend>();
  auto main_thread = std::make_shared<MainThreadLoop>(backend);
  auto loop = RunLoop::build(main_thread).value();
  backend->set_deadline(Clock::now() + std::chrono::seconds(10));  // a broken test ends
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::vector<std::string> seen;
  std::vector<base::WaitEnd> ends;
  bool deadline_kept = false;
  // Only the Ready event sets up the work; every other event is ignored.
  const std::int32_t code = loop->run([&](RunLoop& l, RunEvent event) {
    if (!std::holds_alternative<run_event::Ready>(event)) return;
    // A timer writes to a watched pipe; the wait sees both from inside the
    // handler, as the engine's waits for the browser do.
    (void)main_thread->watch_readable(pipe_fds[0], [&] {
      char c;
      (void)!::read(pipe_fds[0], &c, 1);
      seen.push_back(std::string("read ") + c);
      main_thread->unwatch(pipe_fds[0]);
    });
    main_thread->schedule(milliseconds(10), [&] {
      seen.push_back("timer");
      (void)!::write(pipe_fds[1], "x", 1);
    });
    ends.push_back(main_thread->wait_until([&] { return seen.size() == 2; },
                                           Clock::now() + std::chrono::seconds(5)));
    // With nothing else to wake the loop, the wait still ends at its
    // deadline, and not before.
    const auto deadline = Clock::now() + milliseconds(30);
    // The predicate is never true, so only the deadline can end this wait.
    ends.push_back(main_thread->wait_until([] { return false; }, deadline));
    deadline_kept = Clock::now() >= deadline;
    // The exit request makes run return 0 once the handler is done.
    ASSERT_TRUE(l.proxy().request_exit(0).ok());
  });
  EXPECT_EQ(code, 0);
  EXPECT_THAT(seen, ElementsAre("timer", "read x"));
  EXPECT_THAT(ends, ElementsAre(base::WaitEnd::kDone, base::WaitEnd::kTimedOut));
  EXPECT_TRUE(deadline_kept);
  // The run ended by its exit request, not by the 10 s guard deadline.
  EXPECT_FALSE(backend->deadline_passed());
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace quilmar::shell
