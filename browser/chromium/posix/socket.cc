#include "browser/chromium/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace quilmar::browser::chromium::net {

namespace {

Transfer outcome_of(ssize_t n) {
  if (n > 0) return {Outcome::kDone, static_cast<std::size_t>(n)};
  if (n == 0) return {Outcome::kEnded, 0};
  if (errno == EAGAIN || errno == EWOULDBLOCK) return {Outcome::kWouldBlock, 0};
  return {Outcome::kFailed, 0};
}

}  // namespace

base::Result<Listener> listen_on(std::uint32_t address, int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return base::Error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(address);
  socklen_t length = sizeof where;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
    const std::string error = std::strerror(errno);
    ::close(fd);
    return base::Error(error);
  }
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &where.sin_addr, text, sizeof text);
  return Listener{fd, text, ntohs(where.sin_port)};
}

Transfer receive(Socket socket, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(socket, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return outcome_of(n);
  }
}

Transfer send_some(Socket socket, std::string_view data) {
  for (;;) {
    const ssize_t n = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return outcome_of(n);  // 0 (nothing taken of something) counts as an end
  }
}

Transfer send_two(Socket socket, std::string_view first, std::string_view second) {
  std::array<iovec, 2> parts = {iovec{const_cast<char*>(first.data()), first.size()},
                                iovec{const_cast<char*>(second.data()), second.size()}};
  msghdr message{};
  message.msg_iov = parts.data();
  message.msg_iovlen = second.empty() ? 1 : 2;
  for (;;) {
    const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return outcome_of(n);  // 0 (nothing taken of something) counts as an end
  }
}

AcceptOutcome accept_one(Socket listener, Socket& accepted) {
  accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (accepted >= 0) return AcceptOutcome::kAccepted;
  accepted = kNoSocket;
  if (errno == EINTR || errno == ECONNABORTED) return AcceptOutcome::kRetry;
  if (errno == EMFILE || errno == ENFILE) return AcceptOutcome::kOutOfDescriptors;
  return AcceptOutcome::kNoneWaiting;
}

void set_no_delay(Socket socket) {
  int one = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void shutdown_sending(Socket socket) { ::shutdown(socket, SHUT_WR); }

void close_socket(Socket socket) { ::close(socket); }

DescriptorReserve::DescriptorReserve() { refill(); }

DescriptorReserve::~DescriptorReserve() {
  if (fd_ >= 0) ::close(fd_);
}

bool DescriptorReserve::shed_one(Socket listener) {
  if (fd_ < 0) return false;
  ::close(fd_);
  fd_ = -1;
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) ::close(fd);
  refill();
  return fd >= 0;
}

void DescriptorReserve::refill() {
  if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace quilmar::browser::chromium::net
