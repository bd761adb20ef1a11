/*
 * Provides one poll over an eventfd wake-up and the watched descriptors, using the earliest timer
 * as the poll's timeout. wake sets woken_ and signals the eventfd. run_once either runs the due
 * timers, or polls once and then reports a wake-up and calls the callback of each ready watched
 * descriptor. The Turn it returns tells the caller whether it handled anything, was woken, hit the
 * deadline or failed. shut_down drops pending timers and makes wake refuse and schedule do
 * nothing.
 */
#include "shell/posix/poll_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

namespace quilmar::shell {

using base::Interest;

PollLoop::~PollLoop() {
  if (event_fd_ >= 0) ::close(event_fd_);
}

base::Status PollLoop::open() {
  // Non-blocking, so the counter read in run_once cannot block.
  event_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event_fd_ < 0) return base::Error(std::string("eventfd: ") + std::strerror(errno));
  return {};
}

void PollLoop::signal() {
  const std::uint64_t one = 1;
  // A full counter still wakes the poll; nothing is lost.
  (void)!::write(event_fd_, &one, sizeof one);
}

base::Status PollLoop::wake() {
  if (shut_down_) return base::Error(std::string(ended_text_));
  // woken_ is set before the write, so the poll that the write wakes finds it already set.
  woken_ = true;
  signal();
  return {};
}

void PollLoop::shut_down() {
  timers_.clear();
  shut_down_ = true;
}

base::Status PollLoop::watch(base::Descriptor fd, Interest interest,
                             std::function<void(Interest)> on_ready) {
  // Watching a descriptor again replaces both its interest and its callback.
  watched_[fd] = {interest, std::move(on_ready)};
  return {};
}

void PollLoop::unwatch(base::Descriptor fd) { watched_.erase(fd); }

void PollLoop::schedule(std::chrono::milliseconds delay, std::function<void()> task) {
  if (shut_down_) return;
  timers_.emplace(Clock::now() + delay, std::move(task));
}

bool PollLoop::run_due_timers() {
  const auto now = Clock::now();
  std::vector<std::function<void()>> due;
  // timers_ is a multimap ordered by due time, and equal times keep their insertion order.
  while (!timers_.empty() && timers_.begin()->first <= now) {
    due.push_back(std::move(timers_.begin()->second));
    timers_.erase(timers_.begin());
  }
  // Taken out first: a task may schedule more.
  for (auto& task : due) task();
  return !due.empty();
}

PollLoop::Turn PollLoop::run_once(std::optional<Clock::time_point> deadline) {
  Turn turn;
  // A turn that ran timers returns before polling, so ready descriptors wait for the next turn.
  if (run_due_timers()) {
    turn.handled = true;
    return turn;
  }
  // The eventfd is always at index 0, which the loop below skips.
  std::vector<pollfd> fds{{event_fd_, POLLIN, 0}};
  for (const auto& [fd, watch] : watched_) {
    const short events =
        static_cast<short>((has(watch.interest, Interest::kReadable) ? POLLIN : 0) |
                           (has(watch.interest, Interest::kWritable) ? POLLOUT : 0));
    // Not polled at all: a hang-up would otherwise be reported on every turn.
    if (events != 0) fds.push_back({static_cast<int>(fd), events, 0});
  }
  const auto now = Clock::now();
  std::optional<Clock::time_point> wake_at = deadline;
  // Checked after the due timers ran, so timers already due still run even when the deadline has
  // passed.
  if (deadline && *deadline <= now) {
    turn.deadline_passed = true;
    return turn;
  }
  if (!timers_.empty() && (!wake_at || timers_.begin()->first < *wake_at)) {
    wake_at = timers_.begin()->first;
  }
  int timeout = -1;
  if (wake_at) {
    // Rounded up, so that the poll does not return just before the time.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake_at - now);
    // For example, 2.3 ms left gives a 3 ms timeout, a time already past gives 0, and no deadline
    // or timer gives -1, which waits indefinitely.
    timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
  }
  const int ready = ::poll(fds.data(), fds.size(), timeout);
  if (ready < 0 && errno != EINTR) {
    turn.failed = true;
    return turn;
  }
  // EINTR and a timeout both return an empty turn, and the caller polls again.
  if (ready <= 0) return turn;

  if (fds[0].revents & POLLIN) {
    std::uint64_t count = 0;
    (void)!::read(event_fd_, &count, sizeof count);
    // Reading the eventfd resets its counter; the turn counts as handled only if a wake() set
    // woken_.
    turn.woken = woken_.exchange(false);
    turn.handled = turn.woken;
  }
  for (std::size_t i = 1; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    // A callback may unwatch or re-watch descriptors, its own included:
    // what is watched now decides.
    auto it = watched_.find(fds[i].fd);
    if (it == watched_.end()) continue;
    const short revents = fds[i].revents;
    // An error or hang-up counts as ready for every watched interest, so the callback's own read
    // or write meets the failure.
    const bool failed = (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    Interest ready_for = Interest::kNone;
    if (has(it->second.interest, Interest::kReadable) && (failed || (revents & POLLIN)))
      ready_for = ready_for | Interest::kReadable;
    if (has(it->second.interest, Interest::kWritable) && (failed || (revents & POLLOUT)))
      ready_for = ready_for | Interest::kWritable;
    if (ready_for == Interest::kNone) continue;
    // Copied before the call: the callback may unwatch its own descriptor and so erase the map
    // entry that holds it.
    auto callback = it->second.on_ready;
    callback(ready_for);
    turn.handled = true;
  }
  return turn;
}

}  // namespace quilmar::shell
