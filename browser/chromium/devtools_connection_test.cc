/*
 * Tests the DevTools connection and its NUL framer over two ordinary POSIX pipes, with the test
 * playing the browser's side by hand. It reads each command the connection wrote, up to its NUL,
 * and writes framed replies and events back. The framer test feeds chunks that split a message.
 * The connection tests check that out-of-order replies reach their handlers, that a closed read
 * end fails pending and later commands, and that stopping reading during a call ends its wait
 * early.
 */
#include "browser/chromium/devtools_connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "browser/chromium/posix/fd_pipe_transport.h"
#include "browser/chromium/test_loop.h"

namespace quilmar::browser::chromium {
namespace {

TEST(MessageFramerTest, SplitsOnNulAcrossChunks) {
  MessageFramer framer;
  std::string message;
  // These 12 bytes hold one whole message, its NUL and the start of a second, so the second must
  // stay buffered until its rest and its NUL arrive.
  framer.append(std::string_view("{\"a\":1}\0{\"b\"", 12));
  ASSERT_TRUE(framer.next(message));
  EXPECT_EQ(message, "{\"a\":1}");
  EXPECT_FALSE(framer.next(message));
  // Two NULs: the first ends "{\"b\":2}", the second ends an empty message right behind it.
  framer.append(std::string_view(":2}\0\0", 5));
  ASSERT_TRUE(framer.next(message));
  EXPECT_EQ(message, "{\"b\":2}");
  ASSERT_TRUE(framer.next(message));  // an empty message is still a message
  EXPECT_EQ(message, "");
  EXPECT_FALSE(framer.next(message));
  // Every appended byte has been handed out, so nothing is left half-read.
  EXPECT_EQ(framer.pending_bytes(), 0u);
}

// A connection over two pipes, with the test playing the browser.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(to_browser_), 0);
    ASSERT_EQ(::pipe(from_browser_), 0);
    // The connection writes to to_browser_[1] and reads from from_browser_[0]; those ends go to
    // its transport, so TearDown closes only the test's two ends.
    connection_ = std::make_unique<DevToolsConnection>(
        make_fd_pipe_transport(to_browser_[1], from_browser_[0]), loop_);
  }
  void TearDown() override {
    // The connection and its transport go first, before the test's pipe ends are closed.
    connection_.reset();
    ::close(to_browser_[0]);
    // -1 marks an end that the test has already closed itself.
    if (from_browser_[1] >= 0) ::close(from_browser_[1]);
  }
  std::string read_command() {
    std::string out;
    char c;
    while (::read(to_browser_[0], &c, 1) == 1 && c != '\0') out.push_back(c);
    return out;
  }
  void browser_sends(std::string_view text) {
    std::string framed(text);
    framed.push_back('\0');
    ASSERT_EQ(::write(from_browser_[1], framed.data(), framed.size()),
              static_cast<ssize_t>(framed.size()));
  }

  int to_browser_[2];
  int from_browser_[2];
  test::TestLoop loop_;
  std::unique_ptr<DevToolsConnection> connection_;
};

TEST_F(ConnectionTest, RepliesAndEventsReachTheirHandlers) {
  std::vector<std::string> seen;
  connection_->set_event_handler(
      [&](std::string_view session, std::string_view method, const nlohmann::ordered_json& params) {
        seen.push_back(std::string(session) + "|" + std::string(method) + "|" + params.dump());
      });
  std::optional<base::Result<nlohmann::ordered_json>> ok, failed;
  const auto id1 = connection_->send("Target.getTargets", nlohmann::ordered_json::object(), {},
                                     [&](auto r) { ok.emplace(std::move(r)); });
  const auto id2 = connection_->send("Page.navigate", {{"url", "x"}}, "S1",
                                     [&](auto r) { failed.emplace(std::move(r)); });
  // Without a session the command carries only id, method and params, with no sessionId key.
  EXPECT_EQ(nlohmann::ordered_json::parse(read_command()),
            (nlohmann::ordered_json{{"id", id1},
                                    {"method", "Target.getTargets"},
                                    {"params", nlohmann::ordered_json::object()}}));
  EXPECT_EQ(nlohmann::ordered_json::parse(read_command())["sessionId"], "S1");

  // Replies may come in any order, with events between them.
  browser_sends(R"({"method":"Page.loadEventFired","params":{"timestamp":1},"sessionId":"S1"})");
  browser_sends(R"({"id":)" + std::to_string(id2) +
                R"(,"error":{"code":-32000,"message":"Cannot navigate to invalid URL"}})");
  browser_sends(R"({"id":)" + std::to_string(id1) + R"(,"result":{"targetInfos":[]}})");
  browser_sends("not json");
  // One pump reads all four messages; "not json" must be dropped without ending the connection,
  // since pump still returns true.
  ASSERT_TRUE(connection_->pump());
  ASSERT_TRUE(ok && ok->ok());
  EXPECT_EQ((*ok)->at("targetInfos"), nlohmann::ordered_json::array());
  ASSERT_TRUE(failed && !failed->ok());
  // The protocol error reaches the handler as "method: message", with the method name taken from
  // the pending command.
  EXPECT_EQ(failed->error().message(), "Page.navigate: Cannot navigate to invalid URL");
  EXPECT_EQ(seen, std::vector<std::string>{"S1|Page.loadEventFired|{\"timestamp\":1}"});
}

TEST_F(ConnectionTest, ClosedPipeFailsPendingCallsAndLaterSends) {
  std::optional<base::Result<nlohmann::ordered_json>> pending;
  connection_->send("Browser.getVersion", nlohmann::ordered_json::object(), {},
                    [&](auto r) { pending.emplace(std::move(r)); });
  ::close(from_browser_[1]);
  from_browser_[1] = -1;
  // Closing the test's write end makes the connection see end-of-file: pump returns false and
  // fails the pending command under its method name.
  EXPECT_FALSE(connection_->pump());
  ASSERT_TRUE(pending && !pending->ok());
  EXPECT_EQ(pending->error().message(), "Browser.getVersion: the browser has closed the pipe");
  // A command issued after the pipe has closed fails as well; only the failure is checked, not its
  // text.
  auto late = connection_->call("Browser.getVersion", nlohmann::ordered_json::object());
  ASSERT_FALSE(late.ok());
}

TEST_F(ConnectionTest, AWaitEndsWhenTheConnectionIsLetGoMeanwhile) {
  // What runs inside a wait (a lost browser window) may let the browser go:
  // nothing it says is read after that, so the wait does not sit out its
  // time.
  ASSERT_TRUE(connection_->start_reading().ok());
  // After 10 ms the loop, running inside call's wait, stops the connection reading, and the call
  // must then fail with the "let go" error.
  loop_.schedule(std::chrono::milliseconds(10), [this] { connection_->stop_reading(); });
  const auto started = std::chrono::steady_clock::now();
  auto reply = connection_->call("Browser.getVersion", nlohmann::ordered_json::object(), {},
                                 std::chrono::seconds(20));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().message(),
            "Browser.getVersion: the browser was let go while waiting for it");
  // Far below the 20 s timeout, so the wait ended on stop_reading and not on time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace quilmar::browser::chromium
