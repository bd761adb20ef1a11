/*
 * POSIX TCP sockets for the browser side: a non-blocking listener, transfers that turn each system
 * call result into an Outcome, a check of who owns a connection's peer through the kernel's
 * socket-diagnostics netlink interface, and a spare descriptor for when the process runs out. Each
 * transfer retries EINTR itself and sends with MSG_NOSIGNAL, so a closed peer gives an outcome
 * rather than SIGPIPE. When accept fails for lack of descriptors, DescriptorReserve::shed_one
 * frees its spare, takes and drops one waiting connection, then reopens the spare.
 */
#include "browser/chromium/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

namespace quilmar::browser::chromium::net {

namespace {

// errno is read only when n < 0, so this must run straight after the call, before anything else
// can change errno.
Transfer outcome_of(ssize_t n) {
  if (n > 0) return {Outcome::kDone, static_cast<std::size_t>(n)};
  if (n == 0) return {Outcome::kEnded, 0};
  if (errno == EAGAIN || errno == EWOULDBLOCK) return {Outcome::kWouldBlock, 0};
  return {Outcome::kFailed, 0};
}

}  // namespace

// The port is left at 0 so the system picks a free one; getsockname reads it back, with the
// address as text, for the Listener. address is in host byte order. On any failure the socket is
// closed and strerror's text returned.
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
    // errno is copied before close(), which may change it.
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

// An empty second part sends a single iovec. One call may take only part of the two, and the count
// returned spans both.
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

namespace {

// The owner of the TCP socket at `local` that is connected to `remote`,
// asked of the kernel by its exact address (not a dump of every socket).
std::optional<unsigned> tcp_socket_owner(const sockaddr_in& local, const sockaddr_in& remote) {
  const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  // All TCP states match; the exact ports and addresses select the one socket.
  message.request.idiag_states = ~0u;
  // Ports and addresses are copied as stored in sockaddr_in, already in network byte order, as the
  // request's id expects.
  message.request.id.idiag_sport = local.sin_port;
  message.request.id.idiag_dport = remote.sin_port;
  message.request.id.idiag_src[0] = local.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = remote.sin_addr.s_addr;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<unsigned> owner;
  if (::sendto(diag, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) == static_cast<ssize_t>(sizeof message)) {
    // Aligned for the nlmsghdr cast. The reply must hold a header plus an inet_diag_msg of the
    // expected type; an error reply fails the type check and leaves the owner empty.
    alignas(nlmsghdr) char reply[1024];
    const ssize_t got = ::recv(diag, reply, sizeof reply, 0);
    const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
    if (got >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) &&
        NLMSG_OK(header, static_cast<unsigned>(got)) && header->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
      owner = static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid;
    }
  }
  ::close(diag);
  return owner;
}

}  // namespace

bool from_another_user(Socket accepted) {
  sockaddr_in ours{}, peer{};
  socklen_t length = sizeof ours;
  if (::getsockname(accepted, reinterpret_cast<sockaddr*>(&ours), &length) != 0 ||
      ours.sin_family != AF_INET)
    return false;
  length = sizeof peer;
  if (::getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  // The peer's socket has the peer's address as its own.
  const auto owner = tcp_socket_owner(peer, ours);
  // An unknown owner, when the query fails, counts as not another user.
  return owner && *owner != ::geteuid();
}

// EINTR and ECONNABORTED mean try again, and EMFILE or ENFILE tells the caller to use the reserve;
// every other error, including EAGAIN, reads as no connection waiting.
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

// Frees the spare so that accept4 has a descriptor for one pending connection, which is closed at
// once to drop it from the queue. Returns whether one was dropped; without a spare it does
// nothing.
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
  // If open fails, fd_ stays -1, and shed_one then returns false without touching the listener.
  if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace quilmar::browser::chromium::net
