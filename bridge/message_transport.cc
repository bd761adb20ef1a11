#include "bridge/message_transport.h"

#include <array>
#include <memory>

#include "base/http.h"
#include "bridge/texts.h"

namespace quilmar::bridge {
namespace {

using Json = nlohmann::json;

// The members of the message and of its options that must not repeat.
constexpr std::array<std::string_view, 6> kMessageMembers = {
    "cmd", "callback", "error", "payload", "options", kInvokeKeyMember};
constexpr std::array<std::string_view, 2> kOptionsMembers = {"headers", "customProtocolIpcBlocked"};

// Builds the document like the library's own reader, and in the same pass
// refuses a known member of the message or of its options given twice
// (the document would silently keep the last one).
class StrictMessageReader {
 public:
  explicit StrictMessageReader(Json& result) : dom_(result, false) {}

  bool null() { return value() && dom_.null(); }
  bool boolean(bool v) { return value() && dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return value() && dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return value() && dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) {
    return value() && dom_.number_float(v, s);
  }
  bool string(Json::string_t& v) { return value() && dom_.string(v); }
  bool binary(Json::binary_t& v) { return value() && dom_.binary(v); }
  bool start_object(std::size_t n) {
    Frame frame;
    if (frames_.empty()) {
      frame.kind = Kind::kMessage;
    } else if (frames_.back().kind == Kind::kMessage && frames_.back().last_key == "options") {
      frame.kind = Kind::kOptions;
    }
    frames_.push_back(std::move(frame));
    return dom_.start_object(n);
  }
  bool key(Json::string_t& k) {
    Frame& frame = frames_.back();
    if (frame.kind == Kind::kMessage) {
      if (!first_time(frame, kMessageMembers, k)) return false;
      frame.last_key = k;
    } else if (frame.kind == Kind::kOptions) {
      if (!first_time(frame, kOptionsMembers, k)) return false;
    }
    return dom_.key(k);
  }
  bool end_object() {
    frames_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    frames_.push_back(Frame{});
    return dom_.start_array(n);
  }
  bool end_array() {
    frames_.pop_back();
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
    error_ = e.what();
    return dom_.parse_error(position, token, e);
  }

  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  enum class Kind { kOther, kMessage, kOptions };
  struct Frame {
    Kind kind = Kind::kOther;
    unsigned seen = 0;  // one bit per known member
    std::string last_key;
  };

  template <std::size_t N>
  bool first_time(Frame& frame, const std::array<std::string_view, N>& members,
                  std::string_view k) {
    for (std::size_t i = 0; i < N; ++i) {
      if (members[i] != k) continue;
      if (frame.seen & (1u << i)) {
        error_ = "duplicate field `" + std::string(k) + "`";
        return false;
      }
      frame.seen |= 1u << i;
    }
    return true;
  }

  // A value ends the member whose key came last; clear it so that only an
  // object right after "options" counts as the options.
  bool value() {
    if (!frames_.empty()) frames_.back().last_key.clear();
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<Frame> frames_;
  std::string error_;
};

base::Error field_error(std::string_view field, std::string_view expected) {
  return base::Error("invalid type for field `" + std::string(field) + "`: expected " +
                     std::string(expected));
}

base::Result<std::uint32_t> id_member(const Json& message, const char* name) {
  const auto it = message.find(name);
  if (it == message.end()) return base::Error("missing field `" + std::string(name) + "`");
  // The reader keeps every non-negative integer as unsigned; negative ones,
  // fractions and other types are refused.
  if (!it->is_number_unsigned()) return field_error(name, "an unsigned 32-bit integer");
  const auto value = it->get<Json::number_unsigned_t>();
  if (value > 0xFFFFFFFFu) return field_error(name, "an unsigned 32-bit integer");
  return static_cast<std::uint32_t>(value);
}

base::Result<std::string> text_member(const Json& message, std::string_view name) {
  const auto it = message.find(name);
  if (it == message.end()) return base::Error("missing field `" + std::string(name) + "`");
  if (!it->is_string()) return field_error(name, "a string");
  return it->get<std::string>();
}

std::string run_callback_script(std::uint32_t id, std::string_view value) {
  std::string script = "window.__SHELL_INTERNALS__.runCallback(";
  script.append(std::to_string(id)).append(", ").append(value).append(")");
  return script;
}

std::string byte_array_json(std::string_view bytes) {
  std::string text = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text.push_back(',');
    text.append(std::to_string(static_cast<unsigned char>(bytes[i])));
  }
  text.push_back(']');
  return text;
}

bool is_structured(std::string_view json) { return json.starts_with('{') || json.starts_with('['); }

// Evaluates the answer to one posted call in the top-level document.
void answer_message(Dispatcher& dispatcher, PageWebview& webview, std::uint32_t success_id,
                    std::uint32_t error_id, bool use_channel, Reply reply) {
  std::string script;
  if (reply.is_error()) {
    script = callback_script(error_id, reply.data);
  } else if (use_channel && (reply.kind == Reply::Kind::kBytes || is_structured(reply.data))) {
    if (reply.kind == Reply::Kind::kJson && reply.data.size() <= kChannelInlineJsonLimit) {
      script = run_callback_script(success_id, reply.data);
    } else if (reply.kind == Reply::Kind::kBytes && reply.data.size() < kChannelInlineBytesLimit) {
      script = run_callback_script(success_id,
                                   "new Uint8Array(" + byte_array_json(reply.data) + ").buffer");
    } else {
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

base::Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  Json document;
  StrictMessageReader reader(document);
  if (!Json::sax_parse(text, &reader)) {
    return base::Error(reader.error());
  }
  if (!document.is_object()) return base::Error("invalid type: expected a message object");

  BridgeMessage message;
  auto cmd = text_member(document, "cmd");
  if (!cmd) return cmd.error();
  message.cmd = std::move(cmd).value();
  auto callback = id_member(document, "callback");
  if (!callback) return callback.error();
  message.callback = *callback;
  auto error = id_member(document, "error");
  if (!error) return error.error();
  message.error = *error;
  auto payload = document.find("payload");
  if (payload == document.end()) return base::Error("missing field `payload`");
  message.payload = std::move(*payload);

  if (auto options = document.find("options"); options != document.end() && !options->is_null()) {
    if (!options->is_object()) return field_error("options", "an object");
    if (auto headers = options->find("headers"); headers != options->end()) {
      if (!headers->is_object()) return field_error("headers", "an object of strings");
      for (const auto& [name, value] : headers->items()) {
        if (!value.is_string()) return field_error("headers", "an object of strings");
        message.headers.emplace_back(name, value.get<std::string>());
      }
    }
    if (auto blocked = options->find("customProtocolIpcBlocked"); blocked != options->end()) {
      if (!blocked->is_boolean()) return field_error("customProtocolIpcBlocked", "a boolean");
      message.custom_protocol_ipc_blocked = blocked->get<bool>();
    }
  }

  auto key = text_member(document, kInvokeKeyMember);
  if (!key) return key.error();
  message.invoke_key = std::move(key).value();
  return message;
}

std::string callback_script(std::uint32_t id, std::string_view json_text) {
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
    if (parse.size() < kJsonParseTextLimit) return run_callback_script(id, parse);
  }
  return run_callback_script(id, json_text);
}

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

MessageHandler bridge_message_handler(Dispatcher& dispatcher, WebviewDirectory& webviews) {
  return [&dispatcher, &webviews](std::string_view webview_label,
                                  const browser::SchemeRequest& record) {
    const std::shared_ptr<PageWebview> webview = webviews.find(webview_label);
    if (!webview) return;

    auto message = parse_bridge_message(record.body);
    if (!message) {
      std::string text(kJsonErrorLead);
      text.append(message.error().message());
      (void)webview->evaluate("console.error(" + json_text(Json(text)) + ")");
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
    request.channel_allowed = !message->custom_protocol_ipc_blocked;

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
