// Named worker threads with an explicit stack size. std::thread can set
// neither, and the engine's script workers need a known stack (8 MiB)
// whatever the process default or `ulimit -s` is.
//
// Threads: spawn_thread and current_thread_stack_size may be called from any
// thread. A Thread object is not synchronised: one owner thread at a time
// calls join() or destroys it, and never from the thread it represents.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace quilmar::base {

class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  // Joins: a detached worker could outlive the objects its body uses, and
  // std::thread's terminate-on-destroy turns a missed join into a crash.
  ~Thread();

  [[nodiscard]] bool joinable() const { return state_ != nullptr; }
  // Waits for the body to return; does nothing if not joinable.
  void join();

  struct State;  // per platform

 private:
  explicit Thread(std::unique_ptr<State> state);
  friend Result<Thread> spawn_thread(std::string name, std::size_t stack_size,
                                     std::function<void()> body);

  std::unique_ptr<State> state_;
};

// Starts `body` on a new thread named `name` (Linux keeps the first 15 bytes,
// cut at a UTF-8 boundary) whose stack is `stack_size` bytes (0: the
// platform's default). On Linux the size is the usable stack exactly and must
// be at least PTHREAD_STACK_MIN; on Windows it is the reservation. A failure
// carries the operating system's error text. An exception escaping `body`
// ends the process.
Result<Thread> spawn_thread(std::string name, std::size_t stack_size, std::function<void()> body);

// The calling thread's stack size in bytes: the usable stack on Linux, the
// reservation on Windows.
Result<std::size_t> current_thread_stack_size();

}  // namespace quilmar::base
