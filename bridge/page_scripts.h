// The scripts every document of a web view receives before its own scripts
// run, filled with this run's and this web view's values, and the scripts
// the native side evaluates later (listen).
//
// Placeholders in the embedded scripts have the form __FILL_<name>__. A value
// placeholder is replaced by the value's JSON text, a script-piece
// placeholder by the piece unchanged; every occurrence is replaced.
//
// Threads: pure functions over values; any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/invoke_key.h"

namespace quilmar::bridge {

// The operating-system name the page scripts are built for: "windows" in the
// Windows build, "linux" in ours. Both engines serve the program's schemes
// at http://<scheme>.localhost/, so the name changes no address.
[[nodiscard]] std::string_view page_os_name();

// Globals whose names the page and the native side share.
inline constexpr std::string_view kListenersFunctionName =
    "__internal_unstable_listeners_function_id__";
inline constexpr std::string_view kListenersObjectName =
    "__internal_unstable_listeners_object_id__";

// One placeholder's filling.
struct Fill {
  static Fill value(std::string_view name, const nlohmann::json& value);
  static Fill piece(std::string_view name, std::string text);

  std::string_view name;
  std::string text;
};

// `source` with every __FILL_<name>__ replaced. Inserted text is not searched
// again, so a value can never introduce a placeholder of its own.
[[nodiscard]] std::string fill_template(std::string_view source, std::span<const Fill> fills);

// The transport script holding the run's invoke key. Filled once per run,
// when the application builder is created.
[[nodiscard]] std::string invoke_script(const InvokeKey& key);

// The scripts of the command families that have one (path, event, window),
// in registration order, each wrapped in a function of its own. Filled once
// per run, when the families are registered.
[[nodiscard]] std::vector<std::string> family_scripts();

// What one web view's scripts depend on.
struct WebviewScriptSettings {
  std::string window_label;
  std::string webview_label;
  bool secure_schemes = false;    // the web view serves program schemes over https
  bool freeze_prototype = false;  // the manifest's freeze-prototype setting
};

struct InitializationScript {
  std::string text;
  // Every item is marked for the main frame; the browser host runs them in
  // every frame all the same.
  bool main_frame_only = true;
};

// The ordered initialization list of one web view: bootstrap, invoke,
// metadata, core bridge, the family scripts, the scripts registered for all
// web views, the web view's own scripts. Empty scripts are left out.
[[nodiscard]] std::vector<InitializationScript> initialization_scripts(
    std::string_view invoke, std::span<const std::string> families,
    const WebviewScriptSettings& settings, std::span<const std::string> framework_scripts = {},
    std::span<const std::string> own_scripts = {});

// The script the native side evaluates once it has accepted a listen
// command: records listener `listener_id` for `event` in the page's
// registry. `event` must obey the event-name rule (events.h).
[[nodiscard]] std::string listen_script(std::string_view event, const nlohmann::json& target,
                                        std::uint32_t handler_id, std::uint32_t listener_id);

}  // namespace quilmar::bridge
