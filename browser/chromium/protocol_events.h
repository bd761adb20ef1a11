// What each protocol event the browser sends does: one table from the
// event's method to the function that handles it (protocol_events.cc).
// Events about the page itself (messages, closing, navigations, loads, new
// windows, crashes) are decided there; the sessions and frames they concern
// are kept by page_sessions.h, and intercepted requests are answered by
// request_routes.h. Events without an entry are ignored.
//
// Threads: main thread only.
#pragma once

#include <string_view>

#include "browser/chromium/engine_core.h"

namespace quilmar::browser::chromium {

// One event: its session (empty for the browser's own), method and params.
void dispatch_protocol_event(ChromiumEngine::Core& core, std::string_view session,
                             std::string_view method, const Json& params);

}  // namespace quilmar::browser::chromium
