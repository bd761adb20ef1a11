/*
 * Serves HTTP/1.1 for the browser on a loopback listener, entirely on the main thread.
 * accept_all() admits connections, each with its own HttpRequestReader; drive() runs step()
 * repeatedly, which flushes pending output, lingers after a closing answer, reads input and hands
 * each whole request to the handler, and answer() builds the reply and drives the connection
 * again. Large bodies draw on one shared budget, and each connection's deadline is enforced by a
 * single timer that sweep() and arm_timer() keep pointed at the earliest one. Posted and scheduled
 * callbacks hold weak copies of self_, so after destruction they do nothing.
 */
#include "browser/chromium/loopback_route.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "base/random.h"
#include "browser/chromium/socket.h"

namespace quilmar::browser::chromium {

using base::Interest;

namespace {

// Size of the scratch buffer for one receive, and the output capacity above which flush() frees
// the buffer.
constexpr std::size_t kReadChunk = 64 * 1024;
// Per connection and loop turn, so that one busy peer cannot hold the loop:
// the poll comes back for what is left on the socket, and a post for
// pipelined requests already read.
constexpr std::size_t kReadPerTurn = 256 * 1024;
// Requests one drive() hands to the handler before the rest of a pipeline is posted for a later
// turn.
constexpr int kRequestsPerTurn = 4;
constexpr int kAcceptsPerTurn = 64;
constexpr int kListenBacklog = 128;
constexpr std::string_view kInternalErrorReason = "Internal Server Error";

// 127.R.R.R: another local program must look for the route rather than
// find it at a known address. The last byte avoids 0 and 255.
std::optional<std::uint32_t> random_loopback_address() {
  // Three random bytes give the last three octets. The last is 1 + byte % 254, so it lies in
  // 1..254: a byte of 253 gives 254, a byte of 254 gives 1. Bytes {1, 2, 3} give 127.1.2.4.
  std::array<std::uint8_t, 3> bytes{};
  if (!base::fill_random(bytes).ok()) return std::nullopt;
  const std::uint32_t last = 1 + bytes[2] % 254;
  return (127u << 24) | (std::uint32_t{bytes[0]} << 16) | (std::uint32_t{bytes[1]} << 8) | last;
}

constexpr std::uint32_t kLoopback = 0x7F000001;  // 127.0.0.1

}  // namespace

base::Result<std::unique_ptr<LoopbackRoute>> LoopbackRoute::open(base::MainThread& main_thread,
                                                                 std::vector<std::string> hosts,
                                                                 RequestHandler on_request,
                                                                 LoopbackLimits limits) {
  // Starts as an error, so the fallback below also runs when no random address could be made.
  base::Result<net::Listener> listener = base::Error("no address");
  if (auto random = random_loopback_address()) listener = net::listen_on(*random, kListenBacklog);
  // A system that keeps the rest of 127.0.0.0/8 for itself.
  if (!listener.ok()) listener = net::listen_on(kLoopback, kListenBacklog);
  if (!listener.ok()) return base::Error("loopback route: " + listener.error().message());
  // Lower-cased here because the reader compares the Host header against lower-case names.
  for (auto& host : hosts) {
    std::transform(host.begin(), host.end(), host.begin(), base::to_ascii_lower);
  }
  // Copied before `listener` is moved from, and used for the watch below.
  const net::Socket fd = listener->socket;
  std::unique_ptr<LoopbackRoute> route(
      new LoopbackRoute(main_thread, fd, std::move(listener->address), listener->port,
                        std::move(hosts), std::move(on_request), limits));
  LoopbackRoute* self = route.get();
  // A failed watch returns the error; `route` is then destroyed, and its destructor unwatches and
  // closes the listener.
  if (auto s = main_thread.watch_readable(fd, [self] { self->accept_all(); }); !s.ok())
    return s.error();
  return route;
}

// self_ points at this object; the weak copies taken from it expire when the destructor resets it.
LoopbackRoute::LoopbackRoute(base::MainThread& main_thread, base::Descriptor listener,
                             std::string address, std::uint16_t port_number,
                             std::vector<std::string> hosts, RequestHandler on_request,
                             LoopbackLimits limits)
    : main_(main_thread),
      listener_(listener),
      address_(std::move(address)),
      port_(port_number),
      on_request_(std::move(on_request)),
      limits_(limits),
      scratch_(std::make_unique<char[]>(kReadChunk)),
      self_(std::make_shared<LoopbackRoute*>(this)) {
  // max_header_count keeps the reader's default of 100; only the head and body limits come from
  // `limits`.
  reader_config_.hosts = std::move(hosts);
  reader_config_.max_head_bytes = limits_.max_head_bytes;
  reader_config_.max_body_bytes = limits_.max_body_bytes;
}

LoopbackRoute::~LoopbackRoute() {
  // Reset first, so that any callback still queued finds its weak pointer expired.
  self_.reset();
  while (!connections_.empty()) destroy(connections_.begin()->first);
  main_.unwatch(listener_);
  net::close_socket(listener_);
}

// ---- Connections coming and going ---------------------------------------------------

void LoopbackRoute::accept_all() {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    net::Socket fd = net::kNoSocket;
    switch (net::accept_one(listener_, fd)) {
      case net::AcceptOutcome::kAccepted:
        break;
      case net::AcceptOutcome::kRetry:
        // A retry spends one of this turn's accepts.
        continue;
      case net::AcceptOutcome::kOutOfDescriptors:
        // Out of descriptors: shedding may free one and the accept is tried again; otherwise
        // accepting stops for this turn.
        if (shed_one_connection()) continue;
        return;
      case net::AcceptOutcome::kNoneWaiting:
        return;
    }
    // Only the browser we started is served; another local user may find
    // the address on its command line.
    if (connections_.size() >= limits_.max_connections || net::from_another_user(fd)) {
      net::close_socket(fd);
      continue;
    }
    net::set_no_delay(fd);
    // Ids only grow and are never reused, so a late call with an old id finds nothing.
    const std::uint64_t id = next_id_++;
    auto& c =
        *connections_.emplace(id, std::make_unique<Connection>(fd, reader_config_)).first->second;
    c.accepted = c.last_progress = Clock::now();
    update_watch(id, c);
  }
  // A new connection brings a first-byte deadline the timer must cover.
  arm_timer();
}

bool LoopbackRoute::shed_one_connection() {
  // The listener stays readable while connections wait: they must come off
  // the queue, or the loop spins.
  const bool shed = reserve_.shed_one(listener_);
  // With the reserve gone, accepting pauses until pause_listener() refills it; returning false
  // ends accept_all() for this turn.
  if (!reserve_.held()) {
    pause_listener();
    return false;
  }
  return shed;
}

void LoopbackRoute::pause_listener() {
  (void)main_.watch(listener_, Interest::kNone, [](Interest) {});
  main_.schedule(limits_.accept_pause, [weak = std::weak_ptr(self_)] {
    auto self = weak.lock();
    if (!self) return;
    LoopbackRoute& route = **self;
    route.reserve_.refill();
    (void)route.main_.watch_readable(route.listener_, [&route] { route.accept_all(); });
  });
}

void LoopbackRoute::destroy(std::uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  // Released before the erase, so connections waiting for budget get their wake-up.
  release_budget(*it->second);
  main_.unwatch(it->second->fd);
  net::close_socket(it->second->fd);
  connections_.erase(it);
}

void LoopbackRoute::close(std::uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  // Destroying now would free the Connection under step(); drive() destroys it when step()
  // returns.
  if (it->second->stepping) {
    it->second->doomed = true;  // step() is on the stack; drive() ends it
    return;
  }
  destroy(id);
  arm_timer();
}

// ---- Serving --------------------------------------------------------------------------

void LoopbackRoute::drive(std::uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& c = *it->second;
  // Reentry from the handler through answer(): only a flag is set, and the loop already running
  // takes another pass.
  if (c.stepping) {
    // Called from inside the handler: the loop below takes another pass.
    c.step_again = true;
    return;
  }
  c.stepping = true;
  c.requests_this_turn = 0;
  // Checked after each step, because the handler may destroy the route; `c` must not be touched
  // then.
  const std::weak_ptr<LoopbackRoute*> alive = self_;
  bool keep = true;
  do {
    c.step_again = false;
    keep = step(id, c);
    if (alive.expired()) return;  // the handler ended the route
  } while (keep && !c.doomed && c.step_again && c.requests_this_turn < kRequestsPerTurn);
  c.stepping = false;
  if (!keep || c.doomed) {
    destroy(id);
  } else {
    // step_again still set means the request limit stopped the loop; the rest runs from a post,
    // after other work.
    if (c.step_again) {
      // Pipelined requests already read: go on next turn, after the others.
      (void)main_.post([alive, id] {
        if (auto self = alive.lock()) (*self)->drive(id);
      });
    }
    update_watch(id, c);
  }
  arm_timer();
}

bool LoopbackRoute::step(std::uint64_t id, Connection& c) {
  // A send failure, or a connection marked for closing, ends it.
  if (c.doomed || !flush(c)) return false;
  if (c.sent < c.output.size()) return true;  // the rest when the socket takes it

  // After the last answer of a closing connection, sending is shut down and the peer's bytes are
  // drained and discarded until it ends its side or linger_until passes; if its input already
  // ended, the connection simply ends.
  if (c.close_after && !c.answer_owed && !c.lingering) {
    if (c.input_ended) return false;
    net::shutdown_sending(c.fd);
    c.lingering = true;
    c.linger_until = Clock::now() + limits_.linger;
  }
  if (c.lingering) {
    for (std::size_t total = 0; total < kReadPerTurn;) {
      const net::Transfer got = net::receive(c.fd, scratch_.get(), kReadChunk);
      // Would-block keeps the connection; end of input or an error ends it.
      if (got.outcome != net::Outcome::kDone) return got.outcome == net::Outcome::kWouldBlock;
      total += got.bytes;
    }
    return true;
  }

  if (!read_input(c)) return false;
  // While the handler has a request, read_input() only reads ahead the next head; nothing more is
  // handled here.
  if (c.answer_owed) return true;

  HttpRequestReader& reader = c.reader;
  // The interim line is queued before any body is read; the extra pass sends it and then reads the
  // body.
  if (reader.take_continue()) {
    queue(c, kContinueLine, {});
    c.step_again = true;
    return true;
  }
  switch (reader.state()) {
    // The refusal sets close_after; the next pass flushes it and begins lingering.
    case HttpRequestReader::State::kFailed:
      refuse(c, reader.refusal().status, reader.refusal().reason);
      c.step_again = true;
      return true;
    case HttpRequestReader::State::kRequest: {
      HttpRequest request = reader.take();
      // The body is now owned by the request, so its reservation returns to the shared budget.
      release_budget(c);
      c.request_started.reset();
      // Bytes of the next request already held start its request clock now.
      if (!reader.idle()) c.request_started = Clock::now();
      c.answer_owed = true;
      c.head_method = request.method == "HEAD";
      c.close_after = !request.keep_alive;
      ++c.requests_this_turn;
      // The URL joins the matched configured host with the origin-form target. The handler may
      // call answer() at once, which re-enters drive() and asks for another pass.
      on_request_(
          id, RoutedRequest{std::move(request.method), "http://" + request.host + request.target,
                            std::move(request.headers), std::move(request.body)});
      return true;  // answer() from the handler asks for another pass
    }
    case HttpRequestReader::State::kHead:
    case HttpRequestReader::State::kBody:
      // Nothing more will come: an unfinished request ends with the connection.
      if (c.input_ended) return false;
      // The request deadline starts at the first held byte of a request.
      if (!reader.idle() && !c.request_started) c.request_started = Clock::now();
      return true;
  }
  return true;
}

bool LoopbackRoute::read_input(Connection& c) {
  HttpRequestReader& reader = c.reader;
  for (std::size_t total = 0; total < kReadPerTurn && !c.input_ended;) {
    std::size_t room = reader.room();
    // While the handler has a request, only the next head is read ahead.
    if (c.answer_owed && reader.state() != HttpRequestReader::State::kHead) room = 0;
    // Bodies over small_body_bytes reserve their whole announced length once. With a shared budget
    // of 10 and 6 in use, a 4-byte body fits and a 5-byte one waits, with no reading, until
    // release_budget() wakes it.
    if (room > 0 && reader.state() == HttpRequestReader::State::kBody &&
        reader.body_length() > limits_.small_body_bytes && c.reserved == 0) {
      if (budget_used_ + reader.body_length() <= limits_.shared_body_bytes) {
        c.reserved = reader.body_length();
        budget_used_ += c.reserved;
        c.waits_for_budget = false;
      } else {
        c.waits_for_budget = true;
        room = 0;
      }
    }
    if (room == 0) break;
    // Never more than room(), so feed() takes every byte received and its return value can be
    // ignored.
    const net::Transfer got = net::receive(c.fd, scratch_.get(), std::min(room, kReadChunk));
    if (got.outcome == net::Outcome::kDone) {
      reader.feed(std::string_view(scratch_.get(), got.bytes));
      total += got.bytes;
      c.heard = true;
      c.last_progress = Clock::now();
    } else if (got.outcome == net::Outcome::kEnded) {
      c.input_ended = true;  // half-closed: what was asked is still answered
    } else {
      // Would-block ends this read; any other outcome ends the connection.
      return got.outcome == net::Outcome::kWouldBlock;
    }
  }
  return true;
}

bool LoopbackRoute::flush(Connection& c) {
  while (c.sent < c.output.size()) {
    const net::Transfer put = net::send_some(c.fd, std::string_view(c.output).substr(c.sent));
    if (put.outcome == net::Outcome::kDone) {
      c.sent += put.bytes;
      c.last_progress = Clock::now();
    } else {
      return put.outcome == net::Outcome::kWouldBlock;
    }
  }
  // A large answer's buffer is not kept for the next small one.
  if (c.output.capacity() > kReadChunk) {
    std::string().swap(c.output);
  } else {
    c.output.clear();
  }
  c.sent = 0;
  return true;
}

void LoopbackRoute::queue(Connection& c, std::string_view head, std::string_view body) {
  std::size_t done = 0;
  // Only when nothing is pending, so bytes never overtake queued ones.
  if (c.sent == c.output.size()) {
    // Nothing waits: straight to the socket, without copying the body.
    const net::Transfer put = net::send_two(c.fd, head, body);
    // A failure shows again at the next flush, which ends the connection.
    if (put.outcome == net::Outcome::kDone) {
      done = put.bytes;
      c.last_progress = Clock::now();
    }
  }
  // Only what was not sent is copied. Head 100 and body 1000 with 150 sent: done becomes 50 and
  // the body from byte 50 is appended; with 40 sent, the head from byte 40 and the whole body are
  // appended.
  if (done < head.size()) {
    c.output.append(head.substr(done));
    done = 0;
  } else {
    done -= head.size();
  }
  c.output.append(body.substr(done));
}

void LoopbackRoute::refuse(Connection& c, int status, std::string_view reason) {
  // A refused request's body reservation is returned at once.
  release_budget(c);
  c.close_after = true;
  std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
  head.append(reason).append("\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  queue(c, head, {});
}

void LoopbackRoute::answer(std::uint64_t id, const ConvertedResponse& response) {
  auto it = connections_.find(id);
  // No answer owed means an unknown id or a second answer; either is ignored.
  if (it == connections_.end() || !it->second->answer_owed) return;
  Connection& c = *it->second;
  c.answer_owed = false;
  // A request read ahead meanwhile has its time from now.
  if (!c.reader.idle()) c.request_started = Clock::now();
  // A final answer only: an interim status would leave the browser waiting.
  const bool valid = response.status >= 200 && response.status <= 599;
  // An invalid status becomes 500 with no handler headers and an empty body.
  const int status = valid ? response.status : 500;
  std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
  head.append(valid ? std::string_view(response.reason_phrase) : kInternalErrorReason)
      .append("\r\n");
  std::string_view lines = valid ? std::string_view(response.header_lines) : std::string_view();
  while (!lines.empty()) {
    const auto end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    // Framing is ours: a handler's own length or encoding would break it.
    const std::string_view name = line.substr(0, line.find(':'));
    if (base::equals_ignoring_ascii_case(name, "Content-Length") ||
        base::equals_ignoring_ascii_case(name, "Transfer-Encoding") ||
        base::equals_ignoring_ascii_case(name, "Connection"))
      continue;
    head.append(line).append("\r\n");
  }
  // 204 and 304 carry no Content-Length.
  const bool bodiless = status == 204 || status == 304;
  if (!bodiless) {
    head.append("Content-Length: ")
        .append(std::to_string(valid ? response.body.size() : 0))
        .append("\r\n");
  }
  if (c.close_after) head.append("Connection: close\r\n");
  head.append("\r\n");
  // A HEAD answer states the body's length but sends no body.
  const bool with_body = valid && !bodiless && !c.head_method;
  queue(c, head, with_body ? std::string_view(response.body) : std::string_view());
  // Sends what queue() left and goes on with any request read ahead.
  drive(id);
}

// ---- Budget, watches and time -----------------------------------------------------

void LoopbackRoute::release_budget(Connection& c) {
  if (c.reserved == 0) return;
  budget_used_ -= c.reserved;
  c.reserved = 0;
  const bool waiting = std::any_of(connections_.begin(), connections_.end(), [](const auto& entry) {
    return entry.second->waits_for_budget;
  });
  // One wake-up post at a time covers every waiting connection.
  if (!waiting || budget_wake_posted_) return;
  budget_wake_posted_ = true;
  // Not from here: the releasing connection may be in the middle of a step.
  (void)main_.post([weak = std::weak_ptr(self_)] {
    auto self = weak.lock();
    if (!self) return;
    LoopbackRoute& route = **self;
    route.budget_wake_posted_ = false;
    // Ids are collected first because drive() may destroy connections while the map is being
    // walked.
    std::vector<std::uint64_t> waiting_ids;
    for (auto& [id, connection] : route.connections_) {
      if (connection->waits_for_budget) waiting_ids.push_back(id);
    }
    for (auto id : waiting_ids) route.drive(id);
  });
}

void LoopbackRoute::update_watch(std::uint64_t id, Connection& c) {
  const bool output_waits = c.sent < c.output.size();
  bool read = false;
  if (c.lingering) {
    read = true;
  } else if (!c.input_ended && !output_waits) {
    const auto state = c.reader.state();
    read = c.reader.room() > 0 && !c.waits_for_budget &&
           (!c.answer_owed || state == HttpRequestReader::State::kHead);
  }
  const Interest want = (read ? Interest::kReadable : Interest::kNone) |
                        (output_waits ? Interest::kWritable : Interest::kNone);
  // Unchanged interest: no new registration.
  if (want == c.watched) return;
  c.watched = want;
  (void)main_.watch(c.fd, want, [this, id](Interest) { drive(id); });
}

// Cases are checked in this order: lingering, output stalled, handler busy (no deadline), request
// partly in, no byte yet, idle between requests.
std::optional<std::chrono::steady_clock::time_point> LoopbackRoute::deadline(
    const Connection& c) const {
  if (c.lingering) return c.linger_until;
  if (c.sent < c.output.size()) return c.last_progress + limits_.idle_timeout;
  if (c.answer_owed) return std::nullopt;  // the handler decides how long it takes
  if (c.request_started) return *c.request_started + limits_.request_deadline;
  if (!c.heard) return c.accepted + limits_.first_byte_timeout;
  return c.last_progress + limits_.idle_timeout;
}

void LoopbackRoute::sweep() {
  timer_at_.reset();
  const auto now = Clock::now();
  std::vector<std::uint64_t> due;
  for (const auto& [id, c] : connections_) {
    const auto at = deadline(*c);
    // A connection in the middle of a step is left for the next sweep.
    if (at && *at <= now && !c->stepping) due.push_back(id);
  }
  for (auto id : due) {
    // Looked up again, since driving an earlier connection may have ended this one.
    auto it = connections_.find(id);
    if (it == connections_.end()) continue;
    Connection& c = *it->second;
    // Nothing to answer in these cases, so the connection just closes; a partly received request
    // is answered with 408 and driven so the refusal is sent.
    if (c.lingering || c.sent < c.output.size() || !c.request_started) {
      destroy(id);
    } else {
      refuse(c, 408, kRequestTimeoutReason);
      drive(id);
    }
  }
  arm_timer();
}

void LoopbackRoute::arm_timer() {
  std::optional<Clock::time_point> earliest;
  for (const auto& [id, c] : connections_) {
    const auto at = deadline(*c);
    if (at && (!earliest || *at < *earliest)) earliest = at;
  }
  // A timer already due sooner sweeps and arms again.
  if (!earliest || (timer_at_ && *timer_at_ <= *earliest)) return;
  timer_at_ = earliest;
  // Rounded up so the timer never fires before the deadline; a deadline already past gives a delay
  // of zero.
  const auto delay = std::chrono::ceil<std::chrono::milliseconds>(*earliest - Clock::now());
  main_.schedule(std::max(delay, std::chrono::milliseconds(0)), [weak = std::weak_ptr(self_)] {
    if (auto self = weak.lock()) (*self)->sweep();
  });
}

}  // namespace quilmar::browser::chromium
