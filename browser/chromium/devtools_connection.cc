#include "browser/chromium/devtools_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quilmar::browser::chromium {

bool MessageFramer::next(std::string& message) {
  const std::size_t end = buffer_.find('\0', consumed_);
  if (end == std::string::npos) {
    // Keep the buffer from growing without bound by dropping what was read.
    if (consumed_ > 0) {
      buffer_.erase(0, consumed_);
      consumed_ = 0;
    }
    return false;
  }
  message.assign(buffer_, consumed_, end - consumed_);
  consumed_ = end + 1;
  if (consumed_ == buffer_.size()) {
    buffer_.clear();
    consumed_ = 0;
  }
  return true;
}

DevToolsConnection::DevToolsConnection(int write_fd, int read_fd)
    : write_fd_(write_fd), read_fd_(read_fd) {
  ::fcntl(read_fd_, F_SETFL, ::fcntl(read_fd_, F_GETFL) | O_NONBLOCK);
  ::fcntl(read_fd_, F_SETFD, FD_CLOEXEC);
  ::fcntl(write_fd_, F_SETFD, FD_CLOEXEC);
  // A browser that dies mid-write must give us EPIPE, not kill the process.
  ::signal(SIGPIPE, SIG_IGN);
}

DevToolsConnection::~DevToolsConnection() {
  if (write_fd_ >= 0) ::close(write_fd_);
  if (read_fd_ >= 0) ::close(read_fd_);
}

bool DevToolsConnection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(write_fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::uint64_t DevToolsConnection::send(std::string_view method, nlohmann::ordered_json params,
                                       std::string_view session_id, ReplyHandler on_reply) {
  const std::uint64_t id = next_id_++;
  nlohmann::ordered_json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session_id.empty()) message["sessionId"] = session_id;
  std::string text = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text.push_back('\0');
  if (closed_ || !write_all(text)) {
    closed_ = true;
    if (on_reply) on_reply(base::Error(std::string(method) + ": the browser has closed the pipe"));
    return id;
  }
  pending_.emplace(id, std::make_pair(std::string(method), std::move(on_reply)));
  return id;
}

bool DevToolsConnection::pump() {
  char chunk[64 * 1024];
  while (!closed_) {
    ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
    if (n > 0) {
      framer_.append(std::string_view(chunk, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    close_with_error("the browser has closed the pipe");
  }
  std::string message;
  while (framer_.next(message)) dispatch(message);
  return !closed_;
}

void DevToolsConnection::dispatch(std::string_view text) {
  auto message = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return;  // the browser only sends objects; ignore noise
  if (auto id = message.find("id"); id != message.end() && id->is_number_unsigned()) {
    auto it = pending_.find(id->get<std::uint64_t>());
    if (it == pending_.end()) return;
    auto [method, handler] = std::move(it->second);
    pending_.erase(it);
    if (!handler) return;
    if (auto error = message.find("error"); error != message.end()) {
      handler(base::Error(method + ": " + error->value("message", std::string("unknown error"))));
    } else {
      handler(message.value("result", nlohmann::ordered_json::object()));
    }
    return;
  }
  auto method = message.find("method");
  if (method == message.end() || !method->is_string() || !on_event_) return;
  static const nlohmann::ordered_json kNoParams = nlohmann::ordered_json::object();
  auto params = message.find("params");
  on_event_(message.value("sessionId", std::string()), method->get_ref<const std::string&>(),
            params != message.end() ? *params : kNoParams);
}

void DevToolsConnection::close_with_error(const std::string& reason) {
  closed_ = true;
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, entry] : pending) {
    if (entry.second) entry.second(base::Error(entry.first + ": " + reason));
  }
}

base::Result<nlohmann::ordered_json> DevToolsConnection::call(std::string_view method,
                                                              nlohmann::ordered_json params,
                                                              std::string_view session_id,
                                                              std::chrono::milliseconds timeout) {
  std::optional<base::Result<nlohmann::ordered_json>> reply;
  send(method, std::move(params), session_id,
       [&reply](base::Result<nlohmann::ordered_json> r) { reply.emplace(std::move(r)); });
  if (auto waited = wait_for([&] { return reply.has_value(); }, timeout); !waited.ok()) {
    if (reply) return std::move(*reply);
    return waited.error().wrap(std::string(method));
  }
  return std::move(*reply);
}

base::Status DevToolsConnection::wait_for(const std::function<bool()>& done,
                                          std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (!pump()) return done() ? base::Status() : base::Error("the browser has closed the pipe");
    if (done()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return base::Error("timed out waiting for the browser");
    pollfd pfd{read_fd_, POLLIN, 0};
    ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
  }
  return {};
}

}  // namespace quilmar::browser::chromium
