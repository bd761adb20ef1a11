/*
 * Parses HTTP/1.x requests from bytes fed in pieces, holding no more than the configured head and
 * body limits. feed() takes only as many bytes as room() allows and returns that count. scan()
 * checks head bytes one at a time and hands a complete head to finish_head() and parse_head(),
 * which apply the header, host and length rules. Once the state is kRequest, take() hands the
 * request out and resets for the next one, rescanning any bytes that followed. A refusal sets
 * kFailed with a status and reason, after which no bytes are taken; take_continue() reports once
 * whether a 100 Continue is owed.
 */
#include "browser/chromium/http_request_reader.h"

#include <algorithm>
#include <charconv>

#include "base/ascii.h"
#include "base/http.h"

namespace quilmar::browser::chromium {

namespace {

constexpr std::string_view kVersionPrefix = "HTTP/1.";
constexpr std::size_t kVersionLength = 8;  // "HTTP/1.x"
// More digits than this cannot be a length the limits allow.
constexpr std::size_t kMaxLengthDigits = 19;

using base::equals_ignoring_ascii_case;
using base::is_token_char;

// Strips only spaces and tabs, the optional white space around header values; any other byte
// stays.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether a comma-separated header value lists `token`.
bool lists_token(std::string_view value, std::string_view token) {
  // Each comma-separated element is trimmed and compared without case, so "Keep-Alive, Upgrade"
  // lists "keep-alive"; an empty value lists nothing.
  while (!value.empty()) {
    const auto comma = value.find(',');
    if (equals_ignoring_ascii_case(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::size_t HttpRequestReader::room() const {
  switch (state_) {
    case State::kHead:
      // The min keeps the subtraction from wrapping once the head holds the whole limit; room is
      // then 0.
      return config_.max_head_bytes - std::min(head_.size(), config_.max_head_bytes);
    case State::kBody:
      // The body's room is what Content-Length still allows, so a pipelined next request is never
      // read as body; kRequest and kFailed take nothing.
      return body_length_ - body_.size();
    case State::kRequest:
    case State::kFailed:
      break;
  }
  return 0;
}

std::size_t HttpRequestReader::feed(std::string_view bytes) {
  // Only what fits is taken and counted; the caller keeps the rest and offers it again, for
  // example after take() has made room.
  const std::size_t n = std::min(bytes.size(), room());
  if (n == 0) return 0;
  if (state_ == State::kHead) {
    head_.append(bytes.data(), n);
    scan();
  } else {
    body_.append(bytes.data(), n);
    if (body_.size() == body_length_) state_ = State::kRequest;
  }
  return n;
}

bool HttpRequestReader::take_continue() {
  const bool due = continue_due_;
  continue_due_ = false;
  return due;
}

HttpRequest HttpRequestReader::take() {
  // Moves the finished request and its body out and resets the per-request state; head_ still
  // holds any bytes that followed the body.
  HttpRequest request = std::move(request_);
  request.body = std::move(body_);
  request_ = {};
  body_ = {};
  body_length_ = 0;
  continue_due_ = false;
  state_ = State::kHead;
  // The next request's first bytes may have come with this one.
  scan();
  return request;
}

void HttpRequestReader::fail(int status, std::string_view reason) {
  // With kFailed, room() is 0, so feed() takes nothing more; buffered bytes are dropped and only
  // the status and reason remain.
  state_ = State::kFailed;
  refusal_ = {status, reason};
  continue_due_ = false;
  head_ = {};
  body_ = {};
}

// Checks the head's new bytes as they come, so that garbage is refused at
// its first wrong byte rather than once a head limit is reached.
void HttpRequestReader::scan() {
  for (std::size_t i = scanned_; i < head_.size(); ++i) {
    const char c = head_[i];
    const auto u = static_cast<unsigned char>(c);
    if (after_cr_) {
      if (c != '\n') return fail(400, kBadRequestReason);
      after_cr_ = false;
      // The length excludes the CR, since i is the LF and i - 1 the CR.
      const std::size_t line_length = i - 1 - line_start_;
      if (lines_ == 0) {
        // The request line must have had both spaces and a version of exactly eight bytes;
        // "HTTP/1." alone passes every per-byte check but fails here.
        if (request_field_ != 2 || field_length_ != kVersionLength)
          return fail(400, kBadRequestReason);
      } else if (line_length == 0) {
        return finish_head(i + 1);
      } else if (lines_ > config_.max_header_count) {
        return fail(431, kHeadTooLargeReason);
      }
      ++lines_;
      line_start_ = i + 1;
      continue;
    }
    if (c == '\r') {
      after_cr_ = true;
      continue;
    }
    if (c == '\n') return fail(400, kBadRequestReason);  // a bare line feed
    if (lines_ > 0) {
      // A header line: no control bytes, and no leading white space (line
      // folding is gone from HTTP/1.1).
      if ((u < 0x20 && c != '\t') || u == 0x7F) return fail(400, kBadRequestReason);
      if (i == line_start_ && (c == ' ' || c == '\t')) return fail(400, kBadRequestReason);
      continue;
    }
    // The request line: token, space, origin-form target, space, version.
    if (request_field_ < 2 && c == ' ') {
      // A leading space, or two spaces in a row, leaves an empty field.
      if (field_length_ == 0) return fail(400, kBadRequestReason);
      ++request_field_;
      field_length_ = 0;
      continue;
    }
    // Field 0 takes token bytes; field 1 takes visible ASCII and must start with '/'; field 2 must
    // read "HTTP/1." then '0' or '1', and any ninth byte, a space included, fails.
    const bool fits = request_field_ == 0 ? is_token_char(c)
                      : request_field_ == 1
                          ? u > 0x20 && u < 0x7F && (field_length_ > 0 || c == '/')
                      : field_length_ < kVersionPrefix.size()
                          ? c == kVersionPrefix[field_length_]
                          : field_length_ == kVersionPrefix.size() && (c == '0' || c == '1');
    if (!fits) return fail(400, kBadRequestReason);
    ++field_length_;
  }
  // The next call resumes here; a head that fills max_head_bytes without its empty line is refused
  // with 431.
  scanned_ = head_.size();
  if (state_ == State::kHead && head_.size() >= config_.max_head_bytes)
    fail(431, kHeadTooLargeReason);
}

void HttpRequestReader::finish_head(std::size_t head_end) {
  // Without the empty line that ends it; every line ends in CR LF.
  parse_head(std::string_view(head_.data(), head_end - 2));
  // Reset so that leftover bytes, now at index 0 of head_, are scanned as a fresh request line.
  scanned_ = line_start_ = lines_ = field_length_ = 0;
  request_field_ = 0;
  after_cr_ = false;
  if (state_ == State::kFailed) return;
  // Bytes after the head are body up to body_length_; anything beyond stays in head_ for take() to
  // scan.
  const std::size_t body_here = std::min(body_length_, head_.size() - head_end);
  body_.reserve(body_length_);
  body_.assign(head_, head_end, body_here);
  head_.erase(0, head_end + body_here);
  if (body_.size() == body_length_) {
    state_ = State::kRequest;
    continue_due_ = false;  // the body came without it
  } else {
    state_ = State::kBody;
  }
}

void HttpRequestReader::parse_head(std::string_view head) {
  // Every line of the head ends in CR LF, so each call finds one.
  auto next_line = [&head] {
    const auto end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    head.remove_prefix(end + 2);
    return line;
  };
  const std::string_view request_line = next_line();
  const auto first_space = request_line.find(' ');
  const auto second_space = request_line.find(' ', first_space + 1);
  request_.method = std::string(request_line.substr(0, first_space));
  request_.target =
      std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  // scan() allowed only "HTTP/1.0" or "HTTP/1.1", so the last byte tells them apart.
  const bool http10 = request_line.ends_with('0');

  int hosts = 0;
  int lengths = 0;
  bool transfer_encoding = false;
  std::string_view host;
  std::string_view length;
  std::string_view expect;
  bool close = false;
  bool keep_alive = false;
  while (!head.empty()) {
    const std::string_view line = next_line();
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return fail(400, kBadRequestReason);
    const std::string_view name = line.substr(0, colon);
    // A name must be all token bytes, so "Host : x" with a space before the colon is refused.
    if (!std::all_of(name.begin(), name.end(), is_token_char)) return fail(400, kBadRequestReason);
    const std::string_view value = trim(line.substr(colon + 1));
    if (equals_ignoring_ascii_case(name, "Host")) {
      ++hosts;
      host = value;
    } else if (equals_ignoring_ascii_case(name, "Content-Length")) {
      // Two lengths, even equal ones, are how requests get smuggled.
      ++lengths;
      length = value;
    } else if (equals_ignoring_ascii_case(name, "Transfer-Encoding")) {
      transfer_encoding = true;
    } else if (equals_ignoring_ascii_case(name, "Expect")) {
      expect = value;
    } else if (equals_ignoring_ascii_case(name, "Connection")) {
      close = close || lists_token(value, "close");
      keep_alive = keep_alive || lists_token(value, "keep-alive");
    }
    // Every header is kept in arrival order, the ones checked above included.
    request_.headers.emplace_back(std::string(name), std::string(value));
  }
  // Streamed (chunked) uploads are not what the bridge's calls send.
  if (transfer_encoding || lengths > 1 || hosts != 1) return fail(400, kBadRequestReason);

  body_length_ = 0;
  if (lengths == 1) {
    if (length.empty() || !std::all_of(length.begin(), length.end(), base::is_ascii_digit))
      return fail(400, kBadRequestReason);
    // More than 19 digits is refused as too large without converting; "0" means no body.
    if (length.size() > kMaxLengthDigits) return fail(413, kContentTooLargeReason);
    std::from_chars(length.data(), length.data() + length.size(), body_length_);
    if (body_length_ > config_.max_body_bytes) return fail(413, kContentTooLargeReason);
  }

  std::string name;
  name.reserve(host.size());
  std::transform(host.begin(), host.end(), std::back_inserter(name), base::to_ascii_lower);
  // For example "LocalHost:80" becomes "localhost"; any other port stays and must be listed with
  // it.
  if (name.ends_with(":80")) name.resize(name.size() - 3);
  if (std::find(config_.hosts.begin(), config_.hosts.end(), name) == config_.hosts.end())
    return fail(421, kMisdirectedRequestReason);
  request_.host = std::move(name);

  // HTTP/1.0 ignores Expect; a 100 Continue is owed only when a body follows, and finish_head()
  // clears it if that body already came.
  if (!http10 && !expect.empty()) {
    if (!equals_ignoring_ascii_case(expect, "100-continue"))
      return fail(417, kExpectationFailedReason);
    continue_due_ = body_length_ > 0;
  }
  // HTTP/1.1 keeps the connection unless "close" is listed; HTTP/1.0 keeps it only with
  // "keep-alive" and no "close".
  request_.keep_alive = !close && (!http10 || keep_alive);
}

}  // namespace quilmar::browser::chromium
