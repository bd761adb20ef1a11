// One running client per user and profile: the first start listens on an
// abstract Unix socket named after the user and the profile folder
// (instance_socket_name); a later start finds the name taken, connects, and
// the running client brings its window to the front. Abstract names need no
// file and vanish with the process that holds them, so a crashed client
// never blocks the next start.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace quilmar::shell::x11 {

class SingleInstance {
 public:
  // Takes the name; none when another process holds it (it has been asked
  // to show its window then). An error when the socket cannot be made.
  static base::Result<std::unique_ptr<SingleInstance>> acquire(const std::string& name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The listening socket: readable when a later start connected.
  [[nodiscard]] int fd() const { return fd_; }
  // Answers every waiting start; each one calls on_other_start.
  void serve(const std::function<void()>& on_other_start);

 private:
  explicit SingleInstance(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace quilmar::shell::x11
