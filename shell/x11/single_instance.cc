#include "shell/x11/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace quilmar::shell::x11 {

namespace {

constexpr char kAnswer = '+';
constexpr auto kRetryPause = std::chrono::milliseconds(50);

// Ours alone: a folder (not a link to one) that we own and nobody else may
// enter, list or write.
bool only_ours(const std::filesystem::path& folder, unsigned uid) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid &&
         (info.st_mode & 077) == 0;
}

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

std::optional<unsigned> peer_uid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials.uid;
}

std::string error_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

enum class Asked { kAnswered, kNobody, kSilent, kStranger };

// Asks the running client to show its window: kNobody when no one listens
// (yet), kSilent when the deadline passed without an answer.
Asked ask_running(const sockaddr_un& address, std::chrono::steady_clock::time_point deadline) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Asked::kNobody;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return Asked::kNobody;
  }
  // The folder is ours alone; a listener of another user would mean it was
  // not, and is not obeyed.
  if (peer_uid(fd) != ::getuid()) {
    ::close(fd);
    return Asked::kStranger;
  }
  Asked result = Asked::kSilent;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    char answer = 0;
    if (ready > 0 && ::read(fd, &answer, 1) == 1 && answer == kAnswer) result = Asked::kAnswered;
    break;
  }
  ::close(fd);
  return result;
}

}  // namespace

std::optional<std::filesystem::path> instance_folder(std::string_view runtime_dir,
                                                     std::string_view temp_dir,
                                                     std::string_view identifier, unsigned uid) {
  std::vector<std::filesystem::path> candidates;
  // The runtime folder is the session's own, 0700 by definition; one that
  // is not is not used.
  const std::filesystem::path runtime(runtime_dir);
  if (runtime.is_absolute() && only_ours(runtime, uid)) {
    candidates.push_back(runtime / identifier);
  }
  candidates.push_back(std::filesystem::path(temp_dir) /
                       (std::string(identifier) + "-" + std::to_string(uid)));
  for (const auto& folder : candidates) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) continue;
    // Taken by someone else first, or loosened since: not ours.
    if (only_ours(folder, uid)) return folder;
  }
  return std::nullopt;
}

SingleInstance::Acquired SingleInstance::acquire(const std::filesystem::path& folder,
                                                 std::string_view stem,
                                                 std::chrono::milliseconds answer_timeout) {
  const std::filesystem::path lock_path = folder / (std::string(stem) + ".lock");
  const std::filesystem::path socket_path = folder / (std::string(stem) + ".socket");
  const auto address = socket_address(socket_path);
  if (!address) return {Outcome::kUnguarded, nullptr, "the instance's path is too long"};
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return {Outcome::kUnguarded, nullptr, error_text("open")};

  const auto deadline = std::chrono::steady_clock::now() + answer_timeout;
  while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const std::string why = error_text("flock");
      ::close(lock);
      return {Outcome::kUnguarded, nullptr, why};
    }
    // Another client holds the lock: it may not listen yet (it is
    // starting), or may have ended meanwhile (then the lock is free).
    switch (ask_running(*address, deadline)) {
      case Asked::kAnswered:
        ::close(lock);
        return {Outcome::kOtherRaised, nullptr, {}};
      case Asked::kStranger:
        ::close(lock);
        return {Outcome::kUnguarded, nullptr, "the instance's socket is not ours"};
      case Asked::kSilent:
        ::close(lock);
        return {Outcome::kUnguarded, nullptr, "the running client does not answer"};
      case Asked::kNobody:
        break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(lock);
      return {Outcome::kUnguarded, nullptr, "the running client does not answer"};
    }
    std::this_thread::sleep_for(kRetryPause);
  }

  // Ours: a socket left by a client that crashed goes first.
  ::unlink(socket_path.c_str());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  std::string why;
  if (listener < 0) {
    why = error_text("socket");
  } else if (::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    why = error_text("bind");
  } else if (::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listener, 16) != 0) {
    why = error_text("listen");
  }
  if (!why.empty()) {
    if (listener >= 0) ::close(listener);
    ::close(lock);
    return {Outcome::kUnguarded, nullptr, why};
  }
  return {Outcome::kFirst,
          std::unique_ptr<SingleInstance>(new SingleInstance(lock, listener, socket_path)),
          {}};
}

SingleInstance::~SingleInstance() {
  ::unlink(socket_.c_str());
  ::close(listener_);
  // The lock goes last: a start that finds it free also finds no socket.
  ::close(lock_);
}

void SingleInstance::serve(const std::function<void()>& on_other_start) {
  while (true) {
    const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Only our own user's starts raise the window.
    if (peer_uid(peer) == ::getuid()) {
      const auto now = std::chrono::steady_clock::now();
      if (!last_raise_ || now - *last_raise_ >= kRaiseInterval) {
        last_raise_ = now;
        on_other_start();
      }
      // One byte into an empty socket buffer never blocks.
      (void)::send(peer, &kAnswer, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    ::close(peer);
  }
}

}  // namespace quilmar::shell::x11
