// The scheme transport: bridge calls that the page POSTs to the ipc scheme
// (http://ipc.localhost/<command>), answered over HTTP.
#pragma once

#include <string_view>

#include "base/error.h"
#include "bridge/dispatcher.h"
#include "bridge/request.h"
#include "bridge/webview.h"
#include "browser/scheme.h"

namespace quilmar::bridge {

// Decodes a POST into a bridge request, stopping at the first failure; the
// error's text is what the page receives. Checked in this order: command,
// content type, invoke key, Origin, success id, error id, payload.
// Threads: pure; any thread.
[[nodiscard]] base::Result<BridgeRequest> decode_scheme_request(
    const browser::SchemeRequest& request);

// The handler of the ipc scheme. `dispatcher` and `webviews` must outlive
// every web view that uses the handler.
// Threads: called on the main thread; its replies may come from any thread.
[[nodiscard]] browser::SchemeHandler ipc_scheme_handler(Dispatcher& dispatcher,
                                                        WebviewDirectory& webviews);

}  // namespace quilmar::bridge
