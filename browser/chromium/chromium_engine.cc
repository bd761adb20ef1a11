#include "browser/chromium/chromium_engine.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "browser/chromium/chromium_process.h"
#include "browser/chromium/loopback_route.h"
#include "browser/chromium/window_embedder.h"

namespace quilmar::browser::chromium {

using Json = nlohmann::ordered_json;

namespace {

// The bindings the engine's first script wraps and then removes from the
// page's global object.
constexpr std::string_view kPostBinding = "__quilmar_webview_post__";
constexpr std::string_view kCloseBinding = "__quilmar_window_close__";

// Runs first in every document: window.chrome.webview.postMessage over the
// binding (strings only; anything else is dropped), window.open answering
// null, and, in the top document, window.close() reaching the host; keys
// and drags that are the window's, not the page's, stop here.
constexpr std::string_view kEngineScript = R"JS((() => {
  const g = globalThis;
  const post = g.__quilmar_webview_post__;
  const closeBinding = g.__quilmar_window_close__;
  try { delete g.__quilmar_webview_post__; delete g.__quilmar_window_close__; } catch (e) {}
  // No zoom and no developer tools from the keyboard: the browser's
  // shortcuts for them (Ctrl with plus, minus or 0; F12, Ctrl+Shift with
  // I, J or C) and Ctrl with the wheel reach the page first, and refused
  // here the browser does nothing. (The developer-tools policy cannot be
  // used: it also refuses the protocol the engine drives the page with.)
  g.addEventListener('keydown', (e) => {
    const k = e.key.length === 1 ? e.key.toUpperCase() : e.key;
    if (((e.ctrlKey || e.metaKey) && !e.altKey && '+-=_0'.includes(k)) || k === 'F12' ||
        (e.ctrlKey && e.shiftKey && 'IJC'.includes(k)))
      e.preventDefault();
  }, true);
  g.addEventListener('wheel', (e) => { if (e.ctrlKey) e.preventDefault(); },
                     { capture: true, passive: false });
  // Files dragged in from other programs belong to the window, never to the
  // page: its own handlers see nothing and the browser opens nothing. (The
  // shell takes such drags itself; where the browser's window gets one
  // first, as a WebView2 runtime's frame does, it stops here.) A drag that
  // started in this document stays the page's.
  let draggingFromPage = false;
  g.addEventListener('dragstart', () => { draggingFromPage = true; }, true);
  g.addEventListener('dragend', () => { draggingFromPage = false; }, true);
  for (const type of ['dragenter', 'dragover', 'dragleave', 'drop']) {
    g.addEventListener(type, (e) => {
      const types = e.dataTransfer ? Array.from(e.dataTransfer.types) : [];
      if (draggingFromPage || !types.includes('Files')) return;
      e.preventDefault();
      e.stopImmediatePropagation();
    }, true);
  }
  if (typeof post !== 'function') return;
  let chrome = g.chrome;
  if (typeof chrome !== 'object' || chrome === null) {
    chrome = {};
    Object.defineProperty(g, 'chrome', { value: chrome, writable: true, configurable: true });
  }
  const webview = Object.freeze({
    postMessage(message) { if (typeof message === 'string') post(message); }
  });
  Object.defineProperty(chrome, 'webview', { value: webview, enumerable: true });
  Object.defineProperty(g, 'open', {
    value: function open() { return null; }, writable: true, configurable: true });
  if (g === g.top && typeof closeBinding === 'function') {
    Object.defineProperty(g, 'close', {
      value: function close() { closeBinding(''); }, writable: true, configurable: true });
  }
})();)JS";

constexpr auto kCallTimeout = std::chrono::seconds(30);

constexpr std::string_view kRulesSwitch = "--host-resolver-rules=";
constexpr std::string_view kAddressSpaceSwitch = "--ip-address-space-overrides=";

std::string_view getenv_view(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::vector<std::string> hygiene_switches() {
  return {"--no-first-run", "--no-default-browser-check", "--disable-background-networking",
          "--disable-component-update", "--disable-sync", "--disable-default-apps",
          "--disable-domain-reliability", "--metrics-recording-only",
          // No keyring prompt; the profile stays readable by the next run.
          "--password-store=basic"};
}

std::vector<std::string> headed_switches() {
  return {// An application window: no tab strip, address bar or menu.
          "--app=data:text/html,",
          // No "unsupported command-line flag" infobar for the resolver
          // rules that route the program's hosts.
          "--test-type",
          // No "restore pages" bubble after a crash we recover from.
          "--hide-crash-restore-bubble",
          // No pinch zoom, and no swipe navigation.
          "--disable-pinch", "--overscroll-history-navigation=0"};
}

std::vector<std::string> route_hosts(const std::vector<std::string>& filters) {
  std::vector<std::string> hosts;
  for (std::string_view filter : filters) {
    // "http://ipc.*" -> "ipc.localhost", the one name pages use.
    const auto start = filter.find("://");
    if (start == std::string_view::npos || !filter.ends_with(".*")) continue;
    filter.remove_prefix(start + 3);
    filter.remove_suffix(1);
    hosts.push_back(std::string(filter) + "localhost");
  }
  return hosts;
}

std::vector<std::string> split_arguments(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto space = text.find(' ');
    if (space != 0) out.emplace_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return out;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// ---- Shared state ----------------------------------------------------------------

struct ChromiumEngine::Core : std::enable_shared_from_this<ChromiumEngine::Core> {
  Core(MainThreadPort& p, ChromiumOptions o)
      : port(p), options(std::move(o)), main_thread(std::this_thread::get_id()) {}

  MainThreadPort& port;
  ChromiumOptions options;
  std::thread::id main_thread;
  std::unique_ptr<ChromiumProcess> process;
  bool watching = false;
  // The program hosts' own route, when they take it.
  std::unique_ptr<LoopbackRoute> route;

  // How the browser is started, kept so that it can be started again after
  // it died.
  std::vector<std::string> launch_arguments;
  // Set while the engine itself ends the browser: its exit is no loss.
  bool shutting_down = false;

  // The page and the sessions of its out-of-process frames and workers.
  std::string page_target;
  std::string page_session;
  std::set<std::string, std::less<>> child_sessions;
  bool page_closed = false;
  // Where the content is, in the window (physical pixels); absent until the
  // host sizes it.
  std::optional<Bounds> bounds;
  bool visible = true;
  bool hiding_error_page = false;
  // The address of the last failed navigation already reported from
  // Page.navigate's reply, so that its error page is not reported again.
  std::string reported_failure;

  // What every session gets.
  std::vector<std::string> scripts;
  std::vector<std::string> filters;
  bool intercept_documents = false;
  ColorScheme color_scheme = ColorScheme::kLight;
  EngineSettings settings;

  // Handlers of the web view.
  WindowCloseHandler on_close;
  PageLoadHandler on_page_load;
  NavigationStartingHandler on_navigation;
  NewWindowHandler on_new_window;
  WebMessageHandler on_message;
  ResourceHandler on_resource;
  FocusHandler on_focus_gained, on_focus_lost;
  NavigationFailedHandler on_navigation_failed;
  ContentLostHandler on_content_lost;

  // Which frame each execution context belongs to, and each frame's address,
  // so that a message carries the address of the document that sent it.
  std::map<std::pair<std::string, int>, std::string> context_frames;
  std::map<std::string, std::string, std::less<>> frame_urls;

  DevToolsConnection& connection() { return process->connection(); }

  void observe(Json observation) {
    if (!options.observe) return;
    options.observe(observation);
  }

  Json fetch_patterns() const {
    Json patterns = Json::array();
    for (const auto& filter : route ? std::vector<std::string>() : filters) {
      patterns.push_back({{"urlPattern", filter}, {"requestStage", "Request"}});
    }
    if (intercept_documents) {
      patterns.push_back(
          {{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}});
    }
    return patterns;
  }

  std::vector<std::string> sessions() const {
    std::vector<std::string> all;
    if (!page_session.empty()) all.push_back(page_session);
    all.insert(all.end(), child_sessions.begin(), child_sessions.end());
    return all;
  }

  // The page session waits for each command (creation steps are
  // synchronous); child sessions queue theirs, in order, before they resume.
  base::Status command(const std::string& session, std::string_view method, Json params,
                       bool wait) {
    if (!wait) {
      connection().send(method, std::move(params), session);
      return {};
    }
    auto reply = connection().call(method, std::move(params), session, kCallTimeout);
    if (!reply.ok()) return reply.error();
    return {};
  }

  bool needs_fetch() const { return (!filters.empty() && !route) || intercept_documents; }

  base::Status on_every_session(std::string_view method, const Json& params) {
    for (const auto& session : sessions()) {
      if (auto s = command(session, method, params, session == page_session); !s.ok()) return s;
    }
    return {};
  }

  Json media_params() const {
    return {{"features",
             Json::array({{{"name", "prefers-color-scheme"},
                           {"value", color_scheme == ColorScheme::kDark ? "dark" : "light"}}})}};
  }

  // Everything a new session needs before its document runs.
  base::Status set_up_session(const std::string& session, bool wait, bool is_frame) {
    std::vector<std::pair<std::string_view, Json>> steps = {
        {"Runtime.addBinding", {{"name", kPostBinding}}},
        {"Runtime.addBinding", {{"name", kCloseBinding}}},
        {"Page.enable", Json::object()},
        {"Runtime.enable", Json::object()},
        {"Emulation.setEmulatedMedia", media_params()},
        {"Page.addScriptToEvaluateOnNewDocument", {{"source", kEngineScript}}},
    };
    if (!settings.scripts_enabled) {
      steps.emplace_back("Emulation.setScriptExecutionDisabled", Json{{"value", true}});
    }
    if (settings.user_agent) {
      steps.emplace_back("Emulation.setUserAgentOverride",
                         Json{{"userAgent", *settings.user_agent}});
    }
    for (const auto& script : scripts) {
      steps.emplace_back("Page.addScriptToEvaluateOnNewDocument", Json{{"source", script}});
    }
    if (needs_fetch()) {
      steps.emplace_back("Fetch.enable", Json{{"patterns", fetch_patterns()}});
    }
    steps.emplace_back(
        "Target.setAutoAttach",
        Json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
    if (is_frame) steps.emplace_back("Runtime.runIfWaitingForDebugger", Json::object());
    if (!wait) {
      for (auto& [method, params] : steps) connection().send(method, std::move(params), session);
      return {};
    }
    // The browser answers a session's commands in order: waiting for the
    // last reply waits for them all, with one round trip instead of many.
    auto failure = std::make_shared<std::optional<base::Error>>();
    bool last_done = false;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const bool last = i + 1 == steps.size();
      connection().send(steps[i].first, std::move(steps[i].second), session,
                        [failure, last, &last_done](base::Result<Json> reply) {
                          if (!reply.ok() && !*failure) *failure = reply.error();
                          if (last) last_done = true;
                        });
    }
    if (auto s = connection().wait_for([&] { return last_done; }, kCallTimeout); !s.ok()) {
      return s;
    }
    if (*failure) return **failure;
    return {};
  }

  // Until the page that replaces it is there, the browser's error page is
  // kept out of sight (headed browsers; headless has nothing to see).
  void hide_error_page() {
    if (!options.embedder || !on_navigation_failed) return;
    hiding_error_page = true;
    options.embedder->set_visible(false);
  }
  base::Status launch();
  base::Status attach_page();
  base::Status apply_bounds();
  void lost(ContentLoss loss);
  void handle_event(std::string_view session, std::string_view method, const Json& params);
  void on_request_paused(std::string_view session, const Json& params);
  void on_routed(std::uint64_t connection, RoutedRequest request);
  void hand_over(BrowserRequest request, const std::string& url, std::string body,
                 std::function<void(Core&, const ConvertedResponse&)> send,
                 const std::function<void()>& not_handled, std::function<void(Core&)> dropped = {});
  void pump();
};

// ---- Responders ---------------------------------------------------------------------

namespace {

Json header_array(std::string_view lines) {
  Json headers = Json::array();
  while (!lines.empty()) {
    auto end = lines.find('\n');
    std::string_view line = lines.substr(0, end);
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    auto colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    headers.push_back({{"name", line.substr(0, colon)}, {"value", line.substr(colon + 2)}});
  }
  return headers;
}

void observe_answer(ChromiumEngine::Core& core, const std::string& url,
                    const ConvertedResponse& response) {
  core.observe({{"type", "scheme-answer"},
                {"url", url},
                {"status", response.status},
                {"headers", header_array(response.header_lines)},
                {"bodyLength", response.body.size()}});
}

using Sender = std::function<void(ChromiumEngine::Core&, const ConvertedResponse&)>;

// What to do with a request that is dropped unanswered (a bridge call with
// a wrong key); runs on the main thread.
using Dropper = std::function<void(ChromiumEngine::Core&)>;

class ChromiumResponder final : public ResponderBackend {
 public:
  ChromiumResponder(std::weak_ptr<ChromiumEngine::Core> core, std::thread::id main_thread,
                    MainThreadPort& port, Sender send, Dropper dropped)
      : core_(std::move(core)),
        main_thread_(main_thread),
        port_(port),
        send_(std::move(send)),
        dropped_(std::move(dropped)) {}
  ~ChromiumResponder() override {
    if (delivered_ || !dropped_) return;
    auto run = [core = core_, dropped = std::move(dropped_)] {
      if (auto alive = core.lock()) dropped(*alive);
    };
    if (on_main_thread()) {
      run();
    } else {
      (void)port_.post(std::move(run));  // a loop that has ended closes everything anyway
    }
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  bool post_to_main(std::function<void()> task) override {
    return port_.post(std::move(task)).ok();
  }
  void deliver(const ConvertedResponse& response) override {
    delivered_ = true;
    auto core = core_.lock();
    if (!core || !core->process || core->connection().closed()) return;
    send_(*core, response);
  }

 private:
  std::weak_ptr<ChromiumEngine::Core> core_;
  std::thread::id main_thread_;
  MainThreadPort& port_;
  Sender send_;
  Dropper dropped_;
  bool delivered_ = false;
};

class InterceptedRequest final : public ResourceRequestEvent {
 public:
  InterceptedRequest(ChromiumEngine::Core& core, BrowserRequest request, std::string url,
                     Sender send, Dropper dropped)
      : core_(core),
        url_(std::move(url)),
        request_(std::move(request)),
        send_(std::move(send)),
        dropped_(std::move(dropped)) {
    request_.uri = url_;
  }
  const BrowserRequest& request() const override { return request_; }
  void answer_now(const ConvertedResponse& response) override {
    handled = true;
    send_(core_, response);
  }
  std::unique_ptr<ResponderBackend> take_deferral() override {
    handled = true;
    return std::make_unique<ChromiumResponder>(core_.weak_from_this(), core_.main_thread,
                                               core_.port, send_, dropped_);
  }
  bool handled = false;

 private:
  ChromiumEngine::Core& core_;
  std::string url_;
  BrowserRequest request_;
  Sender send_;
  Dropper dropped_;
};

}  // namespace

// ---- Events ----------------------------------------------------------------------------

void ChromiumEngine::Core::on_request_paused(std::string_view session, const Json& params) {
  const std::string request_id = params.value("requestId", std::string());
  const Json& request = params["request"];
  std::string url = request.value("url", std::string());
  if (auto fragment = request.find("urlFragment"); fragment != request.end()) {
    url += fragment->get<std::string>();
  }
  const std::string session_id(session);
  auto go_on = [&] {
    connection().send("Fetch.continueRequest", {{"requestId", request_id}}, session_id);
  };

  // Top-level navigations (the page's main frame has the target's id).
  if (params.value("resourceType", std::string()) == "Document" && session == page_session &&
      params.value("frameId", std::string()) == page_target) {
    const bool allowed = !on_navigation || on_navigation(url);
    observe({{"type", "navigation-starting"}, {"url", url}, {"allowed", allowed}});
    if (!allowed) {
      connection().send("Fetch.failRequest",
                        {{"requestId", request_id}, {"errorReason", "Aborted"}}, session_id);
      return;
    }
  }

  bool ours = false;
  for (const auto& filter : filters) ours = ours || glob_match(filter, url);
  if (!ours || !on_resource) return go_on();

  BrowserRequest browser_request;
  // The record holds views: the method must outlive the hand-over below.
  const std::string method = request.value("method", std::string("GET"));
  browser_request.method = method;
  for (const auto& [name, value] : request["headers"].items()) {
    browser_request.headers.emplace_back(name, value.is_string() ? value.get<std::string>() : "");
  }
  // The body as bytes: the entries carry it in base64, whole.
  auto body = std::make_shared<std::string>();
  bool body_ok = true;
  if (auto entries = request.find("postDataEntries"); entries != request.end()) {
    for (const auto& entry : *entries) {
      auto bytes = base64_decode(entry.value("bytes", std::string()));
      if (!bytes)
        body_ok = false;
      else
        body->append(*bytes);
    }
  } else if (auto text = request.find("postData"); text != request.end()) {
    body->append(text->get<std::string>());
  }
  if (!body_ok) {
    browser_request.body = [](std::span<char>) -> base::Result<std::size_t> {
      return base::Error("the request body could not be read");
    };
  }
  hand_over(
      std::move(browser_request), url, std::move(*body),
      [session_id, request_id, url](Core& core, const ConvertedResponse& response) {
        Json params = {{"requestId", request_id},
                       {"responseCode", response.status},
                       {"responseHeaders", header_array(response.header_lines)},
                       {"responsePhrase", response.reason_phrase}};
        if (!response.body.empty()) params["body"] = base64_encode(response.body);
        core.connection().send("Fetch.fulfillRequest", std::move(params), session_id);
        observe_answer(core, url, response);
      },
      go_on);
}

void ChromiumEngine::Core::hand_over(BrowserRequest request, const std::string& url,
                                     std::string body, Sender send,
                                     const std::function<void()>& not_handled, Dropper dropped) {
  Json headers = Json::array();
  for (const auto& [name, value] : request.headers) headers.push_back({name, value});
  observe({{"type", "scheme-request"},
           {"method", request.method},
           {"url", url},
           {"headers", headers},
           {"bodyLength", body.size()}});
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
  InterceptedRequest event(*this, std::move(request), url, std::move(send), std::move(dropped));
  on_resource(event);
  if (!event.handled) not_handled();
}

void ChromiumEngine::Core::on_routed(std::uint64_t connection, RoutedRequest routed) {
  const std::string url = routed.uri;
  std::weak_ptr<Core> weak = weak_from_this();
  Sender send = [connection, url](Core& core, const ConvertedResponse& response) {
    if (core.route) core.route->answer(connection, response);
    observe_answer(core, url, response);
  };
  bool ours = false;
  for (const auto& filter : filters) ours = ours || glob_match(filter, url);
  if (!ours || !on_resource) {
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
      [connection, url](Core& core) {
        if (core.route) core.route->close(connection);
        core.observe({{"type", "scheme-dropped"}, {"url", url}});
      });
}

void ChromiumEngine::Core::handle_event(std::string_view session, std::string_view method,
                                        const Json& params) {
  if (method == "Fetch.requestPaused") return on_request_paused(session, params);

  if (method == "Runtime.bindingCalled") {
    const std::string name = params.value("name", std::string());
    const int context = params.value("executionContextId", 0);
    std::string source;
    if (auto frame = context_frames.find({std::string(session), context});
        frame != context_frames.end()) {
      if (auto url = frame_urls.find(frame->second); url != frame_urls.end()) source = url->second;
    }
    if (name == kPostBinding) {
      const std::string text = params.value("payload", std::string());
      observe({{"type", "web-message"}, {"source", source}, {"text", text}});
      if (on_message) on_message(source, text);
    } else if (name == kCloseBinding && session == page_session && !page_closed) {
      observe({{"type", "window-close-requested"}});
      if (on_close) on_close();
    }
    return;
  }
  if (method == "Runtime.executionContextCreated") {
    const Json& context = params["context"];
    const Json aux = context.value("auxData", Json::object());
    if (aux.value("isDefault", false)) {
      context_frames[{std::string(session), context.value("id", 0)}] =
          aux.value("frameId", std::string());
    }
    return;
  }
  if (method == "Runtime.executionContextDestroyed") {
    context_frames.erase({std::string(session), params.value("executionContextId", 0)});
    return;
  }
  if (method == "Page.frameNavigated") {
    const Json& frame = params["frame"];
    const std::string url = frame.value("url", std::string()) + frame.value("urlFragment", "");
    frame_urls[frame.value("id", std::string())] = url;
    if (!frame.contains("parentId") && session == page_session) {
      observe({{"type", "navigated"}, {"url", url}});
      if (!frame.contains("unreachableUrl") && hiding_error_page) {
        hiding_error_page = false;
        if (options.embedder) options.embedder->set_visible(visible);
      }
      // The browser committed its error page for an address it could not
      // load.
      if (auto unreachable = frame.find("unreachableUrl"); unreachable != frame.end()) {
        const std::string failed = unreachable->get<std::string>();
        observe({{"type", "navigation-unreachable"}, {"url", failed}});
        // A navigation of the page's own (a link) that failed; one this
        // engine started was reported with its reply already.
        if (std::exchange(reported_failure, {}) != failed && on_navigation_failed) {
          hide_error_page();
          on_navigation_failed(failed, {});
        }
      }
    }
    return;
  }
  if (method == "Target.targetCrashed" && params.value("targetId", std::string()) == page_target &&
      !page_closed) {
    lost(ContentLoss::kRenderer);
    return;
  }
  if (method == "Page.frameStartedNavigating" && !intercept_documents && on_navigation &&
      session == page_session && params.value("frameId", std::string()) == page_target) {
    const std::string type = params.value("navigationType", std::string());
    if (type.find("ameDocument") != std::string::npos &&
        type.find("ifferentDocument") == std::string::npos)
      return;  // same-document navigations never load anything
    const std::string url = params.value("url", std::string());
    const bool allowed = on_navigation(url);
    observe({{"type", "navigation-starting"}, {"url", url}, {"allowed", allowed}});
    // Without interception a refusal can only stop what has started.
    if (!allowed) connection().send("Page.stopLoading", Json::object(), page_session);
    return;
  }
  if (method == "Page.navigatedWithinDocument") {
    frame_urls[params.value("frameId", std::string())] = params.value("url", std::string());
    return;
  }
  if ((method == "Page.frameStartedLoading" || method == "Page.frameStoppedLoading") &&
      session == page_session && params.value("frameId", std::string()) == page_target) {
    const bool started = method == "Page.frameStartedLoading";
    const std::string url = frame_urls.count(page_target) ? frame_urls[page_target] : "";
    observe({{"type", started ? "page-load-started" : "page-load-finished"}, {"url", url}});
    if (on_page_load) on_page_load(started, url);
    return;
  }
  if (method == "Target.attachedToTarget") {
    const std::string child = params.value("sessionId", std::string());
    const Json& info = params["targetInfo"];
    const std::string type = info.value("type", std::string());
    child_sessions.insert(child);
    if (type == "iframe") {
      (void)set_up_session(child, /*wait=*/false, /*is_frame=*/true);
    } else {
      // Workers: only their requests matter.
      if (!filters.empty() && !route) {
        connection().send("Fetch.enable", {{"patterns", fetch_patterns()}}, child);
      }
      connection().send("Runtime.runIfWaitingForDebugger", Json::object(), child);
    }
    return;
  }
  if (method == "Target.detachedFromTarget") {
    const std::string child = params.value("sessionId", std::string());
    child_sessions.erase(child);
    if (child == page_session && !page_closed) {
      page_closed = true;
      observe({{"type", "content-gone"}});
    }
    return;
  }
  if (method == "Target.targetCreated") {
    const Json& info = params["targetInfo"];
    // Any other page is a window the page asked for (a link with a target of
    // its own, a middle click): it never stays.
    if (!page_target.empty() && info.value("type", std::string()) == "page" &&
        info.value("targetId", std::string()) != page_target) {
      const std::string url = info.value("url", std::string());
      observe({{"type", "new-window"}, {"url", url}});
      if (on_new_window) on_new_window(url);
      connection().send("Target.closeTarget", {{"targetId", info.value("targetId", "")}});
    }
    return;
  }
}

void ChromiumEngine::Core::pump() {
  if (!process) return;
  if (!connection().pump() && watching) {
    connection().unwatch(port);
    watching = false;
    observe({{"type", "browser-exited"}});
    if (options.embedder) options.embedder->detach();
    // A browser whose last window the page closed ends by itself.
    if (!shutting_down && !page_closed) lost(ContentLoss::kBrowser);
  }
}

void ChromiumEngine::Core::lost(ContentLoss loss) {
  observe(
      {{"type", "content-lost"}, {"what", loss == ContentLoss::kBrowser ? "browser" : "renderer"}});
  // On a later turn: recovery starts a browser and waits for it, which must
  // not happen inside the event that reported the loss.
  std::weak_ptr<Core> weak = weak_from_this();
  (void)port.post([weak, loss] {
    auto core = weak.lock();
    if (core && core->on_content_lost) core->on_content_lost(loss);
  });
}

base::Status ChromiumEngine::Core::launch() {
  if (options.embedder) {
    if (auto s = options.embedder->prepare(); !s.ok()) return s;
  }
  auto started = ChromiumProcess::launch(options.executable, launch_arguments);
  if (!started.ok()) return started.error();
  process = std::move(*started);
  if (options.embedder) options.embedder->attach(process->pid());
  std::weak_ptr<Core> weak = weak_from_this();
  connection().set_event_handler(
      [weak](std::string_view session, std::string_view method, const Json& params) {
        if (auto core = weak.lock()) core->handle_event(session, method, params);
      });
  if (auto s = connection().watch(port,
                                  [weak] {
                                    if (auto core = weak.lock()) core->pump();
                                  });
      !s.ok()) {
    return s;
  }
  watching = true;
  auto discover =
      connection().call("Target.setDiscoverTargets", {{"discover", true}}, {}, kCallTimeout);
  if (!discover.ok()) return discover.error();
  observe({{"type", "browser-started"}, {"pid", process->pid()}});
  return {};
}

base::Status ChromiumEngine::Core::attach_page() {
  auto targets = connection().call("Target.getTargets", Json::object(), {}, kCallTimeout);
  if (!targets.ok()) return targets.error();
  for (const auto& info : targets->value("targetInfos", Json::array())) {
    if (info.value("type", std::string()) == "page") {
      page_target = info.value("targetId", std::string());
      break;
    }
  }
  if (page_target.empty()) {
    auto created =
        connection().call("Target.createTarget", {{"url", "about:blank"}}, {}, kCallTimeout);
    if (!created.ok()) return created.error();
    page_target = created->value("targetId", std::string());
  }
  auto attached = connection().call(
      "Target.attachToTarget", {{"targetId", page_target}, {"flatten", true}}, {}, kCallTimeout);
  if (!attached.ok()) return attached.error();
  page_session = attached->value("sessionId", std::string());
  return set_up_session(page_session, /*wait=*/true, /*is_frame=*/false);
}

base::Status ChromiumEngine::Core::apply_bounds() {
  if (!bounds || bounds->width == 0 || bounds->height == 0 || page_closed) return {};
  if (options.embedder) {
    // A headed browser's viewport is its window: real geometry.
    options.embedder->set_bounds(*bounds);
    return {};
  }
  // Headless, the viewport is all there is. Not waited for: sizing never
  // fails creation, and the page may already be calling the bridge.
  return command(page_session, "Emulation.setDeviceMetricsOverride",
                 {{"width", bounds->width},
                  {"height", bounds->height},
                  {"deviceScaleFactor", 0},
                  {"mobile", false}},
                 false);
}

// ---- The web view, controller and environment ------------------------------------------

namespace {

class ChromiumWebview final : public EngineWebview {
 public:
  explicit ChromiumWebview(std::shared_ptr<ChromiumEngine::Core> core) : core_(std::move(core)) {}

  base::Status set_preferred_color_scheme(ColorScheme scheme) override {
    core_->color_scheme = scheme;
    return core_->on_every_session("Emulation.setEmulatedMedia", core_->media_params());
  }
  base::Status apply_settings(const EngineSettings& settings) override {
    core_->settings = settings;
    if (!settings.scripts_enabled) {
      if (auto s =
              core_->on_every_session("Emulation.setScriptExecutionDisabled", {{"value", true}});
          !s.ok())
        return s;
    }
    if (settings.user_agent) {
      return core_->on_every_session("Emulation.setUserAgentOverride",
                                     {{"userAgent", *settings.user_agent}});
    }
    return {};
  }
  base::Status on_window_close_requested(WindowCloseHandler handler) override {
    core_->on_close = std::move(handler);
    return {};
  }
  base::Status on_page_load(PageLoadHandler handler) override {
    core_->on_page_load = std::move(handler);
    return {};
  }
  base::Status on_navigation_starting(NavigationStartingHandler handler) override {
    core_->on_navigation = std::move(handler);
    if (core_->options.route != ProgramRoute::kFetch) return {};
    core_->intercept_documents = true;
    return enable_fetch();
  }
  base::Status on_new_window_requested(NewWindowHandler handler) override {
    core_->on_new_window = std::move(handler);
    return {};
  }
  base::Status on_web_message(WebMessageHandler handler) override {
    core_->on_message = std::move(handler);
    return {};
  }
  base::Status add_resource_filter(std::string_view filter) override {
    core_->filters.emplace_back(filter);
    if (core_->route) return {};  // the hosts were routed when the browser started
    return enable_fetch();
  }
  base::Status on_resource_requested(ResourceHandler handler) override {
    core_->on_resource = std::move(handler);
    return {};
  }
  base::Status add_script_on_document_created(std::string_view script) override {
    core_->scripts.emplace_back(script);
    return core_->on_every_session("Page.addScriptToEvaluateOnNewDocument", {{"source", script}});
  }
  base::Status navigate(std::string_view uri) override {
    // Not waited for: its reply comes only once the page has answered, and
    // the bridge must be served meanwhile.
    std::weak_ptr<ChromiumEngine::Core> weak = core_;
    core_->connection().send(
        "Page.navigate", {{"url", uri}}, core_->page_session,
        [weak, url = std::string(uri)](base::Result<Json> reply) {
          auto core = weak.lock();
          if (!core || !reply.ok()) return;
          const std::string error = reply->value("errorText", std::string());
          // Aborted: another navigation took its place, nothing failed.
          if (error.empty() || error == "net::ERR_ABORTED") return;
          core->observe({{"type", "navigation-failed"}, {"url", url}, {"error", error}});
          // The reply comes before the browser shows its error page: what
          // the handler loads instead replaces it before it is painted.
          core->reported_failure = url;
          core->hide_error_page();
          if (core->on_navigation_failed) core->on_navigation_failed(url, error);
        });
    return {};
  }
  base::Status reload() override {
    if (core_->page_closed) return {};
    return core_->command(core_->page_session, "Page.reload", Json::object(), false);
  }
  base::Status on_navigation_failed(NavigationFailedHandler handler) override {
    core_->on_navigation_failed = std::move(handler);
    return {};
  }
  base::Status on_content_lost(ContentLostHandler handler) override {
    core_->on_content_lost = std::move(handler);
    return {};
  }
  base::Status evaluate(std::string_view script, EvaluationCallback done) override {
    if (core_->page_closed) return {};
    std::weak_ptr<ChromiumEngine::Core> weak = core_;
    std::string text(script);
    core_->connection().send(
        "Runtime.evaluate", {{"expression", text}, {"returnByValue", true}}, core_->page_session,
        [weak, text, done](base::Result<Json> reply) {
          base::Result<std::string> result = std::string("null");
          if (!reply.ok()) {
            result = reply.error();
          } else if (auto ex = reply->find("exceptionDetails"); ex != reply->end()) {
            const Json exception = ex->value("exception", Json::object());
            result = base::Error(exception.value("description", ex->value("text", "exception")));
          } else {
            const Json value = reply->value("result", Json::object());
            if (value.contains("value")) result = value["value"].dump();
          }
          if (auto core = weak.lock()) {
            core->observe({{"type", "evaluation"},
                           {"script", text.size() > 300 ? text.substr(0, 300) + "…" : text},
                           {"ok", result.ok()},
                           {"result", result.ok() ? *result : result.error().message()}});
          }
          if (done) done(std::move(result));
        });
    return {};
  }

 private:
  base::Status enable_fetch() {
    return core_->on_every_session("Fetch.enable", {{"patterns", core_->fetch_patterns()}});
  }

  std::shared_ptr<ChromiumEngine::Core> core_;
};

class ChromiumController final : public EngineController {
 public:
  explicit ChromiumController(std::shared_ptr<ChromiumEngine::Core> core)
      : core_(core), webview_(core) {}

  EngineWebview& webview() override { return webview_; }
  base::Status set_bounds(Bounds bounds) override {
    core_->bounds = bounds;
    return core_->apply_bounds();
  }
  base::Status set_visible(bool visible) override {
    core_->visible = visible;
    if (core_->options.embedder && !core_->hiding_error_page) {
      core_->options.embedder->set_visible(visible);
    }
    return {};
  }
  base::Status move_focus() override {
    if (core_->page_closed) return {};
    if (core_->options.embedder) {
      // The window system reports the focus when it arrives.
      core_->options.embedder->focus();
      return {};
    }
    // Headless, nothing else can have the focus: the page always has it.
    if (auto s = core_->command(core_->page_session, "Emulation.setFocusEmulationEnabled",
                                {{"enabled", true}}, false);
        !s.ok())
      return s;
    if (core_->on_focus_gained) core_->on_focus_gained();
    return {};
  }
  base::Status notify_parent_moved() override {
    if (core_->options.embedder) core_->options.embedder->parent_moved();
    return {};
  }
  base::Status set_allow_external_drop(bool) override { return {}; }
  // Where the window system delivers drops to the browser's own windows
  // (OLE), the embedder takes them there; where the shell's top-level
  // window is the drop target (XDND), it has nothing to do.
  base::Status install_drop_targets(DropHandler handler) override {
    if (!core_->options.embedder) return {};
    return core_->options.embedder->install_drop_targets(std::move(handler));
  }
  base::Status on_focus_gained(FocusHandler handler) override {
    core_->on_focus_gained = std::move(handler);
    return {};
  }
  base::Status on_focus_lost(FocusHandler handler) override {
    core_->on_focus_lost = std::move(handler);
    return {};
  }
  void close() override {
    if (core_->page_closed || !core_->process) return;
    core_->page_closed = true;
    core_->connection().send("Target.closeTarget", {{"targetId", core_->page_target}});
    core_->observe({{"type", "content-removed"}});
  }
  base::Status restart() override {
    ChromiumEngine::Core& core = *core_;
    if (core.page_closed) return {};
    if (core.process) {
      if (core.watching) core.connection().unwatch(core.port);
      core.watching = false;
      core.shutting_down = true;
      core.process->shut_down(1000);
      core.shutting_down = false;
      core.process.reset();
    }
    core.page_target.clear();
    core.page_session.clear();
    core.child_sessions.clear();
    core.context_frames.clear();
    core.frame_urls.clear();
    if (auto s = core.launch(); !s.ok()) return s;
    if (auto s = core.attach_page(); !s.ok()) return s;
    if (auto s = core.apply_bounds(); !s.ok()) return s;
    return move_focus();
  }

 private:
  std::shared_ptr<ChromiumEngine::Core> core_;
  ChromiumWebview webview_;
};

class ChromiumEnvironment final : public EngineEnvironment {
 public:
  explicit ChromiumEnvironment(std::shared_ptr<ChromiumEngine::Core> core)
      : core_(std::move(core)) {}

  base::Result<std::unique_ptr<EngineController>> create_controller() override {
    if (auto s = core_->attach_page(); !s.ok()) return s.error();
    return std::unique_ptr<EngineController>(std::make_unique<ChromiumController>(core_));
  }

 private:
  std::shared_ptr<ChromiumEngine::Core> core_;
};

}  // namespace

// ---- The engine -------------------------------------------------------------------

ChromiumEngine::ChromiumEngine(MainThreadPort& port, ChromiumOptions options)
    : core_(std::make_shared<Core>(port, std::move(options))) {
  if (core_->options.executable.empty()) {
    core_->options.executable = find_browser_executable().value_or("");
  }
}

ChromiumEngine::~ChromiumEngine() { shut_down(); }

bool ChromiumEngine::runtime_present() { return !core_->options.executable.empty(); }

void ChromiumEngine::report_missing_runtime() {
  // The dialog belongs to the window system's shell; the headless runner
  // has none, and the start failure on standard error says it all.
  if (core_->options.report_missing_runtime) core_->options.report_missing_runtime();
}

base::Status ChromiumEngine::create_container(std::uint64_t parent, bool visible) {
  // Headless, the browser has no window to place.
  if (!core_->options.embedder) return {};
  return core_->options.embedder->set_parent(parent, visible);
}

base::Result<std::unique_ptr<EngineEnvironment>> ChromiumEngine::create_environment(
    const EnvironmentOptions& options) {
  if (core_->process) return base::Error("the browser environment exists already");
  std::vector<std::string> arguments = split_arguments(options.browser_arguments);
  for (auto& s : hygiene_switches()) arguments.push_back(std::move(s));

  // The program hosts go to our own loopback server, in this browser only.
  // Secure forms would need a certificate there: they take the Fetch route.
  std::string rules;
  std::string overrides;
  bool routable =
      core_->options.route == ProgramRoute::kLoopback && !options.program_filters.empty();
  for (const auto& filter : options.program_filters) {
    routable = routable && filter.starts_with("http://");
  }
  if (routable) {
    std::weak_ptr<Core> weak = core_;
    auto route = LoopbackRoute::open(core_->port, route_hosts(options.program_filters),
                                     [weak](std::uint64_t c, RoutedRequest r) {
                                       if (auto core = weak.lock())
                                         core->on_routed(c, std::move(r));
                                     });
    if (route.ok()) {
      core_->route = std::move(*route);
    } else {
      // Without a server of our own (no loopback, or a platform without
      // one) the hosts take the Fetch route, which needs nothing of the
      // system.
      core_->observe({{"type", "program-route-unavailable"}, {"error", route.error().message()}});
    }
  }
  if (core_->route) {
    const std::string endpoint =
        core_->route->address() + ":" + std::to_string(core_->route->port());
    // Exactly the program's own names: a real site called ipc.<something>
    // keeps resolving as it should.
    for (const auto& host : route_hosts(options.program_filters)) {
      if (!rules.empty()) rules += ", ";
      rules += "MAP " + host + " " + endpoint;
    }
    // A public page may reach our server, and only it: the browser's
    // protection of local addresses stays in force for every other one.
    overrides = endpoint + "=public";
    core_->observe({{"type", "program-route"},
                    {"address", core_->route->address()},
                    {"port", core_->route->port()}});
  }
  std::vector<std::string> extra;
  for (const auto& argument : core_->options.extra_arguments) {
    // One switch holds every entry: Chromium keeps only the last one given.
    if (argument.starts_with(kRulesSwitch)) {
      if (!rules.empty()) rules += ", ";
      rules += argument.substr(kRulesSwitch.size());
    } else if (argument.starts_with(kAddressSpaceSwitch)) {
      if (!overrides.empty()) overrides += ",";
      overrides += argument.substr(kAddressSpaceSwitch.size());
    } else {
      extra.push_back(argument);
    }
  }
  // As the Windows loader does, the variable replaces the profile folder.
  std::string profile(getenv_view("WEBVIEW2_USER_DATA_FOLDER"));
  if (profile.empty() && options.profile_folder) profile = *options.profile_folder;
  if (!profile.empty()) {
    arguments.push_back("--user-data-dir=" + profile + "/EBWebView");
  }
  if (!options.language.empty()) arguments.push_back("--lang=" + options.language);
  if (core_->options.headless) arguments.push_back("--headless");
  for (auto& argument : platform_switches()) arguments.push_back(std::move(argument));
  for (auto& argument : extra) arguments.push_back(std::move(argument));
  if (!rules.empty()) arguments.push_back(std::string(kRulesSwitch) + rules);
  if (!overrides.empty()) arguments.push_back(std::string(kAddressSpaceSwitch) + overrides);
  if (core_->options.embedder) {
    for (auto& argument : headed_switches()) arguments.push_back(std::move(argument));
    for (auto& argument : headed_platform_switches()) arguments.push_back(std::move(argument));
  } else {
    arguments.push_back("about:blank");
  }
  core_->launch_arguments = std::move(arguments);
  if (auto s = core_->launch(); !s.ok()) return s.error();
  std::weak_ptr<Core> weak = core_;
  if (core_->options.embedder) {
    core_->options.embedder->on_focus_changed([weak](bool focused) {
      auto core = weak.lock();
      if (!core) return;
      const FocusHandler& handler = focused ? core->on_focus_gained : core->on_focus_lost;
      if (handler) handler();
    });
  }
  return std::unique_ptr<EngineEnvironment>(std::make_unique<ChromiumEnvironment>(core_));
}

void ChromiumEngine::shut_down() {
  if (!core_->process) return;
  if (core_->watching) {
    core_->connection().unwatch(core_->port);
    core_->watching = false;
  }
  core_->shutting_down = true;
  // What the browser still says while it ends must not reach the web
  // view's handlers: their owners may be gone already (the engine ends
  // with the application).
  core_->connection().set_event_handler({});
  core_->process->shut_down();
  core_->process.reset();
  core_->route.reset();
}

}  // namespace quilmar::browser::chromium
