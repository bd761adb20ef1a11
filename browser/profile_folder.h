// Where the browser profile lives, and the user's language for the browser.
//
// The profile folder is the per-user local application-data folder (the XDG
// data home on Linux, the LocalAppData known folder on Windows) joined with
// the application identifier; the browser keeps its own data in a sub-folder
// beneath it. Nothing here creates or deletes a folder.
//
// Threads: any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quilmar::browser {

// The sub-folder that holds the browser's own data.
inline constexpr std::string_view kBrowserDataFolder = "EBWebView";
// Its sibling for Microsoft Edge, when Edge serves in place of the WebView2
// runtime's browser (Windows): Edge applies its own enterprise policies and
// force-installed extensions to the profile it runs on, and must not leave
// them in the runtime's.
inline constexpr std::string_view kFallbackBrowserDataFolder = "EdgeFallback";
inline constexpr std::string_view kDataFolderWarning =
    "failed to resolve the app local data directory, the webview falls back to its default "
    "data directory: ";
// Names the profile folder in place of the program's choice, as the
// WebView2 loader honours it.
inline constexpr std::string_view kUserDataFolderVariable = "WEBVIEW2_USER_DATA_FOLDER";

// Which folder holds the profile, decided here for everyone who needs it
// (the web view's attributes, the browser's command line, the lock that
// keeps a second client off the same profile), in this order:
// 1. WEBVIEW2_USER_DATA_FOLDER, when set and not empty: it replaces every
//    other choice, as the loader does;
// 2. `named`: a folder the program names (a test runner's, or the window
//    definition's data directory);
// 3. profile_folder(identifier).
// The error is profile_folder()'s, when it comes to that and fails.
[[nodiscard]] base::Result<std::string> resolve_profile_folder(
    std::string_view identifier, const std::optional<std::string>& named = std::nullopt);

// Where the browser keeps its data beneath a profile folder.
[[nodiscard]] std::string browser_data_folder(std::string_view profile);

// local_data_folder() joined with `identifier`.
[[nodiscard]] base::Result<std::string> profile_folder(std::string_view identifier);

// ---- What each platform provides ----------------------------------------------

// The local application-data folder of the user.
[[nodiscard]] base::Result<std::string> local_data_folder();

// `name` as one more component of `folder`, with the platform's separator.
[[nodiscard]] std::string join_path(std::string_view folder, std::string_view name);

// WEBVIEW2_USER_DATA_FOLDER's value; empty when it is not set.
[[nodiscard]] std::string user_data_folder_variable();

// The user's interface language as a locale name ("en-US").
[[nodiscard]] std::string user_language();

}  // namespace quilmar::browser
