// The DevTools protocol over the pipe pair that Chromium opens with
// --remote-debugging-pipe: JSON messages, each ended by one NUL byte; we
// write commands to the browser's descriptor 3 and read replies and events
// from its descriptor 4. The bytes travel through a PipeTransport of the
// platform (descriptors polled by the loop on Linux, handles read by a
// thread of their own on Windows); the protocol is the same everywhere.
//
// Threads: a connection belongs to the main thread. `pump` never blocks; the
// loop calls it when the transport says bytes have arrived. `wait_for` is
// only for the few synchronous steps of web-view creation and pumps while
// it waits.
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
#include "browser/chromium/main_thread_port.h"

namespace quilmar::browser::chromium {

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
  // Waits until read() would find something or the pipe has ended, at most
  // `timeout`.
  virtual void wait(std::chrono::milliseconds timeout) = 0;
  // From now on `on_data` runs on the main thread, from the loop, whenever
  // read() would find something or the pipe has ended; until unwatch().
  virtual base::Status watch(MainThreadPort& port, std::function<void()> on_data) = 0;
  virtual void unwatch(MainThreadPort& port) = 0;
};

class DevToolsConnection {
 public:
  // The reply's `result` object, or the protocol error as "method: message".
  using ReplyHandler = std::function<void(base::Result<nlohmann::ordered_json>)>;
  // An event: its session (empty for the browser target), method and params.
  using EventHandler = std::function<void(std::string_view session_id, std::string_view method,
                                          const nlohmann::ordered_json& params)>;

  explicit DevToolsConnection(std::unique_ptr<PipeTransport> transport);
  ~DevToolsConnection();
  DevToolsConnection(const DevToolsConnection&) = delete;
  DevToolsConnection& operator=(const DevToolsConnection&) = delete;

  // Sends a command; `on_reply` runs from a later `pump` (or with an error
  // at once when the pipe is closed). Returns the message id.
  std::uint64_t send(std::string_view method, nlohmann::ordered_json params,
                     std::string_view session_id = {}, ReplyHandler on_reply = {});

  void set_event_handler(EventHandler handler) { on_event_ = std::move(handler); }

  // Reads what is available and dispatches every complete message. Returns
  // false once the browser has closed its end.
  bool pump();

  // Sends a command and pumps until its reply arrives, the pipe closes or
  // `timeout` passes. Events that arrive meanwhile are dispatched as usual.
  base::Result<nlohmann::ordered_json> call(
      std::string_view method, nlohmann::ordered_json params, std::string_view session_id = {},
      std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Pumps until `done()` holds, the pipe closes or `timeout` passes.
  base::Status wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // pump() runs from the loop whenever the browser has sent something.
  base::Status watch(MainThreadPort& port, std::function<void()> on_data) {
    return transport_->watch(port, std::move(on_data));
  }
  void unwatch(MainThreadPort& port) { transport_->unwatch(port); }
  [[nodiscard]] bool closed() const { return closed_; }

 private:
  void dispatch(std::string_view text);
  void close_with_error(const std::string& reason);

  std::unique_ptr<PipeTransport> transport_;
  bool closed_ = false;
  std::uint64_t next_id_ = 1;
  MessageFramer framer_;
  std::map<std::uint64_t, std::pair<std::string, ReplyHandler>> pending_;
  EventHandler on_event_;
};

}  // namespace quilmar::browser::chromium
