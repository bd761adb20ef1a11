// A bridge call as the dispatcher sees it, whichever transport brought it,
// and the reply it gets.
//
// Threads: plain values; one thread at a time. A ReplyFn may be called from
// any thread, once.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "base/http.h"
#include "base/url.h"

namespace quilmar::bridge {

// Raw bytes of a payload or reply, kept apart from a JSON string value.
struct Bytes {
  std::string data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

using Payload = std::variant<nlohmann::json, Bytes>;

struct BridgeRequest {
  std::string command;
  std::uint32_t success_id = 0;
  std::uint32_t error_id = 0;
  Payload payload = nlohmann::json::object();
  base::HeaderList headers;
  base::Url origin_url;
  std::string invoke_key;
  // False when the page said its scheme transport is blocked: large replies
  // then go through callback scripts instead of the channel queue.
  bool channel_allowed = true;
};

// Success with JSON text or bytes, or an error with a JSON value (as text).
struct Reply {
  enum class Kind { kJson, kBytes, kError };
  Kind kind = Kind::kJson;
  std::string data;

  static Reply json(std::string text) { return {Kind::kJson, std::move(text)}; }
  static Reply bytes(std::string data) { return {Kind::kBytes, std::move(data)}; }
  // An error carrying `message` as a JSON string.
  static Reply error(std::string_view message);

  [[nodiscard]] bool is_error() const { return kind == Kind::kError; }
  friend bool operator==(const Reply&, const Reply&) = default;
};

using ReplyFn = std::function<void(Reply)>;

// The JSON text of `value`; a byte that is not UTF-8 becomes U+FFFD rather
// than an exception.
[[nodiscard]] std::string json_text(const nlohmann::json& value);

// `text` as a JSON string literal, quotes included, written as json_text
// would write it but without building a document: every refusal goes
// through here.
[[nodiscard]] std::string json_string(std::string_view text);

}  // namespace quilmar::bridge
