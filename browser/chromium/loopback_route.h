// The bridge hosts' own route: a small HTTP/1.1 server on an ephemeral
// 127.0.0.1 port, to which only our browser's resolver maps the program's
// hosts (--host-resolver-rules=MAP ipc.* 127.0.0.1:<port>). The page's own
// requests then never pass an interception layer.
//
// It serves what the browser sends: one request at a time per connection,
// bodies with a Content-Length, keep-alive. Anything else is answered 400
// and the connection closed.
//
// Threads: main thread only. answer() must be called on the main thread;
// the engine's responders post there first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "browser/chromium/main_thread_port.h"
#include "browser/scheme.h"

namespace quilmar::browser::chromium {

struct RoutedRequest {
  std::string method;
  std::string uri;  // http://<Host header><target>
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class LoopbackRoute {
 public:
  // A request is whole; answer it once with answer(connection, ...).
  using RequestHandler = std::function<void(std::uint64_t connection, RoutedRequest request)>;

  static base::Result<std::unique_ptr<LoopbackRoute>> open(MainThreadPort& port,
                                                           RequestHandler on_request);
  ~LoopbackRoute();
  LoopbackRoute(const LoopbackRoute&) = delete;
  LoopbackRoute& operator=(const LoopbackRoute&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Sends the answer; does nothing when the connection has gone.
  void answer(std::uint64_t connection, const ConvertedResponse& response);

 private:
  struct Connection {
    int fd = -1;
    std::string input;
    bool busy = false;  // a request is waiting for its answer
  };

  LoopbackRoute(MainThreadPort& port, int listener, std::uint16_t port_number,
                RequestHandler on_request)
      : main_(port), listener_(listener), port_(port_number), on_request_(std::move(on_request)) {}
  void accept_all();
  void read(std::uint64_t id);
  void parse(std::uint64_t id);
  void drop(std::uint64_t id);
  bool write_all(int fd, std::string_view bytes);

  MainThreadPort& main_;
  int listener_;
  std::uint16_t port_;
  RequestHandler on_request_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Connection> connections_;
};

}  // namespace quilmar::browser::chromium
