#include "browser/webview_host.h"

namespace quilmar::browser {

// The engine here is the system's Chromium: no WebView2 runtime is involved.
std::string_view engine_error_text() { return kChromiumErrorText; }

}  // namespace quilmar::browser
