/*
 * Finds the runtime's browser by asking a RuntimeReader and letting the first rule that names
 * something decide. A fixed folder from the environment, then from machine or user policy, ends
 * the search whether or not the browser is in it. Otherwise each channel's updater record is
 * tried, machine-wide then per user, and the first that meets the version floor and whose
 * executable exists wins. An Edge install found through the same kind of record is then attached
 * as the fallback.
 */
#include "browser/chromium/win32/runtime_search.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace quilmar::browser::chromium::win32 {

namespace {

// Trailing separators are dropped so exactly one backslash joins the parts: "C:\R\" and
// "msedgewebview2.exe" give "C:\R\msedgewebview2.exe".
std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  path += '\\';
  path += name;
  return path;
}

// Trailing separators are ignored first, so "C:\A\B\" and "C:\A\B" both give "C:\A"; a path with
// no separator left gives an empty view.
std::string_view parent_of(std::string_view path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  const auto slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Accepts up to four unsigned numbers separated by single dots and pads the rest with zeros, so
// "86.0" becomes 86,0,0,0. An empty text, a sign, a trailing or doubled dot, a fifth part or a
// number too large for unsigned long gives nothing.
std::optional<std::vector<unsigned long>> parse_version(std::string_view text) {
  std::vector<unsigned long> parts;
  while (true) {
    unsigned long part = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), part);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    parts.push_back(part);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (text.empty()) break;
    if (text.front() != '.' || parts.size() == 4) return std::nullopt;
    text.remove_prefix(1);
  }
  parts.resize(4, 0);
  return parts;
}

// A folder named by the environment or a policy holds the runtime's browser
// itself; nothing else is looked for there.
std::optional<FoundRuntime> in_fixed_folder(const RuntimeReader& reader, std::string_view folder,
                                            std::string source) {
  const std::string executable = join(folder, kRuntimeExecutable);
  if (!reader.file_exists(executable)) return std::nullopt;
  return FoundRuntime{executable, {}, std::move(source), {}};
}

// A policy value for this program, else for every program ("*").
std::optional<std::string> policy(const RuntimeReader& reader, RegistryView view,
                                  std::string_view name, std::string_view program_name) {
  // The value's name is the program's executable name, then "*". An empty value counts as absent,
  // so an empty per-program entry still lets the "*" entry apply.
  const std::string key = std::string(kPolicyKey) + std::string(name);
  if (auto value = reader.registry(view, key, program_name); value && !value->empty()) {
    return value;
  }
  if (auto value = reader.registry(view, key, "*"); value && !value->empty()) return value;
  return std::nullopt;
}

struct Registration {
  std::string version;
  std::string location;  // the folder that holds the version folders
};

// What the updater recorded for an application: its version ("pv") and
// where it lives ("EBWebView" or "location"; older installs only name
// their uninstaller, ...\Application\<version>\Installer\setup.exe).
std::optional<Registration> registration(const RuntimeReader& reader, RegistryView view,
                                         std::string_view app_id) {
  const std::string state = std::string(kClientStateKey) + std::string(app_id);
  const std::string clients = "Software\\Microsoft\\EdgeUpdate\\Clients\\" + std::string(app_id);
  // Each value comes from ClientState first, and from Clients only when ClientState lacks it or
  // holds it empty.
  auto read = [&](std::string_view name) -> std::optional<std::string> {
    if (auto value = reader.registry(view, state, name); value && !value->empty()) return value;
    if (auto value = reader.registry(view, clients, name); value && !value->empty()) return value;
    return std::nullopt;
  };
  auto version = read("pv");
  if (!version) return std::nullopt;
  std::string location;
  if (auto value = read("EBWebView")) {
    location = *value;
  } else if (auto value = read("location")) {
    location = *value;
  } else if (auto uninstall = read("UninstallString")) {
    // A quoted command keeps only what lies between the quotes. An unquoted one is cut just after
    // ".exe", which drops any switches that follow.
    std::string_view setup = *uninstall;
    if (!setup.empty() && setup.front() == '"') {
      setup.remove_prefix(1);
      setup = setup.substr(0, setup.find('"'));
    } else {
      const auto exe = setup.find(".exe");
      if (exe != std::string_view::npos) setup = setup.substr(0, exe + 4);
    }
    // Three steps up from setup.exe: "C:\P\Application\120.0.1\Installer\setup.exe" gives
    // "C:\P\Application".
    location = std::string(parent_of(parent_of(parent_of(setup))));
  }
  if (location.empty()) return std::nullopt;
  // Some records name the version folder itself.
  if (std::string_view(location).ends_with(*version)) location = std::string(parent_of(location));
  return Registration{std::move(*version), std::move(location)};
}

bool old_enough(const std::string& version) {
  const auto order = compare_versions(version, kMinimumRuntimeVersion);
  // True when the version is at least kMinimumRuntimeVersion; a version that cannot be parsed is
  // never accepted.
  return order && *order >= 0;
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto left = parse_version(a);
  const auto right = parse_version(b);
  if (!left || !right) return std::nullopt;
  if (*left == *right) return 0;
  return *left < *right ? -1 : 1;
}

std::optional<FoundRuntime> find_runtime(const RuntimeReader& reader,
                                         std::string_view program_name) {
  // 1. The environment's fixed folder is authoritative: without a browser
  // in it there is none at all.
  if (auto folder = reader.environment(kFixedFolderVariable)) {
    // This is returned even when it is empty: a set variable whose folder lacks the browser ends
    // the search with nothing.
    return in_fixed_folder(reader, *folder, "environment");
  }
  // 2. The policies, the machine's before the user's; as authoritative.
  for (const auto& [view, source] : {std::pair{RegistryView::kMachine, "machine policy"},
                                     std::pair{RegistryView::kUser, "user policy"}}) {
    if (auto folder = policy(reader, view, "BrowserExecutableFolder", program_name)) {
      // A policy folder without the browser likewise ends the search, rather than falling through
      // to the registrations.
      return in_fixed_folder(reader, *folder, source);
    }
  }

  // 3. The updater's registrations, channel by channel (most stable first
  // unless the preference reverses the order), each machine-wide before
  // per user.
  std::optional<std::string> preference = reader.environment(kChannelPreferenceVariable);
  for (RegistryView view : {RegistryView::kMachine, RegistryView::kUser}) {
    // The environment's preference wins; otherwise the machine policy's is used, and the user
    // policy's only when the machine has none.
    if (!preference) preference = policy(reader, view, "ReleaseChannelPreference", program_name);
  }
  std::vector<Channel> channels(kChannels.begin(), kChannels.end());
  // Only the text "1" reverses the order, putting canary first; any other value keeps stable
  // first.
  if (preference == "1") std::reverse(channels.begin(), channels.end());
  const std::pair<RegistryView, std::string_view> places[] = {{RegistryView::kMachine32, "machine"},
                                                              {RegistryView::kUser, "user"}};

  std::optional<FoundRuntime> found;
  for (const Channel& channel : channels) {
    for (const auto& [view, where] : places) {
      auto record = registration(reader, view, channel.runtime_id);
      if (!record || !old_enough(record->version)) continue;
      const std::string executable =
          join(join(record->location, record->version), kRuntimeExecutable);
      if (!reader.file_exists(executable)) continue;
      found = FoundRuntime{
          executable, {}, std::string(where) + " " + std::string(channel.name), record->version};
      break;
    }
    if (found) break;
  }
  // Edge is looked for only once a runtime has been found; without a runtime the search fails even
  // if Edge is installed.
  if (!found) return std::nullopt;

  // The fallback: Microsoft Edge, the stable browser before the previews.
  std::vector<std::string_view> edge_ids = {kEdgeStableId};
  // Stable Edge comes first, then the non-stable channel ids in their fixed order; the channel
  // preference does not apply here.
  for (const Channel& channel : kChannels) {
    if (channel.name != "stable") edge_ids.push_back(channel.runtime_id);
  }
  for (std::string_view id : edge_ids) {
    for (const auto& [view, where] : places) {
      auto record = registration(reader, view, id);
      if (!record || !old_enough(record->version)) continue;
      // Unlike the runtime, Edge's executable is expected directly in the location, not in a
      // version folder.
      const std::string executable = join(record->location, kEdgeExecutable);
      if (!reader.file_exists(executable)) continue;
      found->fallback = executable;
      return found;
    }
  }
  return found;
}

}  // namespace quilmar::browser::chromium::win32
