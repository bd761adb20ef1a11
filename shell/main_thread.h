// The main thread's one facility (base/main_thread.h) over a window system.
// Every way onto the main thread goes through it: the run loop's proxy
// sends work items, the engine and other threads post tasks, and both land
// in one queue, in the order they were sent, which the run loop drains.
// Descriptor watches and timers are the window system's own
// (NativeBackend::watch, schedule). A nested wait is carried out by the run
// loop while it runs (RunLoop::run_until); with no run going, a wait ends at
// once.
//
// Built by each platform's factory over its backend and handed to the
// engine at its construction, before the run loop exists; the run loop is
// built over it.
//
// Threads: post(), send(), take() and queued() from any thread; everything
// else on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "base/main_thread.h"
#include "shell/backend.h"
#include "shell/work.h"

namespace quilmar::shell {

inline constexpr std::string_view kSendFailedText = "failed to send message to the webview";

class MainThreadLoop final : public base::MainThread {
 public:
  // What carries out a nested wait: the run loop, while it runs.
  class Runner {
   public:
    virtual ~Runner() = default;
    virtual base::WaitEnd run_until(const std::function<bool()>& done,
                                    Clock::time_point deadline) = 0;
  };

  explicit MainThreadLoop(std::shared_ptr<NativeBackend> backend);
  MainThreadLoop(const MainThreadLoop&) = delete;
  MainThreadLoop& operator=(const MainThreadLoop&) = delete;

  [[nodiscard]] NativeBackend& backend() const { return *backend_; }
  [[nodiscard]] const std::shared_ptr<NativeBackend>& shared_backend() const { return backend_; }

  // Appends, then wakes the loop. If the wake-up cannot be posted (the loop
  // has ended) the item is taken back and dropped, and the caller gets
  // kSendFailedText.
  base::Status send(WorkItem item);
  // The oldest item queued, if any: taken one at a time, so that a drain
  // that waits inside an item and drains again keeps the order.
  [[nodiscard]] std::optional<WorkItem> take();
  [[nodiscard]] std::size_t queued() const;

  void set_runner(Runner* runner) { runner_ = runner; }

  // base::MainThread
  base::Status post(std::function<void()> task) override;
  base::Status watch(base::Descriptor fd, base::Interest interest,
                     std::function<void(base::Interest)> on_ready) override;
  void unwatch(base::Descriptor fd) override;
  void schedule(std::chrono::milliseconds delay, std::function<void()> task) override;
  base::WaitEnd wait_until(const std::function<bool()>& done, Clock::time_point deadline) override;

 private:
  std::shared_ptr<NativeBackend> backend_;
  Runner* runner_ = nullptr;

  mutable std::mutex mutex_;  // guards the two fields below
  // Each item with the ticket its sender can take it back by.
  std::deque<std::pair<std::uint64_t, WorkItem>> queue_;
  std::uint64_t next_ticket_ = 0;
};

}  // namespace quilmar::shell
