// The client side of the loopback route's tests, over POSIX sockets or
// Winsock, so that the same tests run on Linux and under Wine.
//
// Threads: the test's thread.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <string>
#include <string_view>

#include "browser/chromium/socket.h"

namespace quilmar::browser::chromium::test {

using Client = net::Socket;
#ifdef _WIN32
using PollEntry = WSAPOLLFD;
#else
using PollEntry = pollfd;
#endif

// Blocking; kNoSocket when it cannot connect.
inline Client connect_client(const std::string& address, std::uint16_t port) {
#ifdef _WIN32
  // Winsock must be started before socket() is called; it is started again on every connect.
  WSADATA data{};
  WSAStartup(MAKEWORD(2, 2), &data);
  const Client fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
#else
  // SOCK_CLOEXEC keeps the socket out of the processes the test starts.
  const Client fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The address must be in dotted IPv4 form.
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  a.sin_port = htons(port);
  // The connect blocks. On failure the socket is closed, and callers test the result against
  // kNoSocket.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    net::close_socket(fd);
    return net::kNoSocket;
  }
  return fd;
}

// As send(): what was taken, or -1.
inline long long send_bytes(Client fd, std::string_view bytes) {
#ifdef _WIN32
  return send(fd, bytes.data(), static_cast<int>(bytes.size()), 0);
#else
  // MSG_NOSIGNAL makes a send to a closed peer return -1 rather than raise SIGPIPE.
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
#endif
}

inline long long receive_bytes(Client fd, char* buffer, std::size_t size) {
#ifdef _WIN32
  return recv(fd, buffer, static_cast<int>(size), 0);
#else
  return ::recv(fd, buffer, size, 0);
#endif
}

inline void make_nonblocking(Client fd) {
#ifdef _WIN32
  u_long on = 1;
  // A nonzero FIONBIO switches the socket to non-blocking mode.
  ioctlsocket(fd, FIONBIO, &on);
#else
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
#endif
}

// Gives the number of ready entries, 0 on timeout, or -1 on error.
inline int poll_entries(PollEntry* entries, std::size_t count, int wait_ms) {
#ifdef _WIN32
  return WSAPoll(entries, static_cast<ULONG>(count), wait_ms);
#else
  return ::poll(entries, count, wait_ms);
#endif
}

// It waits for zero milliseconds. A hang-up or an error also counts as readable, since poll
// reports them whatever events were asked for.
inline bool readable_now(Client fd) {
  PollEntry entry{};
  entry.fd = fd;
  entry.events = POLLIN;
  return poll_entries(&entry, 1, 0) > 0;
}

inline void close_client(Client fd) { net::close_socket(fd); }
// Half-closes the connection, so the server reads the end of the request while replies can still
// arrive.
inline void end_sending(Client fd) { net::shutdown_sending(fd); }

}  // namespace quilmar::browser::chromium::test
