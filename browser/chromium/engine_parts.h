// What the Chromium engine's parts share: the link to the browser that runs
// now, the web view's handlers and the observations for tools that print
// them. The parts are the page sessions (page_sessions.h), the request
// routes (request_routes.h), the protocol events (protocol_events.h) and
// the browser's life (engine_core.h).
//
// Threads: main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "browser/chromium/devtools_connection.h"
#include "browser/engine.h"

namespace quilmar::browser::chromium {

using Json = nlohmann::ordered_json;

// How long a creation step waits for the browser's reply.
inline constexpr auto kCallTimeout = std::chrono::seconds(30);

// The protocol connection of the browser that runs now; none between a
// browser's end and the next one's start, when commands fail at once.
class ProtocolLink {
 public:
  void attach(DevToolsConnection* connection) { connection_ = connection; }
  // A browser runs and its pipe has not ended.
  [[nodiscard]] bool open() const { return connection_ && !connection_->closed(); }

  // DevToolsConnection::send; without a browser the reply is an error, at
  // once.
  void send(std::string_view method, Json params, std::string_view session = {},
            DevToolsConnection::ReplyHandler on_reply = {}) {
    if (connection_) {
      connection_->send(method, std::move(params), session, std::move(on_reply));
    } else if (on_reply) {
      on_reply(not_running(method));
    }
  }
  // DevToolsConnection::call, waiting kCallTimeout at most.
  base::Result<Json> call(std::string_view method, Json params, std::string_view session = {}) {
    if (!connection_) return not_running(method);
    return connection_->call(method, std::move(params), session, kCallTimeout);
  }
  base::Status wait_for(const std::function<bool()>& done) {
    if (!connection_) return base::Error("the browser is not running");
    return connection_->wait_for(done, kCallTimeout);
  }

 private:
  static base::Error not_running(std::string_view method) {
    return base::Error(std::string(method) + ": the browser is not running");
  }
  DevToolsConnection* connection_ = nullptr;
};

// Each native-side observation, for tools that print them; nothing when no
// tool listens.
class Observer {
 public:
  explicit Observer(std::function<void(const Json&)> sink) : sink_(std::move(sink)) {}
  void operator()(const Json& observation) const {
    if (sink_) sink_(observation);
  }

 private:
  std::function<void(const Json&)> sink_;
};

// What the web view asked to be told.
struct WebviewHandlers {
  WindowCloseHandler on_close;
  PageLoadHandler on_page_load;
  NavigationStartingHandler on_navigation;
  NewWindowHandler on_new_window;
  WebMessageHandler on_message;
  ResourceHandler on_resource;
  FocusHandler on_focus_gained, on_focus_lost;
  NavigationFailedHandler on_navigation_failed;
  ContentLostHandler on_content_lost;
};

}  // namespace quilmar::browser::chromium
