#include "browser/chromium/launch_arguments.h"

#include <array>
#include <utility>

namespace quilmar::browser::chromium {

std::vector<std::string> hygiene_switches() {
  return {"--no-first-run", "--no-default-browser-check", "--disable-background-networking",
          "--disable-component-update", "--disable-sync", "--disable-default-apps",
          "--disable-domain-reliability", "--metrics-recording-only",
          // No keyring prompt; the profile stays readable by the next run.
          "--password-store=basic"};
}

std::vector<std::string> lighter_switches() {
  // No renderer kept ready for a navigation to another site (one process
  // fewer; the offline page and a reload after a crash start theirs when
  // they need it), and no secure-time request of the browser's own.
  return {"--disable-features=SpareRendererForSitePerProcess,NetworkTimeServiceQuerying"};
}

std::vector<std::string> headed_switches() {
  return {// An application window: no tab strip, address bar or menu.
          "--app=data:text/html,",
          // No "unsupported command-line flag" infobar for the resolver
          // rules that route the program's hosts.
          "--test-type",
          // No "restore pages" bubble after a crash we recover from.
          "--hide-crash-restore-bubble",
          // No pinch zoom, and no swipe navigation.
          "--disable-pinch", "--overscroll-history-navigation=0"};
}

std::vector<std::string> route_hosts(const std::vector<std::string>& filters) {
  std::vector<std::string> hosts;
  for (std::string_view filter : filters) {
    // "http://ipc.*" -> "ipc.localhost", the one name pages use.
    const auto start = filter.find("://");
    if (start == std::string_view::npos || !filter.ends_with(".*")) continue;
    filter.remove_prefix(start + 3);
    filter.remove_suffix(1);
    hosts.push_back(std::string(filter) + "localhost");
  }
  return hosts;
}

std::vector<std::string> split_arguments(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto space = text.find(' ');
    if (space != 0) out.emplace_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return out;
}

namespace {

constexpr std::size_t kMergedCount = std::size(kMergedSwitches);

// The entries of every merged switch, in the order they were met.
class Merger {
 public:
  // Keeps `argument` in `out` unless it is a merged switch, whose entries
  // are taken instead.
  void take(std::string argument, std::vector<std::string>& out) {
    for (std::size_t i = 0; i < kMergedCount; ++i) {
      if (argument.starts_with(kMergedSwitches[i].prefix)) {
        add(i, std::string_view(argument).substr(kMergedSwitches[i].prefix.size()));
        return;
      }
    }
    out.push_back(std::move(argument));
  }
  void add(std::size_t which, std::string_view entries) {
    if (entries.empty()) return;
    std::string& joined = entries_[which];
    if (!joined.empty()) joined += kMergedSwitches[which].separator;
    joined += entries;
  }
  // One switch each for those that have entries.
  void emit(std::vector<std::string>& out) const {
    for (std::size_t i = 0; i < kMergedCount; ++i) {
      if (!entries_[i].empty()) out.push_back(std::string(kMergedSwitches[i].prefix) + entries_[i]);
    }
  }

 private:
  std::array<std::string, kMergedCount> entries_;
};

constexpr std::size_t kRules = 0;
constexpr std::size_t kAddressSpaces = 1;

}  // namespace

LaunchArguments launch_arguments(const LaunchInputs& inputs) {
  Merger merged;
  if (inputs.route) {
    // Exactly the program's own names: a real site called ipc.<something>
    // keeps resolving as it should.
    const std::string endpoint = inputs.route->address + ":" + std::to_string(inputs.route->port);
    for (const auto& host : inputs.route->hosts) merged.add(kRules, "MAP " + host + " " + endpoint);
    // A public page may reach our server, and only it: the browser's
    // protection of local addresses stays in force for every other one.
    merged.add(kAddressSpaces, endpoint + "=public");
  }

  LaunchArguments result;
  std::vector<std::string>& out = result.arguments;
  auto take_all = [&](std::vector<std::string> arguments) {
    for (auto& argument : arguments) merged.take(std::move(argument), out);
  };
  take_all(split_arguments(inputs.browser_arguments));
  take_all(hygiene_switches());
  take_all(lighter_switches());
  if (inputs.user_data_folder) out.push_back("--user-data-dir=" + *inputs.user_data_folder);
  if (!inputs.language.empty()) out.push_back("--lang=" + inputs.language);
  if (inputs.headless) out.push_back("--headless");
  take_all(inputs.platform_switches);
  take_all(inputs.extra_arguments);

  // The user's entries join ours; the rest of what they add goes last.
  for (const auto& argument : inputs.user_arguments) {
    merged.take(argument, result.user_arguments);
  }
  std::vector<std::string> tail;
  if (inputs.embedded) {
    for (auto& argument : headed_switches()) merged.take(std::move(argument), tail);
    for (const auto& argument : inputs.headed_platform_switches) merged.take(argument, tail);
  } else {
    tail.push_back("about:blank");
  }
  merged.emit(out);
  for (auto& argument : tail) out.push_back(std::move(argument));
  return result;
}

}  // namespace quilmar::browser::chromium
