// The few socket calls the loopback route makes, over POSIX sockets or
// Winsock, so that the route itself is the same code on every platform.
// Every socket made here is non-blocking and not inherited by the
// processes we start (the browser among them).
//
// Threads: any thread; one socket is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/main_thread.h"

namespace quilmar::browser::chromium::net {

using Socket = base::Descriptor;
inline constexpr Socket kNoSocket = static_cast<Socket>(-1);

struct Listener {
  Socket socket = kNoSocket;
  std::string address;  // dotted IPv4
  std::uint16_t port = 0;
};

// Listens on `address` (IPv4, host byte order) at a port the system picks.
// On Windows no other socket may bind the same address and port while it
// is open, so no other program can take the route's connections.
[[nodiscard]] base::Result<Listener> listen_on(std::uint32_t address, int backlog);

enum class Outcome {
  kDone,        // `bytes` moved (at least one)
  kWouldBlock,  // nothing now; the loop says when to try again
  kEnded,       // receive: the peer will send nothing more
  kFailed,      // the connection is broken
};
struct Transfer {
  Outcome outcome = Outcome::kFailed;
  std::size_t bytes = 0;
};

[[nodiscard]] Transfer receive(Socket socket, char* buffer, std::size_t size);
[[nodiscard]] Transfer send_some(Socket socket, std::string_view data);
// Both pieces in one call, in order, without joining them first.
[[nodiscard]] Transfer send_two(Socket socket, std::string_view first, std::string_view second);

enum class AcceptOutcome {
  kAccepted,
  kRetry,             // that one went away before it was taken; others may wait
  kNoneWaiting,       // (or the listener failed: nothing to take now)
  kOutOfDescriptors,  // connections wait, but none can be taken
};
[[nodiscard]] AcceptOutcome accept_one(Socket listener, Socket& accepted);

// Whether the peer of an accepted loopback connection is a process of
// another local user, where the system tells it cheaply (Linux: one exact
// sock_diag lookup of the peer's socket); false when it cannot tell.
[[nodiscard]] bool from_another_user(Socket accepted);

void set_no_delay(Socket socket);
void shutdown_sending(Socket socket);
void close_socket(Socket socket);

// One descriptor kept back for the moment the process has none left: it is
// given up to take one waiting connection off the listener's queue and
// close it, since a listener with connections waiting stays readable and
// the loop would spin. Where the system has no such limit to meet (Windows
// sockets are not descriptors) nothing is held.
//
// Threads: the thread that owns the listener.
class DescriptorReserve {
 public:
  DescriptorReserve();
  ~DescriptorReserve();
  DescriptorReserve(const DescriptorReserve&) = delete;
  DescriptorReserve& operator=(const DescriptorReserve&) = delete;

  // Accepts and closes one waiting connection with the held descriptor,
  // then takes it back; true when one was shed.
  bool shed_one(Socket listener);
  // Whether a descriptor is held; when not, the listener must rest.
  [[nodiscard]] bool held() const { return fd_ >= 0; }
  void refill();

 private:
  int fd_ = -1;
};

}  // namespace quilmar::browser::chromium::net
