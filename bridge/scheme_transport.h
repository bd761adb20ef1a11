// The scheme transport: bridge calls that the page POSTs to the ipc scheme
// (http://ipc.localhost/<command>), answered over HTTP.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "bridge/dispatcher.h"
#include "bridge/request.h"
#include "bridge/webview.h"
#include "browser/scheme.h"

namespace quilmar::bridge {

// Remembers the last Origin header parsed: a page sends the same one with
// every call, and parsing it is a good part of a call's cost.
// Threads: one thread at a time (the handler's main thread).
class OriginCache {
 public:
  [[nodiscard]] base::Result<base::Url> parse(std::string_view text);

 private:
  std::string text_;
  std::optional<base::Url> url_;
};

// Decodes a POST into a bridge request, stopping at the first failure; the
// error's text is what the page receives. Checked in this order: command,
// content type, invoke key, Origin, success id, error id, payload. The
// headers and body move into the bridge request. With `run_key`, a JSON body
// is not parsed when the request's key does not match it: the dispatcher
// drops such a call unanswered, and parsing a large body would let anyone
// without the key spend the main thread.
// Threads: pure; any thread.
[[nodiscard]] base::Result<BridgeRequest> decode_scheme_request(browser::SchemeRequest request,
                                                                OriginCache* origins = nullptr,
                                                                const InvokeKey* run_key = nullptr);

// The handler of the ipc scheme. `dispatcher` and `webviews` must outlive
// every web view that uses the handler.
// Threads: called on the main thread; its replies may come from any thread.
[[nodiscard]] browser::SchemeHandler ipc_scheme_handler(Dispatcher& dispatcher,
                                                        WebviewDirectory& webviews);

}  // namespace quilmar::bridge
