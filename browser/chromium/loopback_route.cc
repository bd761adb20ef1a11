#include "browser/chromium/loopback_route.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace quilmar::browser::chromium {

namespace {

// Larger heads are not what a browser sends for a bridge call.
constexpr std::size_t kMaxHeadBytes = 256 * 1024;
constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 31;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

base::Result<std::unique_ptr<LoopbackRoute>> LoopbackRoute::open(MainThreadPort& port,
                                                                 RequestHandler on_request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return base::Error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string error = std::strerror(errno);
    ::close(fd);
    return base::Error("loopback route: " + error);
  }
  std::unique_ptr<LoopbackRoute> route(
      new LoopbackRoute(port, fd, ntohs(address.sin_port), std::move(on_request)));
  LoopbackRoute* self = route.get();
  if (auto s = port.watch_readable(fd, [self] { self->accept_all(); }); !s.ok()) return s.error();
  return route;
}

LoopbackRoute::~LoopbackRoute() {
  while (!connections_.empty()) drop(connections_.begin()->first);
  main_.unwatch(listener_);
  ::close(listener_);
}

void LoopbackRoute::accept_all() {
  while (true) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::uint64_t id = next_id_++;
    connections_[id].fd = fd;
    (void)main_.watch_readable(fd, [this, id] { read(id); });
  }
}

void LoopbackRoute::drop(std::uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  main_.unwatch(it->second.fd);
  ::close(it->second.fd);
  connections_.erase(it);
}

void LoopbackRoute::read(std::uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  char chunk[64 * 1024];
  while (true) {
    ssize_t n = ::read(it->second.fd, chunk, sizeof chunk);
    if (n > 0) {
      it->second.input.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return drop(id);  // closed by the browser, or failed
  }
  parse(id);
}

void LoopbackRoute::parse(std::uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end() || it->second.busy) return;
  std::string& input = it->second.input;
  const auto head_end = input.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    if (input.size() > kMaxHeadBytes) drop(id);
    return;
  }
  const std::string_view head(input.data(), head_end);
  RoutedRequest request;
  std::string_view rest = head;
  auto line_end = rest.find("\r\n");
  std::string_view request_line = rest.substr(0, line_end);
  rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 2);
  const auto first_space = request_line.find(' ');
  const auto last_space = request_line.rfind(' ');
  if (first_space == std::string_view::npos || last_space == first_space) return drop(id);
  request.method = std::string(request_line.substr(0, first_space));
  const std::string_view target =
      request_line.substr(first_space + 1, last_space - first_space - 1);

  std::size_t content_length = 0;
  std::string host;
  bool chunked = false;
  while (!rest.empty()) {
    line_end = rest.find("\r\n");
    std::string_view line = rest.substr(0, line_end);
    rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return drop(id);
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim(line.substr(colon + 1));
    if (iequals(name, "Content-Length")) {
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), content_length);
      if (ec != std::errc() || p != value.data() + value.size() || content_length > kMaxBodyBytes)
        return drop(id);
    } else if (iequals(name, "Transfer-Encoding")) {
      chunked = true;
    } else if (iequals(name, "Host")) {
      host = std::string(value);
    }
    request.headers.emplace_back(std::string(name), std::string(value));
  }
  if (chunked) {
    // A streamed upload: not something the bridge's calls send.
    input.clear();
    answer(id, bad_request_response());
    return drop(id);
  }
  const std::size_t body_start = head_end + 4;
  if (input.size() - body_start < content_length) return;  // the rest is coming
  request.body = input.substr(body_start, content_length);
  // Requests come as the browser addressed them: the Host header holds the
  // program host (with no port, the default for http).
  request.uri =
      "http://" +
      host.substr(0, host.rfind(':') == std::string::npos || host.back() == ']' ? host.size()
                                                                                : host.rfind(':')) +
      std::string(target);
  input.erase(0, body_start + content_length);
  it->second.busy = true;
  on_request_(id, std::move(request));
}

bool LoopbackRoute::write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The browser reads as fast as it can; wait for room.
      pollfd pfd{fd, POLLOUT, 0};
      if (::poll(&pfd, 1, 10000) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

void LoopbackRoute::answer(std::uint64_t id, const ConvertedResponse& response) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  std::string head =
      "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason_phrase + "\r\n";
  std::string_view lines = response.header_lines;
  while (!lines.empty()) {
    auto end = lines.find('\n');
    std::string_view line = lines.substr(0, end);
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    // Framing is ours: a handler's own length or encoding would break it.
    const auto colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding") ||
        iequals(name, "Connection"))
      continue;
    head.append(line).append("\r\n");
  }
  head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n\r\n";
  if (!write_all(it->second.fd, head) || !write_all(it->second.fd, response.body)) {
    return drop(id);
  }
  it->second.busy = false;
  parse(id);  // a request that came in behind this one
}

}  // namespace quilmar::browser::chromium
