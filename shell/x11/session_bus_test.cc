/*
 * Tests address parsing over a table of cases, and probes real Unix sockets served by a Listener
 * in a fresh temporary folder. The silent case relies on a socket that listens but never accepts:
 * the connect succeeds from the backlog and the handshake gets no reply. The answering case
 * accepts on a thread and replies once to the first read.
 */
#include "shell/x11/session_bus.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace quilmar::shell::x11 {
namespace {

TEST(SessionBusTest, TheFirstLocalSocketOfAnAddress) {
  struct Case {
    const char* name;
    const char* address;
    std::optional<BusSocket> socket;
  };
  const Case cases[] = {
      {"a path", "unix:path=/run/user/1000/bus", BusSocket{"/run/user/1000/bus", false}},
      {"with a guid", "unix:path=/tmp/b,guid=0123abcd", BusSocket{"/tmp/b", false}},
      {"abstract", "unix:abstract=/tmp/dbus-XYZ,guid=1", BusSocket{"/tmp/dbus-XYZ", true}},
      {"percent-encoded", "unix:path=/tmp/with%20space", BusSocket{"/tmp/with space", false}},
      {"after another", "tcp:host=x,port=1;unix:path=/b", BusSocket{"/b", false}},
      {"a broken escape", "unix:path=/tmp/%zz", std::nullopt},
      {"no socket", "unix:runtime=yes", std::nullopt},
      {"not local", "tcp:host=localhost,port=4000", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  // The case's name is printed with any failure, so a mismatch names its row.
  for (const Case& c : cases) EXPECT_EQ(bus_socket(c.address), c.socket) << c.name;
}

// A listening socket in a folder of its own that the test serves as it
// likes.
class Listener {
 public:
  Listener() {
    // mkdtemp fills in the XXXXXX in place, so the name must sit in a writable buffer.
    char folder[] = "/tmp/quilmar-bus-XXXXXX";
    folder_ = ::mkdtemp(folder);
    path_ = folder_ / "bus";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
  }
  ~Listener() {
    ::close(fd_);
    std::filesystem::remove_all(folder_);
  }
  [[nodiscard]] std::string address() const { return "unix:path=" + path_.native(); }
  [[nodiscard]] int fd() const { return fd_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
  int fd_ = -1;
};

TEST(SessionBusTest, ABusThatTakesTheConnectionAndSaysNothingIsSilent) {
  Listener silent;  // never accepts: the connection waits in its backlog
  EXPECT_EQ(probe_session_bus(silent.address(), std::chrono::milliseconds(200)),
            BusHealth::kSilent);
}

TEST(SessionBusTest, ABusThatAnswersTheHandshakeAnswers) {
  Listener bus;
  // The thread reads the probe's authentication line before it replies, so the reply comes after
  // the client's send, as a bus's would.
  std::thread server([&] {
    const int peer = ::accept(bus.fd(), nullptr, nullptr);
    char line[128];
    if (::recv(peer, line, sizeof line, 0) > 0) {
      const char ok[] = "OK 1234deadbeef\r\n";
      (void)::send(peer, ok, sizeof ok - 1, MSG_NOSIGNAL);
    }
    ::close(peer);
  });
  // The long timeout keeps a slow thread start from turning the answer into kSilent; the probe
  // returns as soon as the reply is readable.
  EXPECT_EQ(probe_session_bus(bus.address(), std::chrono::milliseconds(5000)), BusHealth::kAnswers);
  server.join();
}

TEST(SessionBusTest, NothingListeningIsAbsent) {
  EXPECT_EQ(probe_session_bus("unix:path=/nonexistent/bus", std::chrono::milliseconds(200)),
            BusHealth::kAbsent);
  // kNoBusAddress names a path under /dev/null, which cannot be a folder, so the connect fails at
  // once.
  EXPECT_EQ(probe_session_bus(kNoBusAddress, std::chrono::milliseconds(200)), BusHealth::kAbsent);
}

}  // namespace
}  // namespace quilmar::shell::x11
