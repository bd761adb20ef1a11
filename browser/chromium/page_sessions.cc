/*
 * Drives the page's sessions over the protocol link. attach_page() finds or creates the single
 * page target, attaches to it with a flattened session, and runs set_up on it, waiting for the
 * replies. Sessions the browser auto-attaches beneath it arrive through attached() and are
 * recorded as children. Frames get the same set-up without waiting; workers get only request
 * interception; each is then released from its start pause. Execution-context and navigation
 * events fill a context-to-frame map and a frame-to-address map, which document_of() joins.
 * forget() empties that per-browser state but keeps setup_ and closed_.
 */
#include "browser/chromium/page_sessions.h"

#include <memory>

#include "browser/chromium/engine_script.h"
#include "browser/chromium/request_routes.h"
#include "browser/chromium/webview_policy.h"

namespace quilmar::browser::chromium {

PageSessions::PageSessions(ProtocolLink& link, const RequestRoutes& routes)
    : link_(link), routes_(routes) {}

base::Status PageSessions::attach_page() {
  auto targets = link_.call("Target.getTargets", Json::object());
  if (!targets.ok()) return targets.error();
  // Takes the first target of type page; when none is found, a blank one is created below.
  for (const auto& info : targets->value("targetInfos", Json::array())) {
    if (info.value("type", std::string()) == "page") {
      page_target_ = info.value("targetId", std::string());
      break;
    }
  }
  if (page_target_.empty()) {
    auto created = link_.call("Target.createTarget", {{"url", "about:blank"}});
    if (!created.ok()) return created.error();
    page_target_ = created->value("targetId", std::string());
  }
  // With flatten, the session's traffic shares this link, tagged by session id, which is how call
  // and send address it.
  auto attached =
      link_.call("Target.attachToTarget", {{"targetId", page_target_}, {"flatten", true}});
  if (!attached.ok()) return attached.error();
  page_session_ = attached->value("sessionId", std::string());
  return set_up(page_session_, /*wait=*/true, /*is_frame=*/false);
}

void PageSessions::forget() {
  page_target_.clear();
  page_session_.clear();
  child_sessions_.clear();
  context_frames_.clear();
  frame_urls_.clear();
}

// Only the page's reply is awaited, and an error there returns before any child is sent to; child
// sends carry no callback.
base::Status PageSessions::on_every_session(std::string_view method, const Json& params) {
  if (!page_session_.empty()) {
    if (auto reply = link_.call(method, params, page_session_); !reply.ok()) return reply.error();
  }
  for (const auto& session : child_sessions_) link_.send(method, params, session);
  return {};
}

// Any scheme other than kDark yields "light".
Json PageSessions::media_params() const {
  const bool dark = setup_.color_scheme == ColorScheme::kDark;
  return {{"features",
           Json::array({{{"name", "prefers-color-scheme"}, {"value", dark ? "dark" : "light"}}})}};
}

base::Status PageSessions::set_up(const std::string& session, bool wait, bool is_frame) {
  std::vector<std::pair<std::string_view, Json>> steps = {
      {"Runtime.addBinding", {{"name", kPostBinding}}},
      {"Runtime.addBinding", {{"name", kCloseBinding}}},
      {"Page.enable", Json::object()},
      {"Runtime.enable", Json::object()},
      {"Emulation.setEmulatedMedia", media_params()},
      {"Page.addScriptToEvaluateOnNewDocument", {{"source", engine_script()}}},
  };
  if (setup_.viewport_reports) {
    // Lands at index 2, after the two bindings and before Page.enable.
    steps.emplace(steps.begin() + 2, "Runtime.addBinding", Json{{"name", kViewportBinding}});
  }
  if (!setup_.settings.scripts_enabled) {
    steps.emplace_back("Emulation.setScriptExecutionDisabled", Json{{"value", true}});
  }
  if (setup_.settings.user_agent) {
    steps.emplace_back("Emulation.setUserAgentOverride",
                       Json{{"userAgent", *setup_.settings.user_agent}});
  }
  for (const auto& script : setup_.scripts) {
    steps.emplace_back("Page.addScriptToEvaluateOnNewDocument", Json{{"source", script}});
  }
  if (auto patterns = routes_.session_fetch_patterns()) {
    steps.emplace_back("Fetch.enable", Json{{"patterns", std::move(*patterns)}});
  }
  // Pauses this session's own new frames and workers until attached() has set them up.
  steps.emplace_back(
      "Target.setAutoAttach",
      Json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
  // A frame was attached paused, so it is released last, after every script and binding is
  // registered.
  if (is_frame) steps.emplace_back("Runtime.runIfWaitingForDebugger", Json::object());
  if (!wait) {
    for (auto& [method, params] : steps) link_.send(method, std::move(params), session);
    return {};
  }
  // The browser answers a session's commands in order: waiting for the
  // last reply waits for them all, with one round trip instead of many.
  auto failure = std::make_shared<std::optional<base::Error>>();
  bool last_done = false;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const bool last = i + 1 == steps.size();
    link_.send(steps[i].first, std::move(steps[i].second), session,
               [failure, last, &last_done](base::Result<Json> reply) {
                 if (!reply.ok() && !*failure) *failure = reply.error();
                 if (last) last_done = true;
               });
  }
  // Returns the wait's own failure before any reply error is looked at.
  if (auto s = link_.wait_for([&] { return last_done; }); !s.ok()) return s;
  if (*failure) return **failure;
  return {};
}

// Only events on a non-empty session become children.
void PageSessions::attached(std::string_view session, const Json& params) {
  // Children are attached automatically beneath the page's session (and
  // beneath theirs); the browser's own session attaches nothing by itself.
  if (session.empty()) return;
  const std::string child = params.value("sessionId", std::string());
  const Json& info = params["targetInfo"];
  // Recorded before set-up, so later on_every_session calls reach it whatever its type.
  child_sessions_.insert(child);
  if (info.value("type", std::string()) == "iframe") {
    (void)set_up(child, /*wait=*/false, /*is_frame=*/true);
    return;
  }
  // Workers: only their requests matter.
  if (auto patterns = routes_.worker_fetch_patterns()) {
    link_.send("Fetch.enable", {{"patterns", std::move(*patterns)}}, child);
  }
  // Sent even when there are no worker patterns; otherwise the worker would stay paused.
  link_.send("Runtime.runIfWaitingForDebugger", Json::object(), child);
}

// page_session_ is never in child_sessions_, so for the page the erase finds nothing.
bool PageSessions::detached(const Json& params) {
  const std::string child = params.value("sessionId", std::string());
  child_sessions_.erase(child);
  // The page went without the engine closing it (the browser closed its
  // window): the content is lost, not removed.
  return child == page_session_ && !closed_;
}

void PageSessions::context_created(std::string_view session, const Json& params) {
  const Json& context = params["context"];
  const Json aux = context.value("auxData", Json::object());
  // Only a frame's default context is mapped; document_of returns empty for any other context.
  if (aux.value("isDefault", false)) {
    // Keyed by session and id because ids repeat across sessions: context 3 of session A and
    // context 3 of session B are separate entries.
    context_frames_[{std::string(session), context.value("id", 0)}] =
        aux.value("frameId", std::string());
  }
}

void PageSessions::context_destroyed(std::string_view session, const Json& params) {
  // A missing id reads as 0.
  context_frames_.erase({std::string(session), params.value("executionContextId", 0)});
}

std::string PageSessions::frame_navigated(const Json& frame) {
  std::string url = frame.value("url", std::string()) + frame.value("urlFragment", "");
  frame_urls_[frame.value("id", std::string())] = url;
  return url;
}

void PageSessions::navigated_within_document(const Json& params) {
  frame_urls_[params.value("frameId", std::string())] = params.value("url", std::string());
}

std::string PageSessions::frame_url(std::string_view frame) const {
  auto url = frame_urls_.find(frame);
  return url == frame_urls_.end() ? std::string() : url->second;
}

// Empty when the context is unknown or its frame has no address yet.
std::string PageSessions::document_of(std::string_view session, int context) const {
  auto frame = context_frames_.find({std::string(session), context});
  return frame == context_frames_.end() ? std::string() : frame_url(frame->second);
}

}  // namespace quilmar::browser::chromium
