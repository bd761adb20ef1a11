// Where the browser profile lives, and the user's language for the browser.
//
// The profile folder is the per-user local application-data folder (the XDG
// data home on Linux, the LocalAppData known folder on Windows) joined with
// the application identifier; the browser keeps its own data in a sub-folder
// beneath it. Nothing here creates or deletes a folder.
//
// Threads: any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace quilmar::browser {

// The sub-folder that holds the browser's own data.
inline constexpr std::string_view kBrowserDataFolder = "EBWebView";
inline constexpr std::string_view kDataFolderWarning =
    "failed to resolve the app local data directory, the webview falls back to its default "
    "data directory: ";

// The local application-data folder of the user.
[[nodiscard]] base::Result<std::string> local_data_folder();

// local_data_folder() joined with `identifier`.
[[nodiscard]] base::Result<std::string> profile_folder(std::string_view identifier);

// The user's interface language as a locale name ("en-US").
[[nodiscard]] std::string user_language();

}  // namespace quilmar::browser
