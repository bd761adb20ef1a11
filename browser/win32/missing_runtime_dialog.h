// The task dialog that tells the user no WebView2 runtime is installed and
// links to its download page; a click on the link opens the page in the
// default browser and leaves the dialog open.
//
// Threads: main thread; it runs its own modal message loop.
#pragma once

#include <string_view>

namespace quilmar::browser::win32 {

inline constexpr std::string_view kMissingRuntimeTitle = "Error";
inline constexpr std::string_view kRuntimeDownloadPage =
    "https://developer.microsoft.com/en-us/microsoft-edge/webview2";
// The link is written in the task dialog's anchor markup.
inline constexpr std::string_view kMissingRuntimeContent =
    "Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from "
    "<A HREF=\"https://developer.microsoft.com/en-us/microsoft-edge/webview2\">"
    "https://developer.microsoft.com/en-us/microsoft-edge/webview2</A>"
    "\n\nYou may have it installed on another user account, but it is not available for this "
    "one.\n";
static_assert(kMissingRuntimeContent.size() == 312);
static_assert(kMissingRuntimeContent.find(kRuntimeDownloadPage) != std::string_view::npos);

// Shows the dialog and returns once the user has closed it. A dialog that
// cannot be shown (no common controls 6) is passed over.
void show_missing_runtime_dialog();

}  // namespace quilmar::browser::win32
