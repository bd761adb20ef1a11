/*
 * Finds the session bus address in the environment, takes the first local socket out of a D-Bus
 * address, and probes that socket with a short non-blocking handshake. session_bus_address() keeps
 * an address only when every ';'-separated entry is a unix: transport, and otherwise falls back to
 * the runtime folder's bus socket. probe_session_bus() calls bus_socket() on the address it is
 * given to get a socket name. It then connects, sends the authentication line and sorts out what
 * comes back, all within one deadline. No state is kept between calls.
 */
#include "shell/x11/session_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quilmar::shell::x11 {

std::optional<std::string> session_bus_address() {
  // Each ';' entry must start with "unix:", so one non-local entry rejects the whole address:
  // "unix:path=/a;tcp:host=x" gives none.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    std::string_view rest = address;
    while (!rest.empty()) {
      const auto end = rest.find(';');
      if (!rest.substr(0, end).starts_with("unix:")) return std::nullopt;
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return address;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    // Only a socket counts: a regular file or folder named bus, or a failing stat, leaves no
    // address.
    if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return "unix:path=" + socket;
  }
  return std::nullopt;
}

std::optional<BusSocket> bus_socket(std::string_view address) {
  while (!address.empty()) {
    const auto end = address.find(';');
    std::string_view entry = address.substr(0, end);
    address = end == std::string_view::npos ? std::string_view() : address.substr(end + 1);
    // Non-local transports are skipped rather than rejected, so "tcp:host=x,port=1;unix:path=/b"
    // still yields /b.
    if (!entry.starts_with("unix:")) continue;
    entry.remove_prefix(5);
    // key=value pairs, comma-separated; values are percent-encoded.
    while (!entry.empty()) {
      const auto comma = entry.find(',');
      const std::string_view pair = entry.substr(0, comma);
      entry = comma == std::string_view::npos ? std::string_view() : entry.substr(comma + 1);
      const auto equals = pair.find('=');
      // A pair without '=' is ignored, and keys such as guid or runtime are passed over, so the
      // first path or abstract pair with a usable value wins.
      if (equals == std::string_view::npos) continue;
      const std::string_view key = pair.substr(0, equals);
      if (key != "path" && key != "abstract") continue;
      std::string name;
      const std::string_view value = pair.substr(equals + 1);
      bool valid = true;
      for (std::size_t i = 0; i < value.size() && valid; ++i) {
        if (value[i] != '%') {
          name += value[i];
          continue;
        }
        char* stop = nullptr;
        const std::string hex(value.substr(i + 1, 2));
        // Each %XX takes exactly two hex digits: "%20" becomes a space, while "%zz", or a '%' with
        // fewer than two characters after it, sets valid to false and drops the whole pair.
        const long byte = hex.size() == 2 ? std::strtol(hex.c_str(), &stop, 16) : -1;
        valid = byte >= 0 && stop == hex.c_str() + 2;
        name += static_cast<char>(byte);
        i += 2;
      }
      // An empty or broken name is treated like no socket, and the search goes on with the next
      // pair or entry.
      if (valid && !name.empty()) return BusSocket{name, key == "abstract"};
    }
  }
  return std::nullopt;
}

BusHealth probe_session_bus(std::string_view address, std::chrono::milliseconds timeout) {
  const auto socket_name = bus_socket(address);
  if (!socket_name) return BusHealth::kAbsent;
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  // An abstract name is written one byte into sun_path, after a leading NUL; the size check also
  // leaves room for a path's terminating NUL.
  const std::size_t offset = socket_name->abstract ? 1 : 0;
  if (socket_name->name.size() + offset >= sizeof where.sun_path) return BusHealth::kAbsent;
  std::memcpy(where.sun_path + offset, socket_name->name.data(), socket_name->name.size());
  // For a path the length counts its trailing NUL; for an abstract name it counts the leading NUL
  // and no terminator, so the name's bytes are taken exactly as given.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                             socket_name->name.size() + (offset ? 0 : 1));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return BusHealth::kAnswers;  // nothing to tell: leave the bus as it is
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls for the given events until the shared deadline, retrying after EINTR with the time that
  // is left; it returns false on timeout or on any other poll failure.
  auto wait = [&](short events) {
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{fd, events, 0};
      const int n = ::poll(&ready, 1, static_cast<int>(left.count()));
      if (n > 0) return true;
      if (n == 0 || errno != EINTR) return false;
    }
  };
  BusHealth health = BusHealth::kSilent;
  // Any error other than EAGAIN or EINPROGRESS, such as a missing path or a refused connection, is
  // reported as kAbsent.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&where), length) != 0) {
    if (errno != EAGAIN && errno != EINPROGRESS) {
      ::close(fd);
      return BusHealth::kAbsent;
    }
    // A full backlog: the bus is not taking connections.
    if (!wait(POLLOUT)) {
      ::close(fd);
      return BusHealth::kSilent;
    }
  }
  // The first byte, then the authentication line every bus answers (with
  // OK, REJECTED or an error): any answer is a bus that speaks.
  const std::string hello = std::string(1, '\0') + "AUTH EXTERNAL " + [] {
    // The hex is the ASCII of the decimal uid, two digits per character: uid 1000 gives
    // "31303030".
    std::string hex;
    for (char c : std::to_string(::getuid())) {
      static constexpr char kDigits[] = "0123456789abcdef";
      hex += kDigits[(c >> 4) & 0xF];
      hex += kDigits[c & 0xF];
    }
    return hex;
  }() + "\r\n";
  // An answer, or the connection closed on us (whoever tries then fails at
  // once): either way nobody will wait on this bus.
  if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size()) ||
      wait(POLLIN)) {
    // A send that fails or is short also lands here; only a full send followed by nothing readable
    // before the deadline leaves kSilent.
    health = BusHealth::kAnswers;
  }
  ::close(fd);
  return health;
}

}  // namespace quilmar::shell::x11
