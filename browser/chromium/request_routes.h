// The two routes by which requests for the program's hosts reach the web
// view's resource handler, and everything that answers them:
// - the loopback route (default): the browser's resolver maps the hosts to
//   our own HTTP server (loopback_route.h); each whole request is handed
//   over and answered on its connection;
// - the Fetch route: Fetch-domain interception of the filter addresses
//   (and, when navigations are checked, of top-level documents), bodies
//   from postDataEntries, answers through Fetch.fulfillRequest.
// Either way the handler gets one ResourceRequestEvent, answers at once or
// takes a responder that answers later from any thread.
//
// Threads: main thread only. Responders handed out may be used on any
// thread; they post to the main thread through its facility (base::MainThread).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/main_thread.h"
#include "base/wildcard.h"
#include "browser/chromium/chromium_engine.h"
#include "browser/chromium/engine_parts.h"
#include "browser/chromium/launch_arguments.h"
#include "browser/chromium/loopback_route.h"

namespace quilmar::browser::chromium {

// The resource filters of the web view ("http://ipc.*": `*` any text, `?`
// one character).
class ResourceFilters {
 public:
  base::Status add(std::string_view filter);
  [[nodiscard]] bool matches(std::string_view url) const;
  [[nodiscard]] bool empty() const { return patterns_.empty(); }
  [[nodiscard]] const std::vector<base::WildcardPattern>& patterns() const { return patterns_; }

 private:
  std::vector<base::WildcardPattern> patterns_;
};

class RequestRoutes {
 public:
  RequestRoutes(base::MainThread& main_thread, ProtocolLink& link, const Observer& observe,
                const WebviewHandlers& handlers);
  RequestRoutes(const RequestRoutes&) = delete;
  RequestRoutes& operator=(const RequestRoutes&) = delete;

  // Responders hold `owner` weakly, and do nothing once it has gone: the
  // routes live exactly as long as it does.
  void set_owner(std::weak_ptr<const void> owner) { owner_ = std::move(owner); }

  // Opens the loopback route for `program_filters` when `route` asks for
  // it and the filters allow it (plain http: secure forms would need a
  // certificate, and take the Fetch route); where it listens, for the
  // browser's command line, or nothing when the Fetch route serves.
  std::optional<RouteEndpoint> open_loopback(const std::vector<std::string>& program_filters,
                                             ProgramRoute route);
  // Stops serving (the browser has ended for good).
  void close_loopback() { loopback_.reset(); }

  base::Status add_filter(std::string_view filter) { return filters_.add(filter); }
  // From now on top-level documents are intercepted too, on the Fetch
  // route, so that a refused navigation never starts.
  void intercept_documents() { intercept_documents_ = true; }
  [[nodiscard]] bool intercepts_documents() const { return intercept_documents_; }

  // What Fetch.enable gets in the page's and its frames' sessions, and in a
  // worker's; nothing when such a session needs no interception.
  [[nodiscard]] std::optional<Json> session_fetch_patterns() const;
  [[nodiscard]] std::optional<Json> worker_fetch_patterns() const;

  // Fetch.requestPaused; `page_main_frame`: the request's frame is the
  // page's main frame.
  void on_request_paused(std::string_view session, const Json& params, bool page_main_frame);

 private:
  class Responder;
  class Event;
  // How a request's answer goes back to the browser.
  using Sender = std::function<void(RequestRoutes&, const ConvertedResponse&)>;
  // What to do with a request that is dropped unanswered (a bridge call
  // with a wrong key).
  using Dropper = std::function<void(RequestRoutes&)>;

  [[nodiscard]] bool fetch_serves_filters() const { return !filters_.empty() && !loopback_; }
  void on_routed(std::uint64_t connection, RoutedRequest request);
  void hand_over(BrowserRequest request, const std::string& url, std::string body, Sender send,
                 const std::function<void()>& not_handled, Dropper dropped = {});
  void observe_answer(const std::string& url, const ConvertedResponse& response) const;

  base::MainThread& main_thread_;
  std::thread::id main_thread_id_;
  ProtocolLink& link_;
  const Observer& observe_;
  const WebviewHandlers& handlers_;
  std::weak_ptr<const void> owner_;
  ResourceFilters filters_;
  bool intercept_documents_ = false;
  std::unique_ptr<LoopbackRoute> loopback_;
};

}  // namespace quilmar::browser::chromium
