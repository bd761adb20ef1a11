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
#include <utility>

#include "base/error.h"

namespace quilmar::base {

class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept = default;
  // Joins the thread this object held before taking the other's.
  Thread& operator=(Thread&& other) noexcept = default;
  // Joins: a detached worker could outlive the objects its body uses, and
  // std::thread's terminate-on-destroy turns a missed join into a crash.
  ~Thread() = default;

  [[nodiscard]] bool joinable() const { return state_ != nullptr; }
  // Waits for the body to return; does nothing if not joinable.
  void join() { state_.reset(); }

  struct State;  // per platform

 private:
  // Ending a thread's state is joining it: wait for the body to return, then
  // let go of the system's handle. Per platform, like State; every way a
  // Thread lets go of its state (join, assignment, destruction) goes here.
  struct Joiner {
    void operator()(State* state) const;
  };
  using Handle = std::unique_ptr<State, Joiner>;

  explicit Thread(Handle state) : state_(std::move(state)) {}
  friend Result<Thread> spawn_thread(std::string name, std::size_t stack_size,
                                     std::function<void()> body);

  Handle state_;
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
