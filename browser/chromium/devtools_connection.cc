/*
 * Speaks the DevTools protocol over a pipe transport, where each message is a JSON object followed
 * by a NUL byte and send numbers requests with rising ids. pump reads everything the transport
 * has, MessageFramer cuts it into messages, and dispatch hands each one either to the reply
 * handler stored under its id or, when it has no id, to the event handler. Once the pipe closes,
 * every pending handler fails and later sends fail at once. call blocks on send through wait_for,
 * running the main thread's loop until the reply arrives, the pipe closes, reading stops or the
 * timeout passes.
 */
#include "browser/chromium/devtools_connection.h"

#include <utility>

namespace quilmar::browser::chromium {

// consumed_ marks where the unread part begins, so messages are taken without erasing each time;
// for example, "a\0bc" gives "a" and leaves consumed_ at 2, and the next call finds no NUL, erases
// "a\0" and keeps "bc" for the bytes still to come.
bool MessageFramer::next(std::string& message) {
  const std::size_t end = buffer_.find('\0', consumed_);
  if (end == std::string::npos) {
    // Keep the buffer from growing without bound by dropping what was read.
    if (consumed_ > 0) {
      buffer_.erase(0, consumed_);
      consumed_ = 0;
    }
    return false;
  }
  message.assign(buffer_, consumed_, end - consumed_);
  consumed_ = end + 1;
  if (consumed_ == buffer_.size()) {
    buffer_.clear();
    consumed_ = 0;
  }
  return true;
}

DevToolsConnection::DevToolsConnection(std::unique_ptr<PipeTransport> transport,
                                       base::MainThread& main_thread)
    : transport_(std::move(transport)), main_thread_(main_thread) {}

DevToolsConnection::~DevToolsConnection() { stop_reading(); }

base::Status DevToolsConnection::start_reading() {
  if (reading_) return {};
  // reading_ is set only once watching has succeeded, so a failed watch can be tried again later.
  if (auto s = transport_->watch(main_thread_, [this] { readable(); }); !s.ok()) return s;
  reading_ = true;
  return {};
}

void DevToolsConnection::stop_reading() {
  if (!reading_) return;
  reading_ = false;
  transport_->unwatch(main_thread_);
}

void DevToolsConnection::readable() {
  // pump returns false only once the pipe is closed; clearing reading_ in stop_reading makes sure
  // the end is handled only once.
  if (pump() || !reading_) return;
  stop_reading();
  // Taken out first: the handler may set another.
  if (auto on_end = std::exchange(on_end_, nullptr)) on_end();
}

std::uint64_t DevToolsConnection::send(std::string_view method, nlohmann::ordered_json params,
                                       std::string_view session_id, ReplyHandler on_reply) {
  // An id is taken even when the write fails, and in that case the handler is called before send
  // returns.
  const std::uint64_t id = next_id_++;
  nlohmann::ordered_json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session_id.empty()) message["sessionId"] = session_id;
  // With replace, invalid UTF-8 in a string is replaced instead of making dump throw.
  std::string text = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text.push_back('\0');
  // Once a write fails, closed_ stays set, so every later send fails without writing.
  if (closed_ || !transport_->write(text)) {
    closed_ = true;
    if (on_reply) on_reply(base::Error(std::string(method) + ": the browser has closed the pipe"));
    return id;
  }
  // The method name is kept with the handler so that an error reply, or the closing of the pipe,
  // can name the method.
  pending_.emplace(id, std::make_pair(std::string(method), std::move(on_reply)));
  return id;
}

bool DevToolsConnection::pump() {
  std::string bytes;
  // Reads until the transport has nothing left, so one wakeup drains everything; all that is read
  // collects in bytes and goes to the framer once the loop ends.
  while (!closed_) {
    const PipeTransport::Read read = transport_->read(bytes);
    if (read == PipeTransport::Read::kNothing) break;
    if (read == PipeTransport::Read::kData) heard_from_ = true;
    // Pending handlers fail here, but messages already read are still dispatched below.
    if (read == PipeTransport::Read::kClosed) close_with_error("the browser has closed the pipe");
  }
  framer_.append(bytes);
  std::string message;
  while (framer_.next(message)) dispatch(message);
  return !closed_;
}

void DevToolsConnection::dispatch(std::string_view text) {
  auto message = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return;  // the browser only sends objects; ignore noise
  // Only a non-negative integer id counts as a reply; a reply to an id that is not pending, or was
  // already failed by a closing, is dropped.
  if (auto id = message.find("id"); id != message.end() && id->is_number_unsigned()) {
    auto it = pending_.find(id->get<std::uint64_t>());
    if (it == pending_.end()) return;
    // The entry is moved out and erased before its handler runs, because the handler may send
    // again and change pending_.
    auto [method, handler] = std::move(it->second);
    pending_.erase(it);
    if (!handler) return;
    if (auto error = message.find("error"); error != message.end()) {
      handler(base::Error(method + ": " + error->value("message", std::string("unknown error"))));
    } else {
      handler(message.value("result", nlohmann::ordered_json::object()));
    }
    return;
  }
  auto method = message.find("method");
  if (method == message.end() || !method->is_string() || !on_event_) return;
  // Events without params get an empty object, kept static so that the reference passed on stays
  // valid.
  static const nlohmann::ordered_json kNoParams = nlohmann::ordered_json::object();
  auto params = message.find("params");
  on_event_(message.value("sessionId", std::string()), method->get_ref<const std::string&>(),
            params != message.end() ? *params : kNoParams);
}

void DevToolsConnection::close_with_error(const std::string& reason) {
  closed_ = true;
  // Moved out first, so the loop goes over a map that no handler can change.
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, entry] : pending) {
    if (entry.second) entry.second(base::Error(entry.first + ": " + reason));
  }
}

base::Result<nlohmann::ordered_json> DevToolsConnection::call(std::string_view method,
                                                              nlohmann::ordered_json params,
                                                              std::string_view session_id,
                                                              std::chrono::milliseconds timeout) {
  std::optional<base::Result<nlohmann::ordered_json>> reply;
  send(method, std::move(params), session_id,
       [&reply](base::Result<nlohmann::ordered_json> r) { reply.emplace(std::move(r)); });
  // A failed write answers inside send, so wait_for then finds the call done at once.
  if (auto waited = wait_for([&] { return reply.has_value(); }, timeout); !waited.ok()) {
    if (reply) return std::move(*reply);
    return waited.error().wrap(std::string(method));
  }
  return std::move(*reply);
}

base::Status DevToolsConnection::wait_for(const std::function<bool()>& done,
                                          std::chrono::milliseconds timeout) {
  ++waits_;
  // Something run meanwhile may let the browser go (its window lost): then
  // nothing it says would be read any more.
  const base::WaitEnd end = main_thread_.wait_until([&] { return done() || closed_ || !reading_; },
                                                    base::MainThread::Clock::now() + timeout);
  --waits_;
  // Checked in this order so that a reply that did arrive takes precedence over a pipe that closed
  // just after it, and a closed pipe over a run that ended.
  if (done()) return {};
  if (closed_) return base::Error("the browser has closed the pipe");
  if (!reading_) return base::Error("the browser was let go while waiting for it");
  if (end == base::WaitEnd::kRunEnded) return base::Error(std::string(kRunEndedText));
  return base::Error("timed out waiting for the browser");
}

}  // namespace quilmar::browser::chromium
