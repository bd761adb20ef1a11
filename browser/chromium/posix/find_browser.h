// How Linux finds the browser the user has, with its inputs given, for
// tests. The order (docs/linux.md, "Which browser"):
//
//   1. QUILMAR_BROWSER: a path or a name on PATH; a bad value is an error,
//      never a reason to look further;
//   2. WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, as the Windows loader honours it:
//      a browser inside that folder or none;
//   3. Debian's /usr/lib/chromium/chromium;
//   4. chromium on PATH, then Ubuntu's snap /snap/bin/chromium;
//   5. chromium-browser on PATH (Fedora, older Ubuntu);
//   6. Google Chrome: google-chrome-stable on PATH, /opt/google/chrome/chrome;
//   7. Microsoft Edge: microsoft-edge-stable on PATH,
//      /opt/microsoft/msedge/msedge;
//   8. Brave: brave-browser on PATH, /opt/brave.com/brave/brave.
//
// A snap browser may not write hidden folders in the home folder, so its
// profile goes under the snap's own data folder. A Flatpak browser cannot
// be used at all: `flatpak run` hands the sandbox no descriptors but the
// standard three, and the browser's DevTools pipe is descriptors 3 and 4.
//
// Threads: any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilmar::browser::chromium {

inline constexpr std::string_view kBrowserVariable = "QUILMAR_BROWSER";

// What the search looks at. `root` is put before every fixed path
// (/usr/lib/..., /snap/..., /opt/..., /var/lib/flatpak/...), so that tests
// can lay out a system of their own; the program passes "".
struct BrowserSearchInputs {
  std::string explicit_choice;  // QUILMAR_BROWSER
  std::string fixed_folder;     // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
  std::string path;             // PATH
  std::string data_home;        // XDG_DATA_HOME, else $HOME/.local/share (user Flatpaks)
  std::string root;
};

struct FoundBrowser {
  // What is started, as found (a snap's /snap/bin/chromium, not the snap
  // launcher it links to: the launcher picks the snap by that name).
  std::string executable;
  // The snap's name when the browser is one ("chromium"), else empty.
  std::string snap;
};

struct BrowserSearch {
  std::optional<FoundBrowser> browser;
  // Why QUILMAR_BROWSER could not be used; empty when it was or is unset.
  std::string error;
  // Flatpak browsers that are installed but cannot be used (application
  // ids), for the missing-browser message.
  std::vector<std::string> flatpaks;
};

[[nodiscard]] BrowserSearch search_browser(const BrowserSearchInputs& inputs);

// This process's environment, with the fixed paths under `root`.
[[nodiscard]] BrowserSearchInputs browser_search_inputs(std::string root = "");

// Where the profile of `identifier` goes for a snap browser:
// $HOME/snap/<snap>/common/<identifier>. Nothing for other browsers (the
// usual folder applies) or without an absolute `home`.
[[nodiscard]] std::optional<std::string> snap_profile_folder(const FoundBrowser& browser,
                                                             std::string_view home,
                                                             std::string_view identifier);

}  // namespace quilmar::browser::chromium
