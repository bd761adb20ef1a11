#include "browser/webview_host.h"

namespace quilmar::browser {

// The engine here is the WebView2 runtime's browser.
std::string_view engine_error_text() { return kWebView2ErrorText; }

}  // namespace quilmar::browser
