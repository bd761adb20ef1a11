// The program hosts' own route: a small HTTP/1.1 server on loopback (a
// random address of 127.0.0.0/8, random port), to which only our browser's
// resolver maps the program's hosts (--host-resolver-rules=MAP
// ipc.localhost <address>:<port>). The page's own requests then never pass
// an interception layer.
//
// It serves what the browser sends: requests for the hosts it was opened
// with, bodies with a Content-Length, keep-alive, one request at a time per
// connection (pipelined ones wait their turn, read from a loop). Every
// buffer, the number of connections and the time a request may take to
// arrive are limited (LoopbackLimits); anything refused is answered with a
// status and the connection closed. It never waits on a socket: unsent
// bytes wait in the connection until the socket is writable.
//
// Threads: main thread only. answer() and close() must be called on the
// main thread; the engine's responders post there first.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/main_thread.h"
#include "browser/chromium/http_request_reader.h"
#include "browser/chromium/socket.h"
#include "browser/scheme.h"

namespace quilmar::browser::chromium {

struct RoutedRequest {
  std::string method;
  std::string uri;  // http://<the host it was opened with><target>
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The figures and why they are what they are: docs/browser-engine.md, "The
// loopback server's limits".
struct LoopbackLimits {
  std::size_t max_head_bytes = 64 * 1024;
  // A bridge call's payload is JSON or raw bytes the page hands to a
  // command; 16 MiB is far above what the bridge's calls carry.
  std::size_t max_body_bytes = 16 * 1024 * 1024;
  // Bodies above this size are held only within a budget shared by all
  // connections, taken whole when the head announces them, so that large
  // uploads cannot add up to the connection count times the body limit:
  // one at a time, since the handler copies a body again while the next
  // would fill. Smaller ones never wait for it: a bridge call is never
  // stalled behind someone else's upload.
  std::size_t small_body_bytes = 64 * 1024;
  std::size_t shared_body_bytes = 16 * 1024 * 1024;
  // Chromium opens at most six connections per host; the rest is headroom.
  std::size_t max_connections = 64;
  // From a request's first byte to its last.
  std::chrono::milliseconds request_deadline{10'000};
  // A kept connection with no request, or an answer the peer does not read.
  std::chrono::milliseconds idle_timeout{60'000};
  // After a refusal is sent: how long the peer's remaining input is read
  // and dropped, so that the refusal is not lost to a reset.
  std::chrono::milliseconds linger{2'000};
  // A connection that has sent nothing since it was accepted: the browser
  // speaks at once, so a silent one only holds a place another needs.
  std::chrono::milliseconds first_byte_timeout{2'000};
  // How long the listener rests when no descriptor is left to accept with.
  std::chrono::milliseconds accept_pause{100};
};

class LoopbackRoute {
 public:
  // A request is whole; answer it once with answer(connection, ...), or give
  // the connection up with close(connection).
  using RequestHandler = std::function<void(std::uint64_t connection, RoutedRequest request)>;

  // Serves exactly `hosts` (compared case-insensitively, ":80" allowed).
  static base::Result<std::unique_ptr<LoopbackRoute>> open(base::MainThread& main_thread,
                                                           std::vector<std::string> hosts,
                                                           RequestHandler on_request,
                                                           LoopbackLimits limits = {});
  ~LoopbackRoute();
  LoopbackRoute(const LoopbackRoute&) = delete;
  LoopbackRoute& operator=(const LoopbackRoute&) = delete;

  // Where it listens: dotted IPv4 text, and the port.
  [[nodiscard]] const std::string& address() const { return address_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::size_t connection_count() const { return connections_.size(); }

  // Sends the answer, or queues what the socket cannot take yet; does
  // nothing when the connection has gone.
  void answer(std::uint64_t connection, const ConvertedResponse& response);
  // Closes the connection of a request that will never be answered (a
  // bridge call with a wrong key), so that it does not hold one of the
  // browser's few connections per host forever.
  void close(std::uint64_t connection);

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection {
    Connection(net::Socket socket, const HttpReaderConfig& config) : fd(socket), reader(config) {}
    net::Socket fd;
    HttpRequestReader reader;
    std::string output;  // unsent bytes
    std::size_t sent = 0;
    bool answer_owed = false;  // the handler has the request
    bool head_method = false;  // the owed answer has no body
    bool close_after = false;  // close once the output is out
    bool input_ended = false;  // the peer will send nothing more
    bool lingering = false;    // our side is shut; dropping input until the end
    std::size_t reserved = 0;  // bytes of the shared body budget held
    bool waits_for_budget = false;
    std::optional<Clock::time_point> request_started;
    Clock::time_point accepted;
    bool heard = false;  // a byte came in
    Clock::time_point last_progress;
    Clock::time_point linger_until;
    base::Interest watched = base::Interest::kNone;
    // Re-entrancy: the handler may answer or close from inside step().
    bool stepping = false;
    bool step_again = false;
    bool doomed = false;
    int requests_this_turn = 0;
  };

  LoopbackRoute(base::MainThread& main_thread, base::Descriptor listener, std::string address,
                std::uint16_t port_number, std::vector<std::string> hosts,
                RequestHandler on_request, LoopbackLimits limits);
  void accept_all();
  // Out of descriptors: accepts and closes one waiting connection with the
  // spare one; false when none was waiting (or the listener must rest).
  bool shed_one_connection();
  void pause_listener();
  void drive(std::uint64_t id);
  // One pass over a connection; false when it is done for.
  bool step(std::uint64_t id, Connection& c);
  bool flush(Connection& c);
  bool read_input(Connection& c);
  void refuse(Connection& c, int status, std::string_view reason);
  void queue(Connection& c, std::string_view head, std::string_view body);
  void update_watch(std::uint64_t id, Connection& c);
  void destroy(std::uint64_t id);
  void release_budget(Connection& c);
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> deadline(
      const Connection& c) const;
  void sweep();
  void arm_timer();

  base::MainThread& main_;
  net::Socket listener_;
  net::DescriptorReserve reserve_;
  std::string address_;
  std::uint16_t port_;
  HttpReaderConfig reader_config_;
  RequestHandler on_request_;
  LoopbackLimits limits_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::size_t budget_used_ = 0;
  bool budget_wake_posted_ = false;
  std::optional<Clock::time_point> timer_at_;
  std::unique_ptr<char[]> scratch_;  // what each read() fills
  // Timers and posted tasks hold a weak handle: they may outlive the route.
  std::shared_ptr<LoopbackRoute*> self_;
};

}  // namespace quilmar::browser::chromium
