#include "browser/chromium/loopback_route.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

namespace quilmar::browser::chromium {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// The loop's side: polls the watched descriptors when the test says so.
class PollingPort final : public MainThreadPort {
 public:
  base::Status watch_readable(int fd, std::function<void()> on_readable) override {
    watched[fd] = std::move(on_readable);
    return {};
  }
  void unwatch(int fd) override { watched.erase(fd); }
  base::Status post(std::function<void()> task) override {
    task();
    return {};
  }
  // Runs ready callbacks until `done` holds (or a second passes).
  void turn_until(const std::function<bool()>& done) {
    for (int i = 0; i < 100 && !done(); ++i) {
      std::vector<pollfd> fds;
      for (const auto& [fd, cb] : watched) fds.push_back({fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 10);
      for (const auto& p : fds) {
        auto it = watched.find(p.fd);
        if (p.revents && it != watched.end()) {
          auto cb = it->second;
          cb();
        }
      }
    }
  }
  std::map<int, std::function<void()>> watched;
};

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

void send_text(int fd, std::string_view text) {
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

std::string read_some(PollingPort& port, int fd, std::size_t at_least) {
  std::string got;
  port.turn_until([&] {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      char buf[65536];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    return got.size() >= at_least;
  });
  return got;
}

TEST(LoopbackRoute, ServesRequestsInPiecesOneAtATimeOnAKeptConnection) {
  PollingPort port;
  std::vector<std::pair<std::uint64_t, RoutedRequest>> seen;
  auto route = LoopbackRoute::open(
      port, [&](std::uint64_t c, RoutedRequest r) { seen.emplace_back(c, std::move(r)); });
  ASSERT_TRUE(route.ok());
  int fd = connect_to((*route)->port());
  // The head and the body arrive apart; a second request waits behind.
  send_text(fd,
            "POST /plugin%3Ax?q=1 HTTP/1.1\r\nHost: ipc.localhost\r\nB-Header:  two \r\n"
            "Content-Length: 5\r\n\r\nab");
  port.turn_until([] { return false; });
  EXPECT_TRUE(seen.empty());
  send_text(fd, std::string("c\0e", 3) + "GET /next HTTP/1.1\r\nHost: shell.localhost:80\r\n\r\n");
  port.turn_until([&] { return !seen.empty(); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].second.method, "POST");
  EXPECT_EQ(seen[0].second.uri, "http://ipc.localhost/plugin%3Ax?q=1");
  EXPECT_THAT(seen[0].second.headers,
              ElementsAre(Pair("Host", "ipc.localhost"), Pair("B-Header", "two"),
                          Pair("Content-Length", "5")));
  EXPECT_EQ(seen[0].second.body, std::string("abc\0e", 5));

  (*route)->answer(seen[0].first, {299, "OK", "X-One: 1\nContent-Length: 99\n", "body"});
  EXPECT_EQ(read_some(port, fd, 52),
            "HTTP/1.1 299 OK\r\nX-One: 1\r\nContent-Length: 4\r\n\r\nbody");
  // Only now the second request is read out.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].second.uri, "http://shell.localhost/next");
  EXPECT_EQ(seen[1].second.body, "");
  ::close(fd);
}

TEST(LoopbackRoute, RefusesStreamedUploadsAndForgetsClosedConnections) {
  PollingPort port;
  int calls = 0;
  auto route = LoopbackRoute::open(port, [&](std::uint64_t, RoutedRequest) { ++calls; });
  ASSERT_TRUE(route.ok());
  int fd = connect_to((*route)->port());
  send_text(fd, "POST / HTTP/1.1\r\nHost: ipc.localhost\r\nTransfer-Encoding: chunked\r\n\r\n");
  EXPECT_THAT(read_some(port, fd, 12), ::testing::StartsWith("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_EQ(calls, 0);
  ::close(fd);
  // An answer for a connection that has gone is dropped quietly.
  (*route)->answer(1, {200, "OK", "", "late"});
}

}  // namespace
}  // namespace quilmar::browser::chromium
