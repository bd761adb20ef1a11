// Reads HTTP/1.1 requests out of a byte stream for the loopback route,
// strictly and within limits, without touching a socket: bytes come in any
// split, and each byte is looked at once. The reader says how many bytes it
// takes next (room()), so a caller never holds more than the limits allow.
//
// Served: origin-form targets, a Host that is one of the configured names
// (case-insensitive, optionally with ":80"), bodies framed by one
// Content-Length. Refused with a status: bare line feeds, control bytes,
// malformed request lines and header lines (refused as soon as the byte
// that breaks them arrives), Transfer-Encoding, duplicate Content-Length or
// Host, unknown expectations, too-large heads and bodies.
//
// Threads: one thread at a time (the loopback route's main thread).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quilmar::browser::chromium {

// Status lines the reader's refusals are answered with.
inline constexpr std::string_view kBadRequestReason = "Bad Request";
inline constexpr std::string_view kRequestTimeoutReason = "Request Timeout";
inline constexpr std::string_view kContentTooLargeReason = "Content Too Large";
inline constexpr std::string_view kExpectationFailedReason = "Expectation Failed";
inline constexpr std::string_view kMisdirectedRequestReason = "Misdirected Request";
inline constexpr std::string_view kHeadTooLargeReason = "Request Header Fields Too Large";
inline constexpr std::string_view kContinueLine = "HTTP/1.1 100 Continue\r\n\r\n";

struct HttpRequest {
  std::string method;
  std::string target;  // origin-form, as sent
  std::string host;    // the configured name that the Host header matched
  std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed
  std::string body;
  bool keep_alive = true;  // false after "Connection: close" (or HTTP/1.0 without keep-alive)
};

struct HttpReaderConfig {
  std::vector<std::string> hosts;  // lower case
  std::size_t max_head_bytes = 64 * 1024;
  std::size_t max_header_count = 100;  // a header costs far more held than sent
  std::size_t max_body_bytes = 16 * 1024 * 1024;
};

struct HttpRefusal {
  int status = 0;
  std::string_view reason;
};

class HttpRequestReader {
 public:
  enum class State {
    kHead,     // reading a head (possibly none of it yet)
    kBody,     // head read; body_length() bytes announced, some still to come
    kRequest,  // a whole request waits for take()
    kFailed,   // refused: refusal() says how; nothing more is read
  };

  // `config` must outlive the reader.
  explicit HttpRequestReader(const HttpReaderConfig& config) : config_(config) {}

  // How many bytes feed() takes now: the rest of the head limit, or the rest
  // of the announced body; none while a request waits or after a refusal.
  [[nodiscard]] std::size_t room() const;
  // Takes at most room() bytes from the front of `bytes`; returns how many.
  std::size_t feed(std::string_view bytes);

  [[nodiscard]] State state() const { return state_; }
  // No byte of the next request is held.
  [[nodiscard]] bool idle() const { return state_ == State::kHead && head_.empty(); }
  [[nodiscard]] std::size_t buffered() const { return head_.size() + body_.size(); }
  // The announced body length, from the head on (kBody, kRequest).
  [[nodiscard]] std::size_t body_length() const { return body_length_; }
  // True once per request that asked for "100-continue" and whose body has
  // not all come yet.
  bool take_continue();
  // The whole request (state kRequest); the reader goes on with the bytes
  // it already holds for the next one.
  HttpRequest take();
  [[nodiscard]] const HttpRefusal& refusal() const { return refusal_; }

 private:
  void scan();
  void fail(int status, std::string_view reason);
  void finish_head(std::size_t head_end);
  void parse_head(std::string_view head);

  const HttpReaderConfig& config_;
  State state_ = State::kHead;
  std::string head_;  // head bytes (and what followed them, up to the head limit)
  std::string body_;
  std::size_t body_length_ = 0;
  HttpRequest request_;
  HttpRefusal refusal_;
  bool continue_due_ = false;

  // Where scanning of head_ stands, so that no byte is looked at twice.
  std::size_t scanned_ = 0;
  std::size_t line_start_ = 0;
  std::size_t lines_ = 0;  // completed lines of this head
  int request_field_ = 0;  // 0 method, 1 target, 2 version
  std::size_t field_length_ = 0;
  bool after_cr_ = false;
};

}  // namespace quilmar::browser::chromium
