// The DevTools protocol over the pipe pair that Chromium opens with
// --remote-debugging-pipe: JSON messages, each ended by one NUL byte; we
// write commands to the browser's descriptor 3 and read replies and events
// from its descriptor 4. The bytes travel through a PipeTransport of the
// platform (descriptors polled by the loop on Linux, handles read by a
// thread of their own on Windows); the protocol is the same everywhere.
//
// Threads: a connection belongs to the main thread. `pump` never blocks; the
// loop calls it when the transport says bytes have arrived. `wait_for` is
// only for the few synchronous steps of web-view creation: it runs the
// main thread's loop (base::MainThread::wait_until), which reads the pipe
// among everything else it serves, so windows keep painting meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/main_thread.h"

namespace quilmar::browser::chromium {

// What a wait of the browser's gives when the run ended meanwhile (the
// user closed the window, the session ended): the step is given up.
inline constexpr std::string_view kRunEndedText = "the run ended while waiting for the browser";

// Splits a byte stream into NUL-terminated messages.
// Threads: a plain value; whoever owns it.
class MessageFramer {
 public:
  void append(std::string_view bytes) { buffer_.append(bytes); }
  // The next complete message, without its NUL; false when none is whole yet.
  bool next(std::string& message);
  [[nodiscard]] std::size_t pending_bytes() const { return buffer_.size() - consumed_; }

 private:
  std::string buffer_;
  std::size_t consumed_ = 0;
};

// The pipe pair as bytes.
// Threads: main thread, except where the implementation says otherwise.
class PipeTransport {
 public:
  enum class Read { kData, kNothing, kClosed };
  virtual ~PipeTransport() = default;
  // Writes every byte (the browser reads as fast as it can); false once the
  // pipe is broken.
  virtual bool write(std::string_view bytes) = 0;
  // Appends what has arrived to `out`, without waiting.
  virtual Read read(std::string& out) = 0;
  // From now on `on_data` runs on the main thread, from the loop, whenever
  // read() would find something or the pipe has ended; until unwatch().
  virtual base::Status watch(base::MainThread& main_thread, std::function<void()> on_data) = 0;
  virtual void unwatch(base::MainThread& main_thread) = 0;
};

class DevToolsConnection {
 public:
  // The reply's `result` object, or the protocol error as "method: message".
  using ReplyHandler = std::function<void(base::Result<nlohmann::ordered_json>)>;
  // An event: its session (empty for the browser target), method and params.
  using EventHandler = std::function<void(std::string_view session_id, std::string_view method,
                                          const nlohmann::ordered_json& params)>;

  DevToolsConnection(std::unique_ptr<PipeTransport> transport, base::MainThread& main_thread);
  ~DevToolsConnection();
  DevToolsConnection(const DevToolsConnection&) = delete;
  DevToolsConnection& operator=(const DevToolsConnection&) = delete;

  // Sends a command; `on_reply` runs from a later `pump` (or with an error
  // at once when the pipe is closed). Returns the message id.
  std::uint64_t send(std::string_view method, nlohmann::ordered_json params,
                     std::string_view session_id = {}, ReplyHandler on_reply = {});

  void set_event_handler(EventHandler handler) { on_event_ = std::move(handler); }
  // Runs once, from the loop, when the browser has closed its end while the
  // connection was reading.
  void set_end_handler(std::function<void()> handler) { on_end_ = std::move(handler); }

  // From now on the loop reads the pipe whenever the browser has sent
  // something, and dispatches it; until stop_reading().
  base::Status start_reading();
  void stop_reading();

  // Reads what is available and dispatches every complete message. Returns
  // false once the browser has closed its end.
  bool pump();

  // Sends a command and pumps until its reply arrives, the pipe closes or
  // `timeout` passes. Events that arrive meanwhile are dispatched as usual.
  base::Result<nlohmann::ordered_json> call(
      std::string_view method, nlohmann::ordered_json params, std::string_view session_id = {},
      std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Runs the loop (the connection reading among the rest) until `done()`
  // holds, the pipe closes, the connection stops reading, `timeout` passes
  // or the run ends (kRunEndedText).
  base::Status wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  [[nodiscard]] bool closed() const { return closed_; }
  // Whether the browser has sent anything at all: one that has not is
  // still starting.
  [[nodiscard]] bool heard_from() const { return heard_from_; }
  // Whether a wait_for() (or call()) on it is under way, perhaps further up
  // the stack of nested waits: the connection must outlive it.
  [[nodiscard]] bool waited_on() const { return waits_ > 0; }

 private:
  void dispatch(std::string_view text);
  void close_with_error(const std::string& reason);
  void readable();

  std::unique_ptr<PipeTransport> transport_;
  base::MainThread& main_thread_;
  bool reading_ = false;
  bool closed_ = false;
  bool heard_from_ = false;
  int waits_ = 0;
  std::uint64_t next_id_ = 1;
  MessageFramer framer_;
  std::map<std::uint64_t, std::pair<std::string, ReplyHandler>> pending_;
  EventHandler on_event_;
  std::function<void()> on_end_;
};

}  // namespace quilmar::browser::chromium
