/*
 * Picks the browser executable to start on Linux, from inputs gathered once from the environment
 * so that tests can pass their own. search_browser takes the first rule that applies: an explicit
 * QUILMAR_BROWSER value, which ends the search whether it succeeds or fails; else a fixed runtime
 * folder, also final; else the candidate table in order, passing over Flatpak exports but
 * remembering them; else a scan for installed Flatpak ids, which only fills the list of unusable
 * browsers. Every browser returned goes through found(), which records the snap it belongs to, and
 * snap_profile_folder turns that snap into a profile path.
 */
#include "browser/chromium/posix/find_browser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quilmar::browser::chromium {

namespace {

// One place to look: a name searched on PATH, or a fixed path (under the
// search's root).
struct Candidate {
  // kFixed names are prefixed with the search root; kOnPath names are looked up in each PATH
  // folder.
  enum Kind { kOnPath, kFixed } kind;
  std::string_view name;
};

// The order is the priority: the first entry that yields an executable wins, so each fixed path
// sits beside the PATH name it competes with.
constexpr std::array<Candidate, 10> kCandidates = {{
    // Debian's binary itself, not the wrapper script on PATH, whose start-up
    // checks add nothing for an embedded browser.
    {Candidate::kFixed, "/usr/lib/chromium/chromium"},
    {Candidate::kOnPath, "chromium"},
    // Ubuntu's Chromium, for a PATH without /snap/bin (a desktop's minimal
    // one); found before Ubuntu's chromium-browser script, which runs it.
    {Candidate::kFixed, "/snap/bin/chromium"},
    {Candidate::kOnPath, "chromium-browser"},
    {Candidate::kOnPath, "google-chrome-stable"},
    {Candidate::kFixed, "/opt/google/chrome/chrome"},
    {Candidate::kOnPath, "microsoft-edge-stable"},
    {Candidate::kFixed, "/opt/microsoft/msedge/msedge"},
    {Candidate::kOnPath, "brave-browser"},
    {Candidate::kFixed, "/opt/brave.com/brave/brave"},
}};

// Inside WEBVIEW2_BROWSER_EXECUTABLE_FOLDER.
constexpr std::array<std::string_view, 3> kFixedFolderNames = {"chromium", "chromium-browser",
                                                               "chrome"};

// The Flatpak applications of the browsers above.
constexpr std::array<std::string_view, 4> kFlatpakIds = {
    "org.chromium.Chromium", "com.google.Chrome", "com.microsoft.Edge", "com.brave.Browser"};

// Requires a regular file, so a folder with its execute (search) bit set is not taken; access()
// checks execute permission for the real user ID.
bool is_executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Walks PATH left to right and returns the first match as dir + "/" + name, unresolved, or "" when
// none. Example: PATH "/a::/b" with the program only in /b gives "/b/x" for name "x", the empty
// middle entry skipped.
std::string on_path(std::string_view name, std::string_view path) {
  while (!path.empty()) {
    const auto colon = path.find(':');
    const std::string_view dir = path.substr(0, colon);
    // Without a colon the last entry has just been taken, and the empty view ends the loop.
    path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
    if (dir.empty()) continue;  // an empty entry would mean the working folder
    std::string candidate = std::string(dir) + "/" + std::string(name);
    if (is_executable(candidate)) return candidate;
  }
  return {};
}

// Resolves links and dots; on any failure, such as a missing file, the path comes back unchanged,
// so callers always get a string to compare.
std::string canonical(const std::string& path) {
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  return error ? path : resolved.string();
}

// `path` as the system would see it without the test's root.
std::string_view logical(std::string_view path, std::string_view root) {
  // Strips root only at a folder boundary: with root "/tmp/r", "/tmp/r/usr/bin" becomes
  // "/usr/bin", while "/tmp/rx/usr" and "/tmp/r" itself stay as they are.
  if (!root.empty() && path.starts_with(root) && path.size() > root.size() &&
      path[root.size()] == '/') {
    path.remove_prefix(root.size());
  }
  return path;
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The snap `found` belongs to, or "". Snap commands are links to the snap
// launcher named after the snap (an application other than the snap's main
// one is "<snap>.<app>"); a path inside /snap/<snap>/ names it directly.
std::string snap_of(const std::string& found, std::string_view root) {
  // The launcher check uses the resolved target, and the /snap/bin check the path as found. In
  // either case the command name up to any dot is the snap ("/snap/bin/x.y" gives "x").
  const std::string resolved = canonical(found);
  const std::string_view where = logical(resolved, root);
  if (where == "/usr/bin/snap" || logical(found, root).starts_with("/snap/bin/")) {
    const std::string_view command = base_name(found);
    return std::string(command.substr(0, command.find('.')));
  }
  if (where.starts_with("/snap/")) {
    // substr(6) skips "/snap/": "/snap/foo/current/bin/x" gives "foo".
    const std::string_view rest = where.substr(6);
    return std::string(rest.substr(0, rest.find('/')));
  }
  return {};
}

bool is_flatpak(const std::string& path) {
  // Both the path as given and its resolved target are checked, since a PATH link may point into a
  // Flatpak folder, or an exported command may itself link to the flatpak program.
  const std::string resolved = canonical(path);
  for (const std::string& p : {path, resolved}) {
    if (p.find("/flatpak/exports/bin/") != std::string::npos ||
        p.find("/flatpak/app/") != std::string::npos || p.ends_with("/bin/flatpak")) {
      return true;
    }
  }
  return false;
}

FoundBrowser found(std::string executable, std::string_view root) {
  FoundBrowser browser{std::move(executable), {}};
  // The snap is derived from the executable as found, after it has been moved into the result.
  browser.snap = snap_of(browser.executable, root);
  return browser;
}

// A value containing a slash is taken as a path, with relative ones made absolute against the
// working folder; any other value is taken as a PATH name. Every failure sets error and leaves
// browser empty, and the search never goes on to other places.
BrowserSearch explicit_choice(const BrowserSearchInputs& inputs) {
  const std::string& value = inputs.explicit_choice;
  const std::string named = std::string(kBrowserVariable) + " names \"" + value + "\"";
  BrowserSearch search;
  std::string executable;
  if (value.find('/') != std::string::npos) {
    if (!is_executable(value)) {
      search.error = named + ", which is not an executable file";
      return search;
    }
    std::error_code error;
    const auto absolute = std::filesystem::absolute(value, error);
    // If absolute() fails, the value is kept as given.
    executable = error ? value : absolute.string();
  } else {
    executable = on_path(value, inputs.path);
    if (executable.empty()) {
      search.error = named + ", which is no program on PATH";
      return search;
    }
  }
  // Here a Flatpak is an error rather than a skip, because the user named it.
  if (is_flatpak(executable)) {
    search.error =
        named + ", a Flatpak browser, which cannot take the pipe QUILMAR drives it through";
    return search;
  }
  search.browser = found(std::move(executable), inputs.root);
  return search;
}

// An unset variable and an empty one both give "".
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

BrowserSearch search_browser(const BrowserSearchInputs& inputs) {
  // An empty explicit_choice counts as unset, so an empty QUILMAR_BROWSER falls through to the
  // other rules.
  if (!inputs.explicit_choice.empty()) return explicit_choice(inputs);
  BrowserSearch search;
  if (!inputs.fixed_folder.empty()) {
    // A fixed runtime folder is authoritative: no fallback to the system's.
    for (std::string_view name : kFixedFolderNames) {
      std::string candidate = inputs.fixed_folder + "/" + std::string(name);
      if (is_executable(candidate)) {
        search.browser = found(std::move(candidate), inputs.root);
        return search;
      }
    }
    // With no executable under any of the folder names, nothing is found, and there is neither an
    // error nor a Flatpak list.
    return search;
  }
  for (const Candidate& candidate : kCandidates) {
    // Fixed entries are joined to root directly, so root "" leaves the real absolute path.
    std::string executable = candidate.kind == Candidate::kFixed
                                 ? inputs.root + std::string(candidate.name)
                                 : on_path(candidate.name, inputs.path);
    // PATH results were already checked; the repeated check matters for fixed paths.
    if (executable.empty() || !is_executable(executable)) continue;
    if (is_flatpak(executable)) {
      // Recorded by the command's base name and passed over, so a later candidate may still win.
      search.flatpaks.emplace_back(base_name(executable));
      continue;
    }
    search.browser = found(std::move(executable), inputs.root);
    return search;
  }
  // Reached only when no candidate was usable. This loop fills flatpaks but never sets browser,
  // looking in the system export folder under root and the user's under data_home without checking
  // execute bits.
  for (std::string_view id : kFlatpakIds) {
    const std::string system = inputs.root + "/var/lib/flatpak/exports/bin/" + std::string(id);
    const std::string user = inputs.data_home.empty()
                                 ? std::string()
                                 : inputs.data_home + "/flatpak/exports/bin/" + std::string(id);
    std::error_code error;
    // A failing exists() counts as absent; both calls share one error_code.
    if (std::filesystem::exists(system, error) ||
        (!user.empty() && std::filesystem::exists(user, error))) {
      search.flatpaks.emplace_back(id);
    }
  }
  return search;
}

BrowserSearchInputs browser_search_inputs(std::string root) {
  BrowserSearchInputs inputs;
  // data() is null-terminated here because the view was made from a string literal.
  inputs.explicit_choice = env(kBrowserVariable.data());
  inputs.fixed_folder = env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  inputs.path = env("PATH");
  // The XDG base-directory rules: a relative XDG_DATA_HOME is ignored.
  const std::string data_home = env("XDG_DATA_HOME");
  const std::string home = env("HOME");
  // XDG_DATA_HOME counts only when absolute; otherwise $HOME/.local/share is used. When neither is
  // absolute, data_home stays empty and user Flatpaks are not looked for.
  if (data_home.starts_with('/')) {
    inputs.data_home = data_home;
  } else if (home.starts_with('/')) {
    inputs.data_home = home + "/.local/share";
  }
  // Resolved so that root matches, character for character, the canonical paths that snap_of
  // strips it from.
  if (!root.empty()) root = canonical(root);
  inputs.root = std::move(root);
  return inputs;
}

std::optional<std::string> snap_profile_folder(const FoundBrowser& browser, std::string_view home,
                                               std::string_view identifier) {
  // Example: snap "chromium", home "/home/u" and identifier "id" give
  // "/home/u/snap/chromium/common/id"; a trailing slash on home is not doubled.
  if (browser.snap.empty() || !home.starts_with('/')) return std::nullopt;
  std::string folder(home);
  if (!folder.ends_with('/')) folder += '/';
  return folder + "snap/" + browser.snap + "/common/" + std::string(identifier);
}

}  // namespace quilmar::browser::chromium
