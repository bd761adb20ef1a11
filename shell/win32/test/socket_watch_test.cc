// The message pump's socket watch: readiness is reported for as long as it
// lasts (as the POSIX poll loop reports it), only for what is watched, and
// never for a watch a callback has just ended.
#include "shell/win32/socket_watch.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <functional>
#include <utility>

namespace quilmar::shell::win32 {
namespace {

using base::has;
using base::Interest;
using namespace std::chrono_literals;

// Runs the thread's messages until `done` holds or `limit` passes.
void pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    // One message at a time: a socket left ready keeps the queue full.
    MSG message;
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageW(&message);
    } else {
      Sleep(1);
    }
  }
}
void pump_for(std::chrono::milliseconds limit) {
  pump([] { return false; }, limit);
}

// Two connected sockets over loopback: ours (watched) and the peer's.
struct Pair {
  Pair() {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof where;
    bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length);
    peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ours = accept(listener, nullptr, nullptr);
    EXPECT_NE(ours, INVALID_SOCKET);
    closesocket(listener);
  }
  ~Pair() {
    closesocket(ours);
    closesocket(peer);
  }
  SOCKET ours = INVALID_SOCKET;
  SOCKET peer = INVALID_SOCKET;
};

TEST(SocketWatch, ReportsReadinessForAsLongAsItLasts) {
  auto made = SocketWatch::create();
  ASSERT_TRUE(made.ok());
  SocketWatch& watch = **made;
  Pair pair;
  int reports = 0;
  auto count = [&](Interest ready) {
    EXPECT_TRUE(has(ready, Interest::kReadable));
    ++reports;
  };
  ASSERT_TRUE(watch.watch(pair.ours, Interest::kReadable, count).ok());
  pump_for(100ms);
  EXPECT_EQ(reports, 0) << "nothing to read yet";

  // A byte left unread is reported again and again, not once.
  ASSERT_EQ(send(pair.peer, "x", 1, 0), 1);
  pump([&] { return reports >= 3; }, 5s);
  EXPECT_GE(reports, 3);

  // Watched for nothing, it is not reported, though the byte is still there.
  ASSERT_TRUE(watch.watch(pair.ours, Interest::kNone, count).ok());
  reports = 0;
  pump_for(100ms);
  EXPECT_EQ(reports, 0);

  // Watched again, the byte that waited is reported without new input;
  // read, nothing more is.
  std::string got;
  ASSERT_TRUE(watch
                  .watch(pair.ours, Interest::kReadable,
                         [&](Interest) {
                           char buffer[16];
                           const int n = recv(pair.ours, buffer, sizeof buffer, 0);
                           if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
                           ++reports;
                         })
                  .ok());
  pump([&] { return !got.empty(); }, 5s);
  EXPECT_EQ(got, "x");
  pump_for(100ms);
  const int after_read = reports;
  pump_for(100ms);
  EXPECT_EQ(reports, after_read) << "reported with nothing to read";

  // Writable when watched for it; the peer's end counts as readable.
  Interest writable = Interest::kNone;
  ASSERT_TRUE(watch.watch(pair.ours, Interest::kWritable, [&](Interest r) { writable = r; }).ok());
  pump([&] { return writable != Interest::kNone; }, 5s);
  EXPECT_EQ(writable, Interest::kWritable);
  bool ended = false;
  ASSERT_TRUE(watch
                  .watch(pair.ours, Interest::kReadable,
                         [&](Interest) {
                           char buffer[16];
                           ended = recv(pair.ours, buffer, sizeof buffer, 0) == 0;
                         })
                  .ok());
  shutdown(pair.peer, SD_SEND);
  pump([&] { return ended; }, 5s);
  EXPECT_TRUE(ended);
  watch.unwatch(pair.ours);
}

TEST(SocketWatch, AWatchEndedByAnotherCallbackIsNotReported) {
  auto made = SocketWatch::create();
  ASSERT_TRUE(made.ok());
  SocketWatch& watch = **made;
  Pair a;
  Pair b;
  int a_reports = 0;
  int b_reports = 0;
  // Whichever is reported first ends the other's watch.
  ASSERT_TRUE(watch
                  .watch(a.ours, Interest::kReadable,
                         [&](Interest) {
                           ++a_reports;
                           watch.unwatch(b.ours);
                         })
                  .ok());
  ASSERT_TRUE(watch
                  .watch(b.ours, Interest::kReadable,
                         [&](Interest) {
                           ++b_reports;
                           watch.unwatch(a.ours);
                         })
                  .ok());
  ASSERT_EQ(send(a.peer, "x", 1, 0), 1);
  ASSERT_EQ(send(b.peer, "y", 1, 0), 1);
  pump_for(200ms);
  EXPECT_EQ((a_reports > 0) + (b_reports > 0), 1) << "a: " << a_reports << " b: " << b_reports;
  watch.unwatch(a.ours);
  watch.unwatch(b.ours);
}

}  // namespace
}  // namespace quilmar::shell::win32
