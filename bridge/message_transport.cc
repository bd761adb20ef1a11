/*
 * Parses the JSON text a page posts into a BridgeMessage, turns it into a BridgeRequest for the
 * dispatcher, and writes the reply back as script that the web view evaluates. MessageReader is a
 * SAX handler driven by nlohmann::json::sax_parse: it keeps a stack of frames for the message, its
 * options, the headers and skipped containers, and hands every payload event to an embedded DOM
 * parser. parse_bridge_message then checks that the required members appeared. answer_message
 * chooses between an inline callback, a JSON.parse string, an inline byte array and a stored
 * channel reply that the page fetches with a second bridge call.
 */
#include "bridge/message_transport.h"

#include <array>
#include <memory>
#include <optional>
#include <span>

#include "base/http.h"
#include "bridge/texts.h"

namespace quilmar::bridge {
namespace {

using Json = nlohmann::json;

// The members of the message and of its options that must not repeat, in
// the order their absence is reported.
constexpr std::array<std::string_view, 6> kMessageMembers = {
    "cmd", "callback", "error", "payload", kInvokeKeyMember, "options"};
// The index in each array is the bit a member sets in Frame::seen. Options sits last in
// kMessageMembers because parse_bridge_message checks every index but the final one, so reordering
// changes which member is optional.
constexpr std::array<std::string_view, 2> kOptionsMembers = {"headers", "customProtocolIpcBlocked"};

// Reads a posted message straight into its record in one pass: the known
// members of the message and of its options are checked as they come (a
// known member given twice is refused; the library's own document would
// silently keep the last one), only the payload is built as a document, and
// everything else is skipped, though it must still be well-formed JSON.
// Threads: one parse on one thread.
class MessageReader {
 public:
  // Values are written into `out` as they arrive, so after a failed parse it may hold a partial
  // message; parse_bridge_message discards it then.
  explicit MessageReader(BridgeMessage& out) : out_(out) {}

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
  // Payload floats go straight to the DOM builder with the parser's number text; going through
  // scalar() would forward an empty text.
  bool number_float(Json::number_float_t v, const Json::string_t& text) {
    if (payload_) return payload_->number_float(v, text);
    return scalar(Json(v));
  }
  // Inside the payload, strings go straight to the DOM builder. Otherwise the current frame's last
  // key decides where the string lands, and a bare top-level string has no frame and is refused.
  bool string(Json::string_t& v) {
    if (payload_) return payload_->string(v);
    if (frames_.empty()) return fail("invalid type: expected a message object");
    Frame& frame = frames_.back();
    switch (member(frame)) {
      case Member::kCmd:
        out_.cmd = std::move(v);
        return true;
      case Member::kKey:
        out_.invoke_key = std::move(v);
        return true;
      case Member::kHeader:
        set_header(frame.key, std::move(v));
        return true;
      case Member::kPayload:
        out_.payload = std::move(v);
        return true;
      case Member::kOther:
        return true;
      default:
        return wrong_type(frame);
    }
  }
  bool binary(Json::binary_t&) { return fail("unexpected binary value"); }

  bool start_object(std::size_t n) { return start(n, true); }
  bool start_array(std::size_t n) { return start(n, false); }
  bool end_object() { return end(true); }
  bool end_array() { return end(false); }

  // Stores the key so the next value event knows its target, and marks known names in the frame's
  // seen bits. Header and skipped frames check against an empty list, so repeats there are never
  // refused.
  bool key(Json::string_t& k) {
    if (payload_) return payload_->key(k);
    Frame& frame = frames_.back();
    frame.key = k;
    const std::span<const std::string_view> known =
        frame.role == Role::kMessage   ? std::span<const std::string_view>(kMessageMembers)
        : frame.role == Role::kOptions ? std::span<const std::string_view>(kOptionsMembers)
                                       : std::span<const std::string_view>();
    for (std::size_t i = 0; i < known.size(); ++i) {
      if (known[i] != k) continue;
      // For a message with "cmd" twice, the first sets bit 0 and the second finds that bit set,
      // which ends the whole parse.
      if (frame.seen & (1u << i)) return fail("duplicate field `" + k + "`");
      frame.seen |= 1u << i;
    }
    return true;
  }

  // sax_parse reports malformed text here; returning false stops the parse.
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    return fail(e.what());
  }

  [[nodiscard]] const std::string& error() const { return error_; }
  // The members seen in the message object, one bit each (kMessageMembers).
  [[nodiscard]] unsigned seen() const { return message_seen_; }

 private:
  // kSkip marks any object or array under a member with an unknown name; its contents are walked
  // only to check that the JSON is well formed.
  enum class Role { kMessage, kOptions, kHeaders, kSkip };
  enum class Member {
    kCmd,
    kCallback,
    kError,
    kPayload,
    kOptions,
    kKey,
    kHeaders,
    kBlocked,
    kHeader,
    kOther
  };
  // `key` is the latest member name in this container, and `seen` has one bit per index of
  // kMessageMembers or kOptionsMembers.
  struct Frame {
    Role role;
    std::string key;
    unsigned seen = 0;
  };

  // What the value that comes next in `frame` is for.
  static Member member(const Frame& frame) {
    switch (frame.role) {
      case Role::kMessage:
        if (frame.key == "cmd") return Member::kCmd;
        if (frame.key == "callback") return Member::kCallback;
        if (frame.key == "error") return Member::kError;
        if (frame.key == "payload") return Member::kPayload;
        if (frame.key == "options") return Member::kOptions;
        if (frame.key == kInvokeKeyMember) return Member::kKey;
        return Member::kOther;
      case Role::kOptions:
        if (frame.key == "headers") return Member::kHeaders;
        if (frame.key == "customProtocolIpcBlocked") return Member::kBlocked;
        return Member::kOther;
      case Role::kHeaders:
        return Member::kHeader;
      case Role::kSkip:
        return Member::kOther;
    }
    return Member::kOther;
  }

  // Only the first text is kept, so a later failure cannot overwrite the first cause.
  bool fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  bool wrong_type(const Frame& frame) {
    switch (member(frame)) {
      case Member::kCmd:
      case Member::kKey:
        return fail("invalid type for field `" + frame.key + "`: expected a string");
      case Member::kCallback:
      case Member::kError:
        return fail("invalid type for field `" + frame.key +
                    "`: expected an unsigned 32-bit integer");
      case Member::kOptions:
        return fail("invalid type for field `options`: expected an object");
      case Member::kHeaders:
      // A headers member that is not an object and a header value that is not a string both give
      // this same text.
      case Member::kHeader:
        return fail("invalid type for field `headers`: expected an object of strings");
      case Member::kBlocked:
        return fail("invalid type for field `customProtocolIpcBlocked`: expected a boolean");
      default:
        return fail("invalid message");
    }
  }

  // Headers keep the order in which their names first appear; a repeated name is updated in place.
  void set_header(const std::string& name, std::string value) {
    // A name given twice keeps its last value, as a JSON object does.
    for (auto& header : out_.headers) {
      if (header.first == name) {
        header.second = std::move(value);
        return;
      }
    }
    out_.headers.emplace_back(name, std::move(value));
  }

  // Handles one non-string scalar outside the payload according to the member it belongs to;
  // values under unknown members are accepted and dropped.
  bool scalar(Json value) {
    if (payload_) return forward_scalar(std::move(value));
    if (frames_.empty()) return fail("invalid type: expected a message object");
    Frame& frame = frames_.back();
    switch (member(frame)) {
      case Member::kCallback:
      case Member::kError: {
        // The reader keeps every non-negative integer as unsigned.
        if (!value.is_number_unsigned() || value.get<Json::number_unsigned_t>() > 0xFFFFFFFFu) {
          return wrong_type(frame);
        }
        // Examples: -1 arrives as number_integer and fails the type test; 4294967296 is unsigned
        // but over the bound; 1.0 is a float and is refused.
        const auto id = static_cast<std::uint32_t>(value.get<Json::number_unsigned_t>());
        (member(frame) == Member::kCallback ? out_.callback : out_.error) = id;
        return true;
      }
      // A scalar payload is stored as it is, without creating a DOM builder.
      case Member::kPayload:
        out_.payload = std::move(value);
        return true;
      case Member::kOptions:
        // A null options member is the same as none.
        return value.is_null() ? true : wrong_type(frame);
      case Member::kBlocked:
        if (!value.is_boolean()) return wrong_type(frame);
        out_.custom_protocol_ipc_blocked = value.get<bool>();
        return true;
      case Member::kOther:
        return true;
      default:
        return wrong_type(frame);
    }
  }

  // Replays a scalar, already wrapped as Json, into the payload's DOM builder. Strings and payload
  // floats are forwarded before they are wrapped, so the default branch passes an empty number
  // text.
  bool forward_scalar(Json value) {
    switch (value.type()) {
      case Json::value_t::null:
        return payload_->null();
      case Json::value_t::boolean:
        return payload_->boolean(value.get<bool>());
      case Json::value_t::number_integer:
        return payload_->number_integer(value.get<Json::number_integer_t>());
      case Json::value_t::number_unsigned:
        return payload_->number_unsigned(value.get<Json::number_unsigned_t>());
      default:
        return payload_->number_float(value.get<Json::number_float_t>(), "");
    }
  }

  // Inside the payload only the depth matters: each nested container raises payload_depth_ so that
  // end() can tell when the payload's outermost container closes. Outside it, the first container
  // must be an object and becomes the message frame.
  bool start(std::size_t n, bool object) {
    if (payload_) {
      ++payload_depth_;
      return object ? payload_->start_object(n) : payload_->start_array(n);
    }
    if (frames_.empty()) {
      if (!object) return fail("invalid type: expected a message object");
      frames_.push_back({Role::kMessage, {}, 0});
      return true;
    }
    const Frame& frame = frames_.back();
    switch (member(frame)) {
      case Member::kPayload:
        // The DOM builder writes into out_.payload; `false` turns off its exceptions so that
        // errors come back as return values.
        payload_.emplace(out_.payload, false);
        payload_depth_ = 1;
        return object ? payload_->start_object(n) : payload_->start_array(n);
      case Member::kOptions:
        if (!object) return wrong_type(frame);
        frames_.push_back({Role::kOptions, {}, 0});
        return true;
      case Member::kHeaders:
        if (!object) return wrong_type(frame);
        frames_.push_back({Role::kHeaders, {}, 0});
        return true;
      case Member::kOther:
        frames_.push_back({Role::kSkip, {}, 0});
        return true;
      default:
        return wrong_type(frame);
    }
  }

  // A payload end goes to the DOM builder. Example: payload {"a":[1]} starts at depth 1, rises to
  // 2 at the array, then falls back to 1 and 0, which resets payload_. The message frame's seen
  // bits are copied out before the pop because parse_bridge_message reads them after the parse.
  bool end(bool object) {
    if (payload_) {
      const bool ok = object ? payload_->end_object() : payload_->end_array();
      if (--payload_depth_ == 0) payload_.reset();
      return ok;
    }
    if (frames_.back().role == Role::kMessage) message_seen_ = frames_.back().seen;
    frames_.pop_back();
    return true;
  }

  BridgeMessage& out_;
  std::vector<Frame> frames_;
  // Present only while inside an object or array payload; scalar payloads never create it.
  std::optional<nlohmann::detail::json_sax_dom_parser<Json>> payload_;
  std::size_t payload_depth_ = 0;
  unsigned message_seen_ = 0;
  std::string error_;
};

// `value` is pasted in as script text without escaping, so callers pass JSON text or a script
// expression.
std::string run_callback_script(std::uint32_t id, std::string_view value) {
  std::string script = "window.__SHELL_INTERNALS__.runCallback(";
  script.append(std::to_string(id)).append(", ").append(value).append(")");
  return script;
}

// Each byte is written as its unsigned value, so 0xFF gives 255 even where char is signed; bytes 1
// and 255 give "[1,255]".
std::string byte_array_json(std::string_view bytes) {
  std::string text = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text.push_back(',');
    text.append(std::to_string(static_cast<unsigned char>(bytes[i])));
  }
  text.push_back(']');
  return text;
}

// Looks only at the first character, so JSON text with leading whitespace counts as not
// structured.
bool is_structured(std::string_view json) { return json.starts_with('{') || json.starts_with('['); }

// Evaluates the answer to one posted call in the top-level document.
void answer_message(Dispatcher& dispatcher, PageWebview& webview, std::uint32_t success_id,
                    std::uint32_t error_id, bool use_channel, Reply reply) {
  std::string script;
  // Errors always go through callback_script with the error id, even when the channel could be
  // used.
  if (reply.is_error()) {
    script = callback_script(error_id, reply.data);
  } else if (use_channel && (reply.kind == Reply::Kind::kBytes || is_structured(reply.data))) {
    // Only byte replies and JSON objects or arrays reach this branch. A 5000-character JSON array
    // runs inline; a 9000-character one, or a 2000-byte byte reply, is stored and fetched by the
    // page with a second call.
    if (reply.kind == Reply::Kind::kJson && reply.data.size() <= kChannelInlineJsonLimit) {
      script = run_callback_script(success_id, reply.data);
    } else if (reply.kind == Reply::Kind::kBytes && reply.data.size() < kChannelInlineBytesLimit) {
      script = run_callback_script(success_id,
                                   "new Uint8Array(" + byte_array_json(reply.data) + ").buffer");
    } else {
      // The reply moves into the dispatcher's channel along with the web view's label; the page
      // sends the returned id back in the channel id header.
      const std::uint32_t data_id = dispatcher.channel().store(webview.label(), std::move(reply));
      script = channel_fetch_script(success_id, data_id);
    }
  } else if (reply.kind == Reply::Kind::kBytes) {
    script = callback_script(success_id, byte_array_json(reply.data));
  } else {
    script = callback_script(success_id, reply.data);
  }
  // Nobody waits for the outcome: a page that is gone has nothing to run.
  (void)webview.evaluate(std::move(script));
}

}  // namespace

// The reader stops at the first problem, so a bad member is reported before any missing one.
// Missing members are checked in kMessageMembers order, so a message lacking both cmd and callback
// reports cmd.
base::Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  BridgeMessage message;
  MessageReader reader(message);
  if (!Json::sax_parse(text, &reader)) return base::Error(reader.error());
  // Every member but options is required.
  for (std::size_t i = 0; i + 1 < kMessageMembers.size(); ++i) {
    if (!(reader.seen() & (1u << i))) {
      return base::Error("missing field `" + std::string(kMessageMembers[i]) + "`");
    }
  }
  return message;
}

std::string callback_script(std::uint32_t id, std::string_view json_text) {
  // Only objects and arrays longer than 10240 characters are wrapped in JSON.parse('...'); shorter
  // or scalar text is pasted as a literal. The reserve allows for one escape in every eight
  // characters plus the wrapper.
  if (json_text.size() > kInlineJsonLimit && is_structured(json_text)) {
    std::string parse = "JSON.parse('";
    parse.reserve(json_text.size() + json_text.size() / 8 + 16);
    for (char c : json_text) {
      // Quote and backslash would end or bend the string literal; a raw
      // line break (possible in JSON text that a family kept pretty) would
      // end the script. JSON.parse reads \n and \r back as the same
      // whitespace.
      if (c == '\\' || c == '\'') {
        parse.push_back('\\');
        parse.push_back(c);
      } else if (c == '\n') {
        parse.append("\\n");
      } else if (c == '\r') {
        parse.append("\\r");
      } else {
        parse.push_back(c);
      }
    }
    parse.append("')");
    // At or past this size the escaped string is dropped and the raw text is pasted instead, so
    // very large replies still get a script.
    if (parse.size() < kJsonParseTextLimit) return run_callback_script(id, parse);
  }
  return run_callback_script(id, json_text);
}

// data_id is sent as a quoted decimal header value. The fetch's response goes to runCallback under
// the original callback id, and a failed fetch is only logged to the console.
std::string channel_fetch_script(std::uint32_t callback, std::uint32_t data_id) {
  std::string script = "window.__SHELL_INTERNALS__.invoke('";
  script.append(kChannelFetchCommand)
      .append("', null, { headers: { '")
      .append(kChannelIdHeader)
      .append("': '")
      .append(std::to_string(data_id))
      .append("' } }).then((response) => window.__SHELL_INTERNALS__.runCallback(")
      .append(std::to_string(callback))
      .append(", response)).catch(console.error)");
  return script;
}

// The returned function holds `dispatcher` and `webviews` by reference, which is why both must
// outlive every web view that uses it.
MessageHandler bridge_message_handler(Dispatcher& dispatcher, WebviewDirectory& webviews) {
  return [&dispatcher, &webviews](std::string_view webview_label,
                                  const browser::SchemeRequest& record) {
    const std::shared_ptr<PageWebview> webview = webviews.find(webview_label);
    // A message from a label with no web view is dropped without any answer.
    if (!webview) return;

    auto message = parse_bridge_message(record.body);
    // A parse failure is shown on the page's console rather than through a callback, because the
    // callback ids are part of what failed to parse.
    if (!message) {
      std::string text(kJsonErrorLead);
      text.append(message.error().message());
      (void)webview->evaluate("console.error(" + json_string(text) + ")");
      return;
    }

    BridgeRequest request;
    request.command = std::move(message->cmd);
    request.success_id = message->callback;
    request.error_id = message->error;
    request.payload = std::move(message->payload);
    for (const auto& [name, value] : message->headers) {
      if (!request.headers.append(name, value)) {
        // One bad header and the call carries none at all.
        request.headers = {};
        break;
      }
    }
    request.origin_url = record.url;
    request.invoke_key = std::move(message->invoke_key);
    // When customProtocolIpcBlocked is true, channel replies are turned off for this call.
    request.channel_allowed = !message->custom_protocol_ipc_blocked;

    // A channel fetch's own reply is never stored in the channel again, so answering a fetch
    // cannot start yet another fetch.
    const bool use_channel = request.channel_allowed && request.command != kChannelFetchCommand;
    // A late reply finds the web view through a weak reference and does
    // nothing when it is gone.
    std::weak_ptr<PageWebview> weak = webview;
    dispatcher.dispatch(std::move(request), *webview,
                        [&dispatcher, weak, success = message->callback, error = message->error,
                         use_channel](Reply reply) {
                          if (auto target = weak.lock()) {
                            answer_message(dispatcher, *target, success, error, use_channel,
                                           std::move(reply));
                          }
                        });
  };
}

}  // namespace quilmar::bridge
