#include "shell/x11/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace quilmar::shell::x11 {

namespace {

constexpr char kAnswer = '+';
constexpr int kAnswerTimeoutMs = 2000;

sockaddr_un address_of(const std::string& name, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A leading NUL makes the name abstract: no file, gone with its holder.
  const std::size_t size = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), size);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
  return address;
}

// Connects to the running instance and waits briefly for its answer; false
// when nobody listens (yet).
bool notify_running(const std::string& name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  socklen_t length = 0;
  const sockaddr_un address = address_of(name, length);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return false;
  }
  pollfd wait{fd, POLLIN, 0};
  char answer = 0;
  // The answer only says the window was raised; a silent peer is running
  // all the same.
  if (::poll(&wait, 1, kAnswerTimeoutMs) > 0) (void)!::read(fd, &answer, 1);
  ::close(fd);
  return true;
}

}  // namespace

base::Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& name) {
  // A start racing this one may hold the name before it listens: try again.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return base::Error(std::string("socket: ") + std::strerror(errno));
    socklen_t length = 0;
    const sockaddr_un address = address_of(name, length);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
      if (::listen(fd, 8) != 0) {
        const int error = errno;
        ::close(fd);
        return base::Error(std::string("listen: ") + std::strerror(error));
      }
      return std::unique_ptr<SingleInstance>(new SingleInstance(fd));
    }
    const int error = errno;
    ::close(fd);
    if (error != EADDRINUSE) return base::Error(std::string("bind: ") + std::strerror(error));
    if (notify_running(name)) return std::unique_ptr<SingleInstance>();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::unique_ptr<SingleInstance>();
}

SingleInstance::~SingleInstance() { ::close(fd_); }

void SingleInstance::serve(const std::function<void()>& on_other_start) {
  while (true) {
    const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer < 0) return;
    on_other_start();
    // One byte into an empty socket buffer never blocks.
    (void)!::write(peer, &kAnswer, 1);
    ::close(peer);
  }
}

}  // namespace quilmar::shell::x11
