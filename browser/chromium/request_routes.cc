/*
 * Carries requests for the program's hosts from either route into the web view's resource handler
 * and carries the answers back. Fetch.requestPaused and the loopback server's routed requests each
 * build a BrowserRequest and a Sender, the closure that knows how to answer on that route, and
 * pass them to hand_over. hand_over wraps them in a stack Event for the handler, which answers at
 * once or takes a Responder that answers later. Responders and the loopback callback hold the
 * owner weakly and do nothing once it is gone. The owner is captured when open_loopback runs, so
 * set_owner must be called first or routed requests are ignored.
 */
#include "browser/chromium/request_routes.h"

#include <algorithm>
#include <utility>

#include "base/base64.h"

namespace quilmar::browser::chromium {

namespace {

// Splits the header text on '\n' into Fetch's {name, value} objects; a line without ": ", such as
// a blank line, is skipped. For example "A: 1\nB: 2" gives [{A,1},{B,2}].
Json header_array(std::string_view lines) {
  Json headers = Json::array();
  while (!lines.empty()) {
    auto end = lines.find('\n');
    std::string_view line = lines.substr(0, end);
    // With no newline left the rest is the last line, and the loop ends after it.
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    auto colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    headers.push_back({{"name", line.substr(0, colon)}, {"value", line.substr(colon + 2)}});
  }
  return headers;
}

}  // namespace

// ---- Filters ---------------------------------------------------------------------------

base::Status ResourceFilters::add(std::string_view filter) {
  // On a parse error the list is left unchanged.
  auto pattern = base::WildcardPattern::parse(filter);
  if (!pattern.ok()) return pattern.error();
  patterns_.push_back(std::move(*pattern));
  return {};
}

// An empty list matches nothing.
bool ResourceFilters::matches(std::string_view url) const {
  return std::any_of(patterns_.begin(), patterns_.end(),
                     [url](const base::WildcardPattern& p) { return p.matches(url); });
}

// ---- Responders ------------------------------------------------------------------------

// The deferral of one request: answers from any thread, converted and sent
// on the main thread.
class RequestRoutes::Responder final : public ResponderBackend {
 public:
  // Liveness data is copied out of the routes so that the destructor can check the owner before it
  // touches the routes.
  Responder(RequestRoutes& routes, Sender send, Dropper dropped)
      : owner_(routes.owner_),
        routes_(&routes),
        main_thread_id_(routes.main_thread_id_),
        main_thread_(routes.main_thread_),
        send_(std::move(send)),
        dropped_(std::move(dropped)) {}
  // A responder destroyed without a delivery runs its Dropper once, on the main thread.
  // Fetch-route requests carry no Dropper, so dropping their responders does nothing here.
  ~Responder() override {
    if (delivered_ || !dropped_) return;
    // Liveness is checked when the task runs, since a posted task may run after the routes are
    // gone.
    auto run = [owner = owner_, routes = routes_, dropped = std::move(dropped_)] {
      if (auto alive = owner.lock()) dropped(*routes);
    };
    if (on_main_thread()) {
      run();
    } else {
      (void)main_thread_.post(std::move(run));  // a loop that has ended closes everything anyway
    }
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_id_; }
  bool post_to_main(std::function<void()> task) override {
    return main_thread_.post(std::move(task)).ok();
  }
  void deliver(const ConvertedResponse& response) override {
    // This is set before the liveness check, so the destructor never runs the Dropper for an
    // answer that was given but not sent.
    delivered_ = true;
    auto alive = owner_.lock();
    // The browser that asked has gone: nobody waits for the answer.
    if (!alive || !routes_->link_.open()) return;
    send_(*routes_, response);
  }

 private:
  std::weak_ptr<const void> owner_;
  RequestRoutes* routes_;
  std::thread::id main_thread_id_;
  base::MainThread& main_thread_;
  Sender send_;
  Dropper dropped_;
  bool delivered_ = false;
};

// One request while the handler runs.
class RequestRoutes::Event final : public ResourceRequestEvent {
 public:
  Event(RequestRoutes& routes, BrowserRequest request, std::string url, Sender send,
        Dropper dropped)
      : routes_(routes),
        url_(std::move(url)),
        request_(std::move(request)),
        send_(std::move(send)),
        dropped_(std::move(dropped)) {
    // The URL is kept in the event so that the request's uri has storage that lasts as long as the
    // event.
    request_.uri = url_;
  }
  const BrowserRequest& request() const override { return request_; }
  void answer_now(const ConvertedResponse& response) override {
    handled = true;
    send_(routes_, response);
  }
  // Each call makes a new Responder with its own copies of the Sender and Dropper. Marking the
  // request handled stops hand_over from running not_handled.
  std::unique_ptr<ResponderBackend> take_deferral() override {
    handled = true;
    return std::make_unique<Responder>(routes_, send_, dropped_);
  }
  // hand_over reads this after the handler returns.
  bool handled = false;

 private:
  RequestRoutes& routes_;
  std::string url_;
  BrowserRequest request_;
  Sender send_;
  Dropper dropped_;
};

// ---- Routes ----------------------------------------------------------------------------

RequestRoutes::RequestRoutes(base::MainThread& main_thread, ProtocolLink& link,
                             const Observer& observe, const WebviewHandlers& handlers)
    : main_thread_(main_thread),
      main_thread_id_(std::this_thread::get_id()),
      link_(link),
      observe_(observe),
      handlers_(handlers) {}

std::optional<RouteEndpoint> RequestRoutes::open_loopback(
    const std::vector<std::string>& program_filters, ProgramRoute route) {
  // The program hosts go to our own loopback server, in this browser only.
  // Secure forms would need a certificate there: they take the Fetch route.
  bool routable = route == ProgramRoute::kLoopback && !program_filters.empty();
  for (const auto& filter : program_filters) {
    routable = routable && filter.starts_with("http://");
  }
  if (!routable) return std::nullopt;
  const std::vector<std::string> hosts = route_hosts(program_filters);
  // Both this and the owner as set now are captured. With no owner set yet, lock fails and
  // connections are never handed over.
  auto opened = LoopbackRoute::open(main_thread_, hosts,
                                    [owner = owner_, this](std::uint64_t c, RoutedRequest r) {
                                      if (auto alive = owner.lock()) on_routed(c, std::move(r));
                                    });
  if (!opened.ok()) {
    // Without a server of our own (no loopback, or a platform without
    // one) the hosts take the Fetch route, which needs nothing of the
    // system.
    observe_({{"type", "program-route-unavailable"}, {"error", opened.error().message()}});
    return std::nullopt;
  }
  // Once loopback_ is set, fetch_serves_filters is false, so sessions then intercept only
  // documents, if anything.
  loopback_ = std::move(*opened);
  observe_(
      {{"type", "program-route"}, {"address", loopback_->address()}, {"port", loopback_->port()}});
  return RouteEndpoint{loopback_->address(), loopback_->port(), hosts};
}

std::optional<Json> RequestRoutes::session_fetch_patterns() const {
  if (!fetch_serves_filters() && !intercept_documents_) return std::nullopt;
  Json patterns = Json::array();
  if (fetch_serves_filters()) {
    for (const auto& filter : filters_.patterns()) {
      patterns.push_back({{"urlPattern", filter.source()}, {"requestStage", "Request"}});
    }
  }
  if (intercept_documents_) {
    patterns.push_back(
        {{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}});
  }
  return patterns;
}

std::optional<Json> RequestRoutes::worker_fetch_patterns() const {
  // Workers: only their requests matter.
  if (!fetch_serves_filters()) return std::nullopt;
  return session_fetch_patterns();
}

void RequestRoutes::on_request_paused(std::string_view session, const Json& params,
                                      bool page_main_frame) {
  const std::string request_id = params.value("requestId", std::string());
  const Json& request = params["request"];
  std::string url = request.value("url", std::string());
  if (auto fragment = request.find("urlFragment"); fragment != request.end()) {
    url += fragment->get<std::string>();
  }
  const std::string session_id(session);
  // It captures locals by reference. It is only called before this function returns, either
  // directly or as hand_over's not_handled.
  auto go_on = [&] {
    link_.send("Fetch.continueRequest", {{"requestId", request_id}}, session_id);
  };

  // Top-level navigations: the navigation check decides before they start.
  if (params.value("resourceType", std::string()) == "Document" && page_main_frame) {
    // With no navigation handler every navigation is allowed.
    const bool allowed = !handlers_.on_navigation || handlers_.on_navigation(url);
    observe_({{"type", "navigation-starting"}, {"url", url}, {"allowed", allowed}});
    if (!allowed) {
      link_.send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "Aborted"}},
                 session_id);
      return;
    }
  }

  // Documents that were intercepted only for the navigation check fall through here and continue
  // unchanged.
  if (!filters_.matches(url) || !handlers_.on_resource) return go_on();

  BrowserRequest browser_request;
  // The record holds views: the method must outlive the hand-over below.
  const std::string method = request.value("method", std::string("GET"));
  browser_request.method = method;
  for (const auto& [name, value] : request["headers"].items()) {
    // Non-string header values become empty strings.
    browser_request.headers.emplace_back(name, value.is_string() ? value.get<std::string>() : "");
  }
  // The body as bytes: the entries carry it in base64, whole.
  std::string body;
  bool body_ok = true;
  // postDataEntries is preferred over postData. An entry that fails to decode is left out of the
  // body but marks the whole body unreadable.
  if (auto entries = request.find("postDataEntries"); entries != request.end()) {
    for (const auto& entry : *entries) {
      auto bytes = base::base64_decode(entry.value("bytes", std::string()));
      if (!bytes) {
        body_ok = false;
      } else {
        body.append(*bytes);
      }
    }
  } else if (auto text = request.find("postData"); text != request.end()) {
    body.append(text->get<std::string>());
  }
  if (!body_ok) {
    // Because this reader is installed first, hand_over keeps it and the bytes that were decoded
    // are never served. They still count in the observed bodyLength.
    browser_request.body = [](std::span<char>) -> base::Result<std::size_t> {
      return base::Error("the request body could not be read");
    };
  }
  hand_over(
      std::move(browser_request), url, std::move(body),
      [session_id, request_id, url](RequestRoutes& routes, const ConvertedResponse& response) {
        Json params = {{"requestId", request_id},
                       {"responseCode", response.status},
                       {"responseHeaders", header_array(response.header_lines)},
                       {"responsePhrase", response.reason_phrase}};
        // An empty body leaves the "body" key out altogether.
        if (!response.body.empty()) params["body"] = base::base64_encode(response.body);
        routes.link_.send("Fetch.fulfillRequest", std::move(params), session_id);
        routes.observe_answer(url, response);
      },
      go_on);
}

void RequestRoutes::on_routed(std::uint64_t connection, RoutedRequest routed) {
  const std::string url = routed.uri;
  Sender send = [connection, url](RequestRoutes& routes, const ConvertedResponse& response) {
    // If the loopback route has been closed meanwhile, nothing is sent, but the answer is still
    // observed.
    if (routes.loopback_) routes.loopback_->answer(connection, response);
    routes.observe_answer(url, response);
  };
  if (!filters_.matches(url) || !handlers_.on_resource) {
    // Only the mapped hosts come this way; anything else is not ours to serve.
    return send(*this, bad_request_response());
  }
  BrowserRequest request;
  request.method = routed.method;
  request.headers = std::move(routed.headers);
  // A request dropped unanswered must not keep its connection: the browser
  // has only a few per host, and the page's next calls would wait forever.
  hand_over(
      std::move(request), url, std::move(routed.body), send,
      [this, send] { send(*this, bad_request_response()); },
      [connection, url](RequestRoutes& routes) {
        // Closing the connection frees it for the page's later requests.
        if (routes.loopback_) routes.loopback_->close(connection);
        routes.observe_({{"type", "scheme-dropped"}, {"url", url}});
      });
}

void RequestRoutes::hand_over(BrowserRequest request, const std::string& url, std::string body,
                              Sender send, const std::function<void()>& not_handled,
                              Dropper dropped) {
  Json headers = Json::array();
  for (const auto& [name, value] : request.headers) headers.push_back({name, value});
  observe_({{"type", "scheme-request"},
            {"method", request.method},
            {"url", url},
            {"headers", headers},
            {"bodyLength", body.size()}});
  // A reader the caller installed is kept. The shared buffer and offset let every copy of the
  // std::function read from the same position. For example, 10 bytes read into a 4-byte buffer
  // give 4, 4, 2, then 0.
  if (!body.empty() && !request.body) {
    auto shared = std::make_shared<std::string>(std::move(body));
    auto offset = std::make_shared<std::size_t>(0);
    request.body = [shared, offset](std::span<char> buffer) -> base::Result<std::size_t> {
      const std::size_t n = std::min(buffer.size(), shared->size() - *offset);
      std::copy_n(shared->data() + *offset, n, buffer.data());
      *offset += n;
      return n;
    };
  }
  // The event lives only for this call, so the handler must answer or take a deferral before it
  // returns.
  Event event(*this, std::move(request), url, std::move(send), std::move(dropped));
  handlers_.on_resource(event);
  // For the Fetch route this is go_on, which continues the request unchanged.
  if (!event.handled) not_handled();
}

void RequestRoutes::observe_answer(const std::string& url,
                                   const ConvertedResponse& response) const {
  // The answer's headers are reported in the same array form as Fetch.fulfillRequest gets them.
  observe_({{"type", "scheme-answer"},
            {"url", url},
            {"status", response.status},
            {"headers", header_array(response.header_lines)},
            {"bodyLength", response.body.size()}});
}

}  // namespace quilmar::browser::chromium
