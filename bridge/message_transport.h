// The message transport: bridge calls that the page posts as JSON text
// through window.ipc.postMessage, answered by evaluating script text in the
// web view's top-level document.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "bridge/dispatcher.h"
#include "bridge/webview.h"
#include "browser/scheme.h"

namespace quilmar::bridge {

// A posted message, read strictly: every member but options is required, a
// member given twice is an error, members with other names are ignored.
struct BridgeMessage {
  std::string cmd;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  nlohmann::json payload;
  std::vector<std::pair<std::string, std::string>> headers;  // options.headers
  bool custom_protocol_ipc_blocked = false;                  // options.customProtocolIpcBlocked
  std::string invoke_key;
};

// Threads: pure; any thread. The error is the JSON reader's description.
[[nodiscard]] base::Result<BridgeMessage> parse_bridge_message(std::string_view text);

// Replies larger than these go another way (see callback_script and the
// channel delivery in message_transport.cc).
inline constexpr std::size_t kInlineJsonLimit = 10240;  // JSON.parse above this
inline constexpr std::size_t kJsonParseTextLimit =
    1073741822;  // JSON.parse text at or over this: plain
inline constexpr std::size_t kChannelInlineJsonLimit =
    8191;  // channel: JSON this long or shorter inline
inline constexpr std::size_t kChannelInlineBytesLimit =
    1024;  // channel: fewer bytes than this inline

// "window.__SHELL_INTERNALS__.runCallback(<id>, <value>)" for a reply's JSON
// text; a large object or array is handed over as a JSON.parse string,
// which the page's engine reads faster than a literal.
[[nodiscard]] std::string callback_script(std::uint32_t id, std::string_view json_text);

// The script that makes the page fetch stored reply `data_id` with a new
// bridge call and hand the result to callback `callback`.
[[nodiscard]] std::string channel_fetch_script(std::uint32_t callback, std::uint32_t data_id);

// The handler for posted messages. `dispatcher` and `webviews` must outlive
// every web view that uses it.
// Threads: called on the main thread; replies may come from any thread.
using MessageHandler =
    std::function<void(std::string_view webview_label, const browser::SchemeRequest& record)>;
[[nodiscard]] MessageHandler bridge_message_handler(Dispatcher& dispatcher,
                                                    WebviewDirectory& webviews);

}  // namespace quilmar::bridge
