/*
 * Tests spawn_thread. The worker must see the stack size it asked for, and bodies must run and be
 * joined by move assignment and by scope exit. Long names with multibyte bytes must be accepted,
 * and a creation failure must carry the system's text.
 */
#include "base/thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>

namespace quilmar::base {
namespace {

constexpr std::size_t kEightMiB = 8 * 1024 * 1024;

TEST(ThreadTest, WorkerGetsTheRequestedStack) {
  for (std::size_t requested : {kEightMiB, 2 * kEightMiB}) {
    // Written by the worker and read after join(); it stays empty if the body never ran.
    std::optional<Result<std::size_t>> seen;
    auto thread =
        spawn_thread("stack-check", requested, [&] { seen = current_thread_stack_size(); });
    ASSERT_TRUE(thread.ok()) << thread.error().message();
    thread->join();
    ASSERT_TRUE(seen.has_value());
    ASSERT_TRUE(seen->ok()) << seen->error().message();
    // Exact equality holds on Linux, where the requested size is the usable stack.
    EXPECT_EQ(seen->value(), requested);
  }
}

TEST(ThreadTest, RunsBodyAndJoinsOnDestruction) {
  // Atomic because both workers may increment it at once.
  std::atomic<int> runs = 0;
  {
    auto first = spawn_thread("worker-a", 0, [&] { ++runs; });
    auto second = spawn_thread("worker-b", 256 * 1024, [&] { ++runs; });
    ASSERT_TRUE(first.ok() && second.ok());
    Thread moved = std::move(*first);
    EXPECT_FALSE(first->joinable());
    EXPECT_TRUE(moved.joinable());
    moved = std::move(*second);  // joins worker-a first
    // Only worker-a is known to have finished; worker-b may not have run yet.
    EXPECT_GE(runs.load(), 1);
  }
  EXPECT_EQ(runs.load(), 2);
}

TEST(ThreadTest, LongNamesAreAccepted) {
  bool ran = false;
  auto thread = spawn_thread("a-name-much-longer-than-fifteen-bytes-\xc3\xa9\xc3\xa9", 0,
                             [&] { ran = true; });
  ASSERT_TRUE(thread.ok()) << thread.error().message();
  thread->join();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(thread->joinable());
}

TEST(ThreadTest, CreationFailureCarriesTheSystemText) {
  bool ran = false;
  // A stack of half the address space, so thread creation fails.
  auto thread = spawn_thread("too-big", SIZE_MAX / 2, [&] { ran = true; });
  ASSERT_FALSE(thread.ok());
  EXPECT_FALSE(ran);
  const std::string& message = thread.error().message();
  EXPECT_THAT(message, ::testing::StartsWith("cannot start thread \"too-big\": "));
  // Some system text follows, not an empty or numeric placeholder.
  EXPECT_GT(message.size(), std::string("cannot start thread \"too-big\": ").size() + 5) << message;
}

}  // namespace
}  // namespace quilmar::base
