#include "browser/chromium/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "base/win32/text.h"

namespace quilmar::browser::chromium::net {

namespace {

// The loop's descriptors are signed; INVALID_SOCKET (all bits set) is its
// -1, the "none" of every platform.
static_assert(static_cast<SOCKET>(kNoSocket) == INVALID_SOCKET);

// Winsock is started once for the process and left running: sockets may be
// used until the process ends.
bool winsock_started() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

std::string last_error() {
  const int code = WSAGetLastError();
  return base::win32::system_error_text(static_cast<DWORD>(code)) + " (" + std::to_string(code) +
         ")";
}

bool make_private(SOCKET socket) {
  u_long on = 1;
  // Not inherited, even by a child started with every inheritable handle.
  return ioctlsocket(socket, FIONBIO, &on) == 0 &&
         SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

Transfer outcome_of(int n) {
  if (n > 0) return {Outcome::kDone, static_cast<std::size_t>(n)};
  if (n == 0) return {Outcome::kEnded, 0};
  return {WSAGetLastError() == WSAEWOULDBLOCK ? Outcome::kWouldBlock : Outcome::kFailed, 0};
}

int clamp_length(std::size_t size) {
  return static_cast<int>(std::min<std::size_t>(size, 1u << 30));
}

}  // namespace

base::Result<Listener> listen_on(std::uint32_t address, int backlog) {
  if (!winsock_started()) return base::Error("Winsock: " + last_error());
  const SOCKET socket =
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return base::Error("socket: " + last_error());
  // Without it another program could bind the same address and port with
  // SO_REUSEADDR and be handed the browser's connections.
  BOOL exclusive = TRUE;
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(address);
  int length = sizeof where;
  if (setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive) != 0 ||
      !make_private(socket) ||
      bind(socket, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      listen(socket, backlog) != 0 ||
      getsockname(socket, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
    const std::string error = last_error();
    closesocket(socket);
    return base::Error(error);
  }
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &where.sin_addr, text, sizeof text);
  return Listener{static_cast<Socket>(socket), text, ntohs(where.sin_port)};
}

Transfer receive(Socket socket, char* buffer, std::size_t size) {
  return outcome_of(recv(socket, buffer, clamp_length(size), 0));
}

Transfer send_some(Socket socket, std::string_view data) {
  return outcome_of(send(socket, data.data(), clamp_length(data.size()), 0));
}

Transfer send_two(Socket socket, std::string_view first, std::string_view second) {
  WSABUF parts[2] = {
      {static_cast<ULONG>(clamp_length(first.size())), const_cast<char*>(first.data())},
      {static_cast<ULONG>(clamp_length(second.size())), const_cast<char*>(second.data())}};
  DWORD sent = 0;
  if (WSASend(socket, parts, second.empty() ? 1 : 2, &sent, 0, nullptr, nullptr) != 0) {
    return outcome_of(-1);
  }
  return outcome_of(static_cast<int>(sent));
}

// Windows tells a TCP connection's owning process only through the whole
// connection table; nothing is checked here (docs/windows.md).
bool from_another_user(Socket) { return false; }

AcceptOutcome accept_one(Socket listener, Socket& accepted) {
  const SOCKET socket = accept(listener, nullptr, nullptr);
  if (socket == INVALID_SOCKET) {
    accepted = kNoSocket;
    switch (WSAGetLastError()) {
      case WSAECONNRESET:
      case WSAEINTR:
        return AcceptOutcome::kRetry;
      case WSAEMFILE:
      case WSAENOBUFS:
        return AcceptOutcome::kOutOfDescriptors;
      default:
        return AcceptOutcome::kNoneWaiting;
    }
  }
  if (!make_private(socket)) {
    closesocket(socket);
    accepted = kNoSocket;
    return AcceptOutcome::kRetry;
  }
  accepted = static_cast<Socket>(socket);
  return AcceptOutcome::kAccepted;
}

void set_no_delay(Socket socket) {
  BOOL on = TRUE;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

void shutdown_sending(Socket socket) { shutdown(socket, SD_SEND); }

void close_socket(Socket socket) { closesocket(socket); }

// Windows sockets are handles, not descriptors of a per-process table that
// runs out: nothing is held, and a listener that cannot accept rests.
DescriptorReserve::DescriptorReserve() = default;
DescriptorReserve::~DescriptorReserve() = default;
bool DescriptorReserve::shed_one(Socket) { return false; }
void DescriptorReserve::refill() {}

}  // namespace quilmar::browser::chromium::net
