#include "browser/chromium/protocol_events.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "browser/chromium/engine_script.h"
#include "browser/chromium/webview_policy.h"

namespace quilmar::browser::chromium {

namespace {

using Core = ChromiumEngine::Core;
using Handler = void (*)(Core& core, std::string_view session, const Json& params);

// ---- Messages and the page's own window.close() ------------------------------------

// The bindings of the engine's first script; the sender is the document of
// the calling execution context, never the page as a whole.
void binding_called(Core& core, std::string_view session, const Json& params) {
  const std::string name = params.value("name", std::string());
  const std::string source =
      core.sessions.document_of(session, params.value("executionContextId", 0));
  if (name == kPostBinding) {
    const std::string text = params.value("payload", std::string());
    core.observe({{"type", "web-message"}, {"source", source}, {"text", text}});
    if (core.handlers.on_message) core.handlers.on_message(source, text);
  } else if (name == kCloseBinding && core.sessions.is_page(session) && !core.sessions.closed()) {
    core.observe({{"type", "window-close-requested"}});
    if (core.handlers.on_close) core.handlers.on_close();
  } else if (name == kViewportBinding && core.sessions.is_page(session) && core.options.embedder) {
    const Json sizes = Json::parse(params.value("payload", std::string()), nullptr, false);
    if (!sizes.is_array() || sizes.size() != 5) return;
    for (const auto& size : sizes) {
      if (!size.is_number() || size.get<double>() < 0) return;
    }
    const double ratio = sizes[4].get<double>();
    if (ratio <= 0) return;
    core.options.embedder->viewport_reported(
        {sizes[0].get<double>() * ratio, sizes[1].get<double>() * ratio,
         sizes[2].get<double>() * ratio, sizes[3].get<double>() * ratio});
  }
}

// ---- Navigations and loads of the page ---------------------------------------------

// The browser's blank start page is never a page to go back to (the
// context menu's Back, history.back()): the history starts with the first
// page that is not blank. The reset is sent when that page commits and
// again when it has loaded: on a busy machine the first may reach the
// browser before its own history holds the new entry, which then keeps
// the blank page behind it.
void forget_blank_start(Core& core, std::string_view session, const std::string& url, bool loaded) {
  if (core.history_started || url.empty() || url.starts_with("data:") ||
      url.starts_with("about:")) {
    return;
  }
  core.link.send("Page.resetNavigationHistory", Json::object(), session);
  if (loaded) core.history_started = true;
}

void frame_navigated(Core& core, std::string_view session, const Json& params) {
  const Json& frame = params["frame"];
  const std::string url = core.sessions.frame_navigated(frame);
  if (frame.contains("parentId") || !core.sessions.is_page(session)) return;
  core.observe({{"type", "navigated"}, {"url", url}});
  forget_blank_start(core, session, url, /*loaded=*/false);
  if (!frame.contains("unreachableUrl") && core.hiding_error_page) {
    core.hiding_error_page = false;
    if (core.options.embedder) core.options.embedder->set_visible(core.visible);
  }
  // The browser committed its error page for an address it could not load.
  auto unreachable = frame.find("unreachableUrl");
  if (unreachable == frame.end()) return;
  const std::string failed = unreachable->get<std::string>();
  core.observe({{"type", "navigation-unreachable"}, {"url", failed}});
  // A navigation of the page's own (a link) that failed; one this engine
  // started was reported with its reply already.
  if (std::exchange(core.reported_failure, {}) != failed && core.handlers.on_navigation_failed) {
    core.hide_error_page();
    core.handlers.on_navigation_failed(failed, {});
  }
}

// The navigation check on the loopback route (the Fetch route intercepts
// the document instead, in request_routes.cc).
void frame_started_navigating(Core& core, std::string_view session, const Json& params) {
  if (core.routes.intercepts_documents() || !core.handlers.on_navigation ||
      !core.sessions.is_main_frame(session, params.value("frameId", std::string()))) {
    return;
  }
  const std::string type = params.value("navigationType", std::string());
  if (type.find("ameDocument") != std::string::npos &&
      type.find("ifferentDocument") == std::string::npos)
    return;  // same-document navigations never load anything
  const std::string url = params.value("url", std::string());
  const bool allowed = core.handlers.on_navigation(url);
  core.observe({{"type", "navigation-starting"}, {"url", url}, {"allowed", allowed}});
  // Without interception a refusal can only stop what has started.
  if (!allowed) core.link.send("Page.stopLoading", Json::object(), core.sessions.page_session());
}

void page_load(Core& core, std::string_view session, const Json& params, bool started) {
  if (!core.sessions.is_main_frame(session, params.value("frameId", std::string()))) return;
  const std::string url = core.sessions.frame_url(core.sessions.page_target());
  core.observe({{"type", started ? "page-load-started" : "page-load-finished"}, {"url", url}});
  if (!started) forget_blank_start(core, session, url, /*loaded=*/true);
  if (core.handlers.on_page_load) core.handlers.on_page_load(started, url);
}

// ---- Targets: the page's sessions, new windows, crashes ------------------------------

// Any page but ours is a window or tab of the browser's making (a link
// with a target of its own, a middle click, a context menu's entry, a
// shortcut, an incognito window, the developer tools): it never stays.
void target_created(Core& core, std::string_view, const Json& params) {
  const Json& info = params["targetInfo"];
  const std::string type = info.value("type", std::string());
  const std::string id = info.value("targetId", std::string());
  if (decide_target({type, id, core.sessions.page_target()}) != TargetAction::kClose) return;
  const std::string url = info.value("url", std::string());
  core.observe({{"type", "new-window"}, {"url", url}, {"kind", new_target_kind(type, url)}});
  if (core.handlers.on_new_window) core.handlers.on_new_window(url);
  core.link.send("Target.closeTarget", {{"targetId", id}});
}

void target_crashed(Core& core, std::string_view, const Json& params) {
  if (params.value("targetId", std::string()) == core.sessions.page_target() &&
      !core.sessions.closed()) {
    core.lost(ContentLoss::kRenderer);
  }
}

void detached_from_target(Core& core, std::string_view, const Json& params) {
  if (core.sessions.detached(params)) core.observe({{"type", "content-gone"}});
}

// The browser closed the page's window on its own (a path no refusal
// reaches): the page is lost, and the browser is started again with it. A
// crashed page keeps its target; only a closed one is destroyed.
void target_destroyed(Core& core, std::string_view, const Json& params) {
  if (params.value("targetId", std::string()) != core.sessions.page_target() ||
      core.sessions.closed())
    return;
  core.observe({{"type", "page-window-closed"}});
  core.lost(ContentLoss::kBrowser);
}

// ---- The table ---------------------------------------------------------------------------

const std::unordered_map<std::string_view, Handler>& handlers() {
  static const std::unordered_map<std::string_view, Handler> table = {
      {"Fetch.requestPaused",
       [](Core& core, std::string_view session, const Json& params) {
         core.routes.on_request_paused(
             session, params,
             core.sessions.is_main_frame(session, params.value("frameId", std::string())));
       }},
      {"Runtime.bindingCalled", binding_called},
      {"Runtime.executionContextCreated",
       [](Core& core, std::string_view session, const Json& params) {
         core.sessions.context_created(session, params);
       }},
      {"Runtime.executionContextDestroyed",
       [](Core& core, std::string_view session, const Json& params) {
         core.sessions.context_destroyed(session, params);
       }},
      {"Page.frameNavigated", frame_navigated},
      {"Page.navigatedWithinDocument",
       [](Core& core, std::string_view, const Json& params) {
         core.sessions.navigated_within_document(params);
       }},
      {"Page.frameStartedNavigating", frame_started_navigating},
      {"Page.frameStartedLoading",
       [](Core& core, std::string_view session, const Json& params) {
         page_load(core, session, params, /*started=*/true);
       }},
      {"Page.frameStoppedLoading",
       [](Core& core, std::string_view session, const Json& params) {
         page_load(core, session, params, /*started=*/false);
       }},
      {"Target.attachedToTarget",
       [](Core& core, std::string_view session, const Json& params) {
         core.sessions.attached(session, params);
       }},
      {"Target.detachedFromTarget", detached_from_target},
      {"Target.targetCreated", target_created},
      {"Target.targetCrashed", target_crashed},
      {"Target.targetDestroyed", target_destroyed},
  };
  return table;
}

}  // namespace

void dispatch_protocol_event(Core& core, std::string_view session, std::string_view method,
                             const Json& params) {
  const auto& table = handlers();
  if (auto handler = table.find(method); handler != table.end()) {
    handler->second(core, session, params);
  }
}

}  // namespace quilmar::browser::chromium
