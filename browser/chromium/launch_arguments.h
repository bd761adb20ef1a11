// The browser's command line, as a function of everything that decides it:
// the web view's arguments, the profile, the language, headless or headed,
// the platform's switches, the program hosts' route and the arguments that
// tests and users add. Whoever reads the environment or asks the platform
// does so before, and passes the values in.
//
// Threads: pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilmar::browser::chromium {

// Switches the engine always gives the browser: no first run, no
// default-browser check, no background traffic of its own.
[[nodiscard]] std::vector<std::string> hygiene_switches();
// Switches that make the browser lighter for one page and cost the page
// nothing it can notice; each is measured in docs/browser-engine.md.
[[nodiscard]] std::vector<std::string> lighter_switches();
// Maps every host name but loopback to nothing: for test and benchmark runs.
inline constexpr std::string_view kLoopbackOnlyRules =
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1";

// What a headed browser that the shell embeds is started with, beyond the
// switches every browser gets.
[[nodiscard]] std::vector<std::string> headed_switches();

// The host names the loopback route serves for the program's filters:
// "http://ipc.*" gives "ipc.localhost". Requests for other hosts that begin
// with a scheme's name are not ours on that route: they go to the network.
[[nodiscard]] std::vector<std::string> route_hosts(const std::vector<std::string>& filters);

// Splits a browser argument string at spaces (the fixed strings carry no
// quoting).
[[nodiscard]] std::vector<std::string> split_arguments(std::string_view text);

// Switches whose entries add up: Chromium keeps only the last of a switch
// given twice, so every entry of one of these, wherever it came from, is
// joined into a single switch.
struct MergedSwitch {
  std::string_view prefix;     // "--host-resolver-rules="
  std::string_view separator;  // between the entries of the one switch
};
inline constexpr MergedSwitch kMergedSwitches[] = {
    {"--host-resolver-rules=", ", "},
    {"--ip-address-space-overrides=", ","},
    {"--disable-features=", ","},
    {"--enable-features=", ","},
};

// Where the program's hosts are served, when the loopback route serves them.
struct RouteEndpoint {
  std::string address;  // dotted IPv4
  std::uint16_t port = 0;
  std::vector<std::string> hosts;  // route_hosts() of the filters
};

struct LaunchInputs {
  // The web view's own argument string (split at spaces).
  std::string browser_arguments;
  // Where the browser keeps its data (browser_data_folder()); none: the
  // browser's default.
  std::optional<std::string> user_data_folder;
  std::string language;  // a locale name; empty: none given
  bool headless = false;
  // A headed browser placed in the shell's window by an embedder: an
  // application window instead of a blank page.
  bool embedded = false;
  std::vector<std::string> platform_switches;
  std::vector<std::string> headed_platform_switches;
  std::optional<RouteEndpoint> route;
  // The engine's own extra arguments (tests: kLoopbackOnlyRules, ...).
  std::vector<std::string> extra_arguments;
  // What the user's environment adds (on Windows,
  // WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS, already split).
  std::vector<std::string> user_arguments;
};

struct LaunchArguments {
  // Everything of ours, merged switches included.
  std::vector<std::string> arguments;
  // The user's own arguments that are not merged: they go after everything
  // else (the DevTools pipe's switch too), so that they win where Chromium
  // keeps the last of a switch.
  std::vector<std::string> user_arguments;
  friend bool operator==(const LaunchArguments&, const LaunchArguments&) = default;
};

[[nodiscard]] LaunchArguments launch_arguments(const LaunchInputs& inputs);

}  // namespace quilmar::browser::chromium
