// Sockets watched with the message pump, for the browser engine (the
// loopback route's listener and connections): Winsock posts a message to a
// message-only window of ours when something happens on a watched socket
// (WSAAsyncSelect), and each such message starts a pass that asks WSAPoll
// what every watched socket is ready for. Callers thus see readiness the
// way the POSIX poll loop reports it: for as long as it lasts, not only
// when it begins, so a socket left unread is reported again.
//
// Threads: main thread only; the window belongs to it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "base/error.h"
#include "base/main_thread.h"

namespace quilmar::shell::win32 {

inline constexpr wchar_t kSocketWatchClassName[] = L"QUILMAR Socket Watch";

class SocketWatch {
 public:
  using Descriptor = base::Descriptor;
  using Interest = base::Interest;

  static base::Result<std::unique_ptr<SocketWatch>> create();
  ~SocketWatch();
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  // As base::MainThread::watch and unwatch.
  base::Status watch(Descriptor socket, Interest interest, std::function<void(Interest)> on_ready);
  void unwatch(Descriptor socket);

  // The window procedure's part: a pass over the watched sockets.
  void pass();

 private:
  struct Entry {
    Interest interest = Interest::kNone;
    std::function<void(Interest)> on_ready;
    std::uint64_t generation = 0;
  };
  explicit SocketWatch(HWND window) : window_(window) {}
  void request_pass();

  HWND window_;
  std::map<Descriptor, Entry> entries_;
  std::uint64_t next_generation_ = 1;
  bool pass_posted_ = false;
};

}  // namespace quilmar::shell::win32
