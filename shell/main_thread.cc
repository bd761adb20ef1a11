#include "shell/main_thread.h"

#include <string>

namespace quilmar::shell {

MainThreadLoop::MainThreadLoop(std::shared_ptr<NativeBackend> backend)
    : backend_(std::move(backend)) {}

base::Status MainThreadLoop::send(WorkItem item) {
  // Append first, wake second: the drain that this wake-up causes always
  // finds the item. (Waking first would let that drain run before the
  // append and leave the item waiting for someone else's wake-up.)
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    ticket = next_ticket_++;
    queue_.emplace_back(ticket, std::move(item));
  }
  if (backend_->wake().ok()) return {};
  // The loop has ended and will never drain again: the item is dropped.
  std::lock_guard lock(mutex_);
  std::erase_if(queue_, [ticket](const auto& queued) { return queued.first == ticket; });
  return base::Error(std::string(kSendFailedText));
}

std::optional<WorkItem> MainThreadLoop::take() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  WorkItem item = std::move(queue_.front().second);
  queue_.pop_front();
  return item;
}

std::size_t MainThreadLoop::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

base::Status MainThreadLoop::post(std::function<void()> task) {
  return send(work::Closure{std::move(task)});
}

base::Status MainThreadLoop::watch(base::Descriptor fd, base::Interest interest,
                                   std::function<void(base::Interest)> on_ready) {
  return backend_->watch(fd, interest, std::move(on_ready));
}

void MainThreadLoop::unwatch(base::Descriptor fd) { backend_->unwatch(fd); }

void MainThreadLoop::schedule(std::chrono::milliseconds delay, std::function<void()> task) {
  backend_->schedule(delay, std::move(task));
}

base::WaitEnd MainThreadLoop::wait_until(const std::function<bool()>& done,
                                         Clock::time_point deadline) {
  if (done()) return base::WaitEnd::kDone;
  // Nothing would serve the wait: no run goes on (not yet, or no more).
  if (runner_ == nullptr) return base::WaitEnd::kRunEnded;
  return runner_->run_until(done, deadline);
}

}  // namespace quilmar::shell
