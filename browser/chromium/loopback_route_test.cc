#include "browser/chromium/loopback_route.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "browser/chromium/test_client_socket.h"
#include "browser/chromium/test_loop.h"

namespace quilmar::browser::chromium {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::Client;

const std::vector<std::string> kHosts = {"ipc.localhost", "shell.localhost"};

Client connect_to(const LoopbackRoute& route) {
  const Client fd = test::connect_client(route.address(), route.port());
  EXPECT_NE(fd, net::kNoSocket);
  return fd;
}

void send_text(Client fd, std::string_view text) {
  ASSERT_EQ(test::send_bytes(fd, text), static_cast<long long>(text.size()));
}

struct Received {
  std::string bytes;
  bool closed = false;
};

// Reads what the route sends to `fd` while turning the loop, until `done`
// holds for it or the route closes the connection.
Received receive(
    test::TestLoop& loop, Client fd,
    const std::function<bool(const Received&)>& done = [](const Received&) { return false; }) {
  Received got;
  loop.turn_until([&] {
    while (!got.closed && test::readable_now(fd)) {
      char buf[65536];
      const long long n = test::receive_bytes(fd, buf, sizeof buf);
      if (n > 0) {
        got.bytes.append(buf, static_cast<std::size_t>(n));
      } else {
        got.closed = true;  // end or reset
      }
    }
    return got.closed || done(got);
  });
  return got;
}

auto has_bytes(std::size_t n) {
  return [n](const Received& r) { return r.bytes.size() >= n; };
}

std::string get(std::string_view target, std::string_view extra = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: ipc.localhost\r\n" +
         std::string(extra) + "\r\n";
}

const ConvertedResponse kOk = {200, "OK", "", "ok"};
const std::string kOkText = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// A route whose requests the test answers when it likes.
struct Fixture {
  explicit Fixture(LoopbackLimits limits = {}) {
    auto opened = LoopbackRoute::open(
        loop, kHosts,
        [this](std::uint64_t c, RoutedRequest r) { seen.emplace_back(c, std::move(r)); }, limits);
    EXPECT_TRUE(opened.ok());
    route = std::move(*opened);
  }
  test::TestLoop loop;
  std::vector<std::pair<std::uint64_t, RoutedRequest>> seen;
  std::unique_ptr<LoopbackRoute> route;
};

TEST(LoopbackRoute, ListensOnARandomLoopbackAddress) {
  Fixture f;
  in_addr address{};
  ASSERT_EQ(inet_pton(AF_INET, f.route->address().c_str(), &address), 1) << f.route->address();
  const std::uint32_t host_order = ntohl(address.s_addr);
  EXPECT_EQ(host_order >> 24, 127u);
  EXPECT_NE(host_order & 0xFF, 0u);
  EXPECT_NE(host_order & 0xFF, 255u);
  EXPECT_NE(f.route->port(), 0);
  Client fd = connect_to(*f.route);
  send_text(fd, get("/"));
  f.loop.turn_until([&] { return !f.seen.empty(); });
  EXPECT_EQ(f.seen.size(), 1u);
  test::close_client(fd);
}

TEST(LoopbackRoute, ServesRequestsInPiecesOneAtATimeOnAKeptConnection) {
  Fixture f;
  Client fd = connect_to(*f.route);
  // The head and the body arrive apart; a second request waits behind.
  send_text(fd,
            "POST /plugin%3Ax?q=1 HTTP/1.1\r\nHost: ipc.localhost\r\nB-Header:  two \r\n"
            "Content-Length: 5\r\n\r\nab");
  f.loop.turn_until([] { return false; }, milliseconds(50));
  EXPECT_TRUE(f.seen.empty());
  send_text(fd, std::string("c\0e", 3) + "GET /next HTTP/1.1\r\nHost: SHELL.localhost:80\r\n\r\n");
  f.loop.turn_until([&] { return !f.seen.empty(); });
  ASSERT_EQ(f.seen.size(), 1u);
  EXPECT_EQ(f.seen[0].second.method, "POST");
  EXPECT_EQ(f.seen[0].second.uri, "http://ipc.localhost/plugin%3Ax?q=1");
  EXPECT_THAT(f.seen[0].second.headers,
              ElementsAre(Pair("Host", "ipc.localhost"), Pair("B-Header", "two"),
                          Pair("Content-Length", "5")));
  EXPECT_EQ(f.seen[0].second.body, std::string("abc\0e", 5));

  f.route->answer(f.seen[0].first, {299, "OK", "X-One: 1\nContent-Length: 99\n", "body"});
  EXPECT_EQ(receive(f.loop, fd, has_bytes(52)).bytes,
            "HTTP/1.1 299 OK\r\nX-One: 1\r\nContent-Length: 4\r\n\r\nbody");
  // Only now the second request is read out.
  f.loop.turn_until([&] { return f.seen.size() == 2; });
  ASSERT_EQ(f.seen.size(), 2u);
  EXPECT_EQ(f.seen[1].second.uri, "http://shell.localhost/next");
  EXPECT_EQ(f.seen[1].second.body, "");
  // A second answer for the same request, and one for a connection that has
  // gone, are dropped quietly.
  f.route->answer(f.seen[1].first, kOk);
  f.route->answer(f.seen[1].first, {500, "No", "", "again"});
  EXPECT_EQ(receive(f.loop, fd, has_bytes(kOkText.size())).bytes, kOkText);
  test::close_client(fd);
  f.route->answer(99, kOk);
}

// Many requests sent at once, each answered from inside the handler: the
// stack must not grow with their number.
TEST(LoopbackRoute, ServesPipelinedRequestsFromALoop) {
  test::TestLoop loop;
  std::unique_ptr<LoopbackRoute> route;
  std::uintptr_t low = UINTPTR_MAX, high = 0;
  int served = 0;
  auto opened = LoopbackRoute::open(loop, kHosts, [&](std::uint64_t c, RoutedRequest) {
    int here = 0;
    const auto at = reinterpret_cast<std::uintptr_t>(&here);
    low = std::min(low, at);
    high = std::max(high, at);
    ++served;
    route->answer(c, kOk);
  });
  ASSERT_TRUE(opened.ok());
  route = std::move(*opened);
  constexpr int kRequests = 1000;
  std::string all;
  for (int i = 0; i < kRequests; ++i) all += get("/" + std::to_string(i));
  Client fd = connect_to(*route);
  send_text(fd, all);
  const Received got = receive(loop, fd, has_bytes(kRequests * kOkText.size()));
  EXPECT_EQ(served, kRequests);
  EXPECT_EQ(got.bytes.size(), kRequests * kOkText.size());
  EXPECT_FALSE(got.closed);
  EXPECT_LT(high - low, 16u * 1024u) << "the stack grew with the requests";
  test::close_client(fd);
}

TEST(LoopbackRoute, RefusesWhatItCannotServeAndCloses) {
  LoopbackLimits limits;
  limits.linger = milliseconds(100);
  Fixture f(limits);
  struct Case {
    std::string_view name;
    std::string input;
    std::string_view status_line;
  };
  const std::vector<Case> cases = {
      // Refused at the first wrong byte, not held until a head limit.
      {"TLS client hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
       "HTTP/1.1 400 Bad Request\r\n"},
      {"bare line feeds", "GET / HTTP/1.1\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"chunked upload", get("/", "Transfer-Encoding: chunked\r\n"),
       "HTTP/1.1 400 Bad Request\r\n"},
      {"conflicting lengths", get("/", "Content-Length: 1\r\nContent-Length: 2\r\n") + "ab",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"another host", "GET / HTTP/1.1\r\nHost: ipc.localhost.evil\r\n\r\n",
       "HTTP/1.1 421 Misdirected Request\r\n"},
      {"a body over the limit, announced", get("/", "Content-Length: 16777217\r\n"),
       "HTTP/1.1 413 Content Too Large\r\n"},
      {"2 GiB announced", get("/", "Content-Length: 2147483648\r\n"),
       "HTTP/1.1 413 Content Too Large\r\n"},
      // Refused as it fills, not after the socket has been drained.
      {"endless head", "GET /" + std::string(1024 * 1024, 'a'),
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client fd = connect_to(*f.route);
    test::make_nonblocking(fd);
    (void)test::send_bytes(fd, c.input);
    const Received got = receive(f.loop, fd);
    EXPECT_THAT(got.bytes, StartsWith(c.status_line));
    EXPECT_THAT(got.bytes, HasSubstr("Connection: close\r\n"));
    EXPECT_TRUE(got.closed);
    test::close_client(fd);
  }
  EXPECT_TRUE(f.seen.empty());
  f.loop.turn_until([&] { return f.route->connection_count() == 0; });
  EXPECT_EQ(f.route->connection_count(), 0u);
}

TEST(LoopbackRoute, SpeaksHttpOneOneAsTheClientAsks) {
  Fixture f;
  // Expect: 100-continue gets the interim answer before the body is sent.
  Client fd = connect_to(*f.route);
  send_text(fd,
            "POST /up HTTP/1.1\r\nHost: ipc.localhost\r\nContent-Length: 3\r\n"
            "Expect: 100-continue\r\n\r\n");
  EXPECT_EQ(receive(f.loop, fd, has_bytes(kContinueLine.size())).bytes, kContinueLine);
  send_text(fd, "abc");
  f.loop.turn_until([&] { return !f.seen.empty(); });
  ASSERT_EQ(f.seen.size(), 1u);
  EXPECT_EQ(f.seen[0].second.body, "abc");
  f.route->answer(f.seen[0].first, kOk);
  EXPECT_EQ(receive(f.loop, fd, has_bytes(kOkText.size())).bytes, kOkText);
  test::close_client(fd);

  // Connection: close is answered, then the connection ends.
  f.seen.clear();
  fd = connect_to(*f.route);
  send_text(fd, get("/", "Connection: close\r\n"));
  f.loop.turn_until([&] { return !f.seen.empty(); });
  ASSERT_EQ(f.seen.size(), 1u);
  f.route->answer(f.seen[0].first, kOk);
  Received got = receive(f.loop, fd);
  EXPECT_EQ(got.bytes, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  EXPECT_TRUE(got.closed);
  test::close_client(fd);

  // A client that shuts its sending side after two requests still gets both
  // answers, then the end.
  f.seen.clear();
  fd = connect_to(*f.route);
  send_text(fd, get("/1") + get("/2"));
  test::end_sending(fd);
  f.loop.turn_until([&] { return !f.seen.empty(); });
  ASSERT_EQ(f.seen.size(), 1u);
  f.route->answer(f.seen[0].first, kOk);
  f.loop.turn_until([&] { return f.seen.size() == 2; });
  ASSERT_EQ(f.seen.size(), 2u);
  EXPECT_EQ(f.seen[1].second.uri, "http://ipc.localhost/2");
  f.route->answer(f.seen[1].first, kOk);
  got = receive(f.loop, fd);
  EXPECT_EQ(got.bytes, kOkText + kOkText);
  EXPECT_TRUE(got.closed);
  test::close_client(fd);

  // HEAD gets the length, not the body.
  f.seen.clear();
  fd = connect_to(*f.route);
  send_text(fd, "HEAD / HTTP/1.1\r\nHost: ipc.localhost\r\n\r\n" + get("/after"));
  f.loop.turn_until([&] { return !f.seen.empty(); });
  ASSERT_EQ(f.seen.size(), 1u);
  f.route->answer(f.seen[0].first, kOk);
  f.loop.turn_until([&] { return f.seen.size() == 2; });
  ASSERT_EQ(f.seen.size(), 2u);
  f.route->answer(f.seen[1].first, kOk);
  EXPECT_EQ(receive(f.loop, fd, has_bytes(38 + kOkText.size())).bytes,
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n" + kOkText);
  test::close_client(fd);
}

// A peer that sends behind a request waiting for its answer is read only up
// to the next head; the rest stays in its socket.
TEST(LoopbackRoute, StopsReadingBehindARequestThatWaits) {
  Fixture f;
  Client fd = connect_to(*f.route);
  send_text(fd, get("/first") +
                    "POST /second HTTP/1.1\r\nHost: ipc.localhost\r\n"
                    "Content-Length: 16000000\r\n\r\n");
  f.loop.turn_until([&] { return !f.seen.empty(); });
  ASSERT_EQ(f.seen.size(), 1u);
  test::make_nonblocking(fd);
  const std::string chunk(1024 * 1024, 'b');
  std::size_t sent = 0;
  for (int stalled = 0; stalled < 20 && sent < 16000000;) {
    const long long n = test::send_bytes(
        fd, std::string_view(chunk).substr(0, std::min(chunk.size(), 16000000 - sent)));
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      stalled = 0;
    } else {
      ++stalled;
    }
    f.loop.turn(milliseconds(1));
  }
  // Socket buffers take a few megabytes; the route itself took none of it.
  EXPECT_LT(sent, 12000000u);
  // Once answered, the second request is read whole.
  f.route->answer(f.seen[0].first, kOk);
  for (int i = 0; i < 2000 && f.seen.size() < 2; ++i) {
    if (sent < 16000000) {
      const long long n = test::send_bytes(
          fd, std::string_view(chunk).substr(0, std::min(chunk.size(), 16000000 - sent)));
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    f.loop.turn(milliseconds(1));
  }
  ASSERT_EQ(f.seen.size(), 2u);
  EXPECT_EQ(f.seen[1].second.body.size(), 16000000u);
  test::close_client(fd);
}

TEST(LoopbackRoute, LargeBodiesShareOneBudgetAndSmallOnesNeverWaitForIt) {
  LoopbackLimits limits;
  limits.max_body_bytes = 800 * 1024;
  limits.shared_body_bytes = 1024 * 1024;
  Fixture f(limits);
  const std::string big = std::string(800 * 1024, 'x');
  const std::string head =
      "POST / HTTP/1.1\r\nHost: ipc.localhost\r\nContent-Length: " + std::to_string(big.size()) +
      "\r\n\r\n";
  Client a = connect_to(*f.route);
  Client b = connect_to(*f.route);
  Client c = connect_to(*f.route);
  test::make_nonblocking(b);
  // A holds the budget with half its body; B's whole body must wait.
  send_text(a, head + big.substr(0, big.size() / 2));
  f.loop.turn_until([] { return false; }, milliseconds(50));
  std::size_t b_sent = 0;
  const std::string b_all = head + big;
  for (int i = 0; i < 50; ++i) {
    const long long n = test::send_bytes(b, std::string_view(b_all).substr(b_sent));
    if (n > 0) b_sent += static_cast<std::size_t>(n);
    f.loop.turn(milliseconds(1));
  }
  EXPECT_EQ(b_sent, b_all.size());
  send_text(c, "POST / HTTP/1.1\r\nHost: ipc.localhost\r\nContent-Length: 3\r\n\r\nsml");
  f.loop.turn_until([&] { return !f.seen.empty(); });
  ASSERT_EQ(f.seen.size(), 1u);
  EXPECT_EQ(f.seen[0].second.body, "sml");
  // A completes; its budget goes to B.
  send_text(a, big.substr(big.size() / 2));
  f.loop.turn_until([&] { return f.seen.size() == 3; });
  ASSERT_EQ(f.seen.size(), 3u);
  EXPECT_EQ(f.seen[1].second.body.size(), big.size());
  EXPECT_EQ(f.seen[2].second.body.size(), big.size());
  for (Client fd : {a, b, c}) test::close_client(fd);
}

// An answer larger than the socket takes waits in the connection: the loop
// goes on serving others while the first peer reads nothing.
TEST(LoopbackRoute, WritesNeverWaitForASlowReader) {
  Fixture f;
  Client slow = connect_to(*f.route);
  send_text(slow, get("/big"));
  f.loop.turn_until([&] { return !f.seen.empty(); });
  ASSERT_EQ(f.seen.size(), 1u);
  std::string body(32 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
  f.route->answer(f.seen[0].first, {200, "OK", "", body});

  Client other = connect_to(*f.route);
  send_text(other, get("/small"));
  f.loop.turn_until([&] { return f.seen.size() == 2; });
  ASSERT_EQ(f.seen.size(), 2u);
  f.route->answer(f.seen[1].first, kOk);
  EXPECT_EQ(receive(f.loop, other, has_bytes(kOkText.size())).bytes, kOkText);

  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 33554432\r\n\r\n";
  const Received got = receive(f.loop, slow, has_bytes(head.size() + body.size()));
  ASSERT_EQ(got.bytes.size(), head.size() + body.size());
  EXPECT_EQ(got.bytes.substr(0, head.size()), head);
  EXPECT_TRUE(got.bytes.compare(head.size(), body.size(), body) == 0);
  test::close_client(slow);
  test::close_client(other);
}

TEST(LoopbackRoute, ClosesTheConnectionOfARequestDroppedUnanswered) {
  Fixture f;
  Client fd = connect_to(*f.route);
  send_text(fd, get("/wrong-key"));
  f.loop.turn_until([&] { return !f.seen.empty(); });
  ASSERT_EQ(f.seen.size(), 1u);
  EXPECT_EQ(f.route->connection_count(), 1u);
  f.route->close(f.seen[0].first);
  const Received got = receive(f.loop, fd);
  EXPECT_TRUE(got.closed);
  EXPECT_EQ(got.bytes, "");
  EXPECT_EQ(f.route->connection_count(), 0u);
  // Late answers and closes find nothing.
  f.route->answer(f.seen[0].first, kOk);
  f.route->close(f.seen[0].first);
  test::close_client(fd);

  // Closed from inside the handler, too.
  test::TestLoop loop;
  std::unique_ptr<LoopbackRoute> route;
  auto opened =
      LoopbackRoute::open(loop, kHosts, [&](std::uint64_t c, RoutedRequest) { route->close(c); });
  ASSERT_TRUE(opened.ok());
  route = std::move(*opened);
  fd = connect_to(*route);
  send_text(fd, get("/") + get("/"));
  EXPECT_TRUE(receive(loop, fd).closed);
  EXPECT_EQ(route->connection_count(), 0u);
  test::close_client(fd);
}

TEST(LoopbackRoute, CapsConnections) {
  LoopbackLimits limits;
  limits.max_connections = 4;
  Fixture f(limits);
  std::vector<Client> fds;
  for (int i = 0; i < 6; ++i) fds.push_back(connect_to(*f.route));
  f.loop.turn_until([] { return false; }, milliseconds(50));
  EXPECT_EQ(f.route->connection_count(), 4u);
  // The first four are served; the others were closed at once.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    (void)test::send_bytes(fds[i], get("/"));
    if (i >= 4) {
      EXPECT_TRUE(receive(f.loop, fds[i]).closed);
    }
  }
  f.loop.turn_until([&] { return f.seen.size() == 4; });
  EXPECT_EQ(f.seen.size(), 4u);
  for (Client fd : fds) test::close_client(fd);
}

TEST(LoopbackRoute, EndsIdleConnectionsAndRequestsThatTrickle) {
  LoopbackLimits limits;
  limits.idle_timeout = milliseconds(150);
  limits.first_byte_timeout = milliseconds(150);
  limits.request_deadline = milliseconds(150);
  limits.linger = milliseconds(50);
  Fixture f(limits);
  Client idle = connect_to(*f.route);
  Client trickle = connect_to(*f.route);
  Client waiting = connect_to(*f.route);
  send_text(waiting, get("/answered-late"));
  send_text(trickle, "POST / HTTP/1.1\r\nHost: ipc.localhost\r\nContent-Length: 10\r\n\r\n");
  for (int i = 0; i < 5; ++i) {
    send_text(trickle, "x");
    f.loop.turn_until([] { return false; }, milliseconds(20));
  }
  const Received trickled = receive(f.loop, trickle);
  EXPECT_THAT(trickled.bytes, StartsWith("HTTP/1.1 408 Request Timeout\r\n"));
  EXPECT_TRUE(trickled.closed);
  const Received idled = receive(f.loop, idle);
  EXPECT_EQ(idled.bytes, "");
  EXPECT_TRUE(idled.closed);
  // A request the handler has not answered yet is not the peer's delay; a
  // refused peer that keeps its end open is closed after the linger.
  ASSERT_EQ(f.seen.size(), 1u);
  f.loop.turn_until([&] { return f.route->connection_count() == 1; });
  EXPECT_EQ(f.route->connection_count(), 1u);
  f.route->answer(f.seen[0].first, kOk);
  EXPECT_EQ(receive(f.loop, waiting, has_bytes(kOkText.size())).bytes, kOkText);
  for (Client fd : {idle, trickle, waiting}) test::close_client(fd);
}

TEST(LoopbackRoute, ASilentConnectionLosesItsPlaceSoonerThanAQuietOne) {
  LoopbackLimits limits;
  limits.first_byte_timeout = milliseconds(200);
  limits.idle_timeout = milliseconds(5000);
  Fixture f(limits);
  Client silent = connect_to(*f.route);
  Client spoke = connect_to(*f.route);
  send_text(spoke, get("/a"));
  f.loop.turn_until([&] { return f.seen.size() == 1; });
  ASSERT_EQ(f.seen.size(), 1u);
  f.route->answer(f.seen[0].first, kOk);
  EXPECT_EQ(receive(f.loop, spoke, has_bytes(kOkText.size())).bytes, kOkText);
  // Nothing sent since it was accepted: closed at the first-byte limit,
  // while the kept connection that was used stays until its idle time.
  const Received gone = receive(f.loop, silent);
  EXPECT_TRUE(gone.closed);
  EXPECT_EQ(gone.bytes, "");
  EXPECT_EQ(f.route->connection_count(), 1u);
  for (Client fd : {silent, spoke}) test::close_client(fd);
}

#ifndef _WIN32
// Another local user can read the route's address from the browser's
// command line: its connections are closed unserved.
TEST(LoopbackRoute, ClosesConnectionsOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Fixture f;
  const std::string request = get("/from-a-stranger");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const Client fd = test::connect_client(f.route->address(), f.route->port());
    if (fd == net::kNoSocket) ::_exit(3);
    (void)test::send_bytes(fd, request);
    char answer[64];
    // Closed, with nothing said.
    ::_exit(test::receive_bytes(fd, answer, sizeof answer) <= 0 ? 0 : 4);
  }
  int status = -1;
  f.loop.turn_until([&] { return ::waitpid(child, &status, WNOHANG) == child; });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(f.seen.empty());
  // Our own are served as before.
  Client fd = connect_to(*f.route);
  send_text(fd, get("/ours"));
  f.loop.turn_until([&] { return f.seen.size() == 1; });
  EXPECT_EQ(f.seen.size(), 1u);
  test::close_client(fd);
}
#endif

#ifndef _WIN32
// Windows sockets are handles, not descriptors of a table that runs out.
// Out of descriptors, waiting connections are taken off the queue and
// closed, so that the listener does not stay ready and spin the loop.
TEST(LoopbackRoute, ShedsConnectionsWhenDescriptorsRunOut) {
  Fixture f;
  const Client client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);

  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, f.route->address().c_str(), &a.sin_addr);
  a.sin_port = htons(f.route->port());
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const Received got = receive(f.loop, client);
  int ready_after = 0;
  for (int i = 0; i < 5; ++i) ready_after += f.loop.turn(milliseconds(1));

  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(got.closed);
  EXPECT_EQ(ready_after, 0) << "the listener stayed ready";
  test::close_client(client);

  // With descriptors back, connections are served again.
  Client fd = connect_to(*f.route);
  send_text(fd, get("/"));
  f.loop.turn_until([&] { return !f.seen.empty(); });
  EXPECT_EQ(f.seen.size(), 1u);
  test::close_client(fd);
}
#endif

}  // namespace
}  // namespace quilmar::browser::chromium
