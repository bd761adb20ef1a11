/*
 * Wraps the two pipe ends to the browser as a PipeTransport. Writes block until every byte is out.
 * Reads are non-blocking and run when the main thread's readiness watch on the read end fires. The
 * transport owns both descriptors and closes them when it is destroyed.
 */
#include "browser/chromium/posix/fd_pipe_transport.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace quilmar::browser::chromium {

namespace {

class FdPipeTransport final : public PipeTransport {
 public:
  FdPipeTransport(int write_fd, int read_fd) : write_fd_(write_fd), read_fd_(read_fd) {
    ::fcntl(read_fd_, F_SETFL, ::fcntl(read_fd_, F_GETFL) | O_NONBLOCK);
    ::fcntl(read_fd_, F_SETFD, FD_CLOEXEC);
    ::fcntl(write_fd_, F_SETFD, FD_CLOEXEC);
    // A browser that dies mid-write must give us EPIPE, not kill the process.
    ::signal(SIGPIPE, SIG_IGN);
  }
  ~FdPipeTransport() override {
    ::close(write_fd_);
    ::close(read_fd_);
  }

  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(write_fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      // Short writes are resumed from where they stopped.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  Read read(std::string& out) override {
    // Each call appends at most one 64 KiB chunk, so a caller drains the pipe by calling again
    // until kNothing.
    char chunk[64 * 1024];
    while (true) {
      const ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
      if (n > 0) {
        out.append(chunk, static_cast<std::size_t>(n));
        return Read::kData;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::kNothing;
      // A zero-byte read (the browser closed its end) or any other error both count as closed.
      return Read::kClosed;
    }
  }

  base::Status watch(base::MainThread& main_thread, std::function<void()> on_data) override {
    return main_thread.watch_readable(read_fd_, std::move(on_data));
  }
  void unwatch(base::MainThread& main_thread) override { main_thread.unwatch(read_fd_); }

 private:
  int write_fd_;
  int read_fd_;
};

}  // namespace

std::unique_ptr<PipeTransport> make_fd_pipe_transport(int write_fd, int read_fd) {
  return std::make_unique<FdPipeTransport>(write_fd, read_fd);
}

}  // namespace quilmar::browser::chromium
