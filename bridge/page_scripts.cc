/*
 * Builds the JavaScript a web view gets at start-up and when an event listener is added, by
 * filling "__FILL_name__" placeholders in embedded script sources. Fill::value turns a value into
 * JSON text, so strings arrive quoted and escaped, while Fill::piece inserts text verbatim, which
 * is how whole sub-scripts are nested into the core script. initialization_scripts fixes the
 * order: bootstrap, the invoke script with the key, window metadata, the assembled core, then
 * family, framework and own scripts.
 */
#include "bridge/page_scripts.h"

#include <cassert>

#include "bridge/script_sources.h"

namespace quilmar::bridge {
namespace {

constexpr std::string_view kPlaceholderStart = "__FILL_";
constexpr std::string_view kPlaceholderEnd = "__";

std::string json_text(const nlohmann::json& value) {
  // Replacement keeps a stray invalid byte from turning into an exception;
  // the values we fill are ours and valid anyway.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Each family runs in its own function scope, so its top-level names stay out of the page's
// globals.
std::string wrap_family(std::string_view script) {
  std::string text = "(function () { ";
  text.append(script).append(" })();");
  return text;
}

}  // namespace

std::string_view page_os_name() { return QUILMAR_PAGE_OS_NAME; }

Fill Fill::value(std::string_view name, const nlohmann::json& value) {
  return Fill{name, json_text(value)};
}

Fill Fill::piece(std::string_view name, std::string text) { return Fill{name, std::move(text)}; }

// Scans left to right. A placeholder with no matching fill is copied, and the search resumes just
// after its "__FILL_". An opening with no closing "__" ends the scan, and the rest is copied.
// Filled text is never scanned again. Example: "a__FILL_x__b" with x filled as 1 gives "a1b".
std::string fill_template(std::string_view source, std::span<const Fill> fills) {
  std::string out;
  out.reserve(source.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t start = source.find(kPlaceholderStart, pos);
    if (start == std::string_view::npos) break;
    const std::size_t name_start = start + kPlaceholderStart.size();
    const std::size_t end = source.find(kPlaceholderEnd, name_start);
    if (end == std::string_view::npos) break;
    const std::string_view name = source.substr(name_start, end - name_start);
    const Fill* fill = nullptr;
    for (const Fill& f : fills) {
      // If two fills share a name, the later one wins.
      if (f.name == name) fill = &f;
    }
    if (fill == nullptr) {
      // Not one of ours: copy it and look further.
      out.append(source.substr(pos, name_start - pos));
      pos = name_start;
      continue;
    }
    out.append(source.substr(pos, start - pos)).append(fill->text);
    pos = end + kPlaceholderEnd.size();
  }
  out.append(source.substr(pos));
  return out;
}

std::string invoke_script(const InvokeKey& key) {
  // The key goes in through Fill::value, so it reaches the script as a quoted JSON string.
  const Fill fills[] = {
      Fill::value("osName", page_os_name()),
      Fill::value("invokeKey", key.text_for_invoke_script()),
      Fill::piece("encodeMessage", std::string(script_sources::encode_message)),
  };
  return fill_template(script_sources::invoke, fills);
}

std::vector<std::string> family_scripts() {
  // The path separator and delimiter are set here and are not read from the host.
  const Fill path_fills[] = {Fill::value("sep", "\\"), Fill::value("delimiter", ";")};
  const Fill event_fills[] = {Fill::value("listenersObject", kListenersObjectName)};
  return {
      wrap_family(fill_template(script_sources::path, path_fills)),
      wrap_family(fill_template(script_sources::event_family, event_fills)),
      wrap_family(script_sources::drag),
  };
}

std::vector<InitializationScript> initialization_scripts(
    std::string_view invoke, std::span<const std::string> families,
    const WebviewScriptSettings& settings, std::span<const std::string> framework_scripts,
    std::span<const std::string> own_scripts) {
  const Fill metadata_fills[] = {
      Fill::value("windowLabel", settings.window_label),
      Fill::value("webviewLabel", settings.webview_label),
  };
  const Fill pattern_fills[] = {Fill::value("pattern", {{"pattern", "brownfield"}})};
  const Fill core_piece_fills[] = {
      Fill::value("protocolScheme", settings.secure_schemes ? "https" : "http")};
  const Fill event_part_fills[] = {
      Fill::value("listenersFunction", kListenersFunctionName),
      Fill::value("listenersObject", kListenersObjectName),
  };
  // When the setting is off, freezePrototype is an empty piece, so its placeholder vanishes from
  // the core.
  const Fill core_fills[] = {
      Fill::piece("freezePrototype",
                  settings.freeze_prototype ? std::string(script_sources::freeze_prototype) : ""),
      Fill::piece("patternPiece", fill_template(script_sources::pattern, pattern_fills)),
      Fill::piece("ipcPiece", std::string(script_sources::ipc_brownfield)),
      Fill::piece("corePiece", fill_template(script_sources::core_piece, core_piece_fills)),
      Fill::piece("eventPart", fill_template(script_sources::event_part, event_part_fills)),
  };

  std::vector<InitializationScript> list;
  // Empty texts are skipped, so a blank framework or own script adds no entry.
  auto add = [&list](std::string text) {
    if (!text.empty()) list.push_back({std::move(text)});
  };
  add(std::string(script_sources::bootstrap));
  add(std::string(invoke));
  add(fill_template(script_sources::metadata, metadata_fills));
  add(fill_template(script_sources::core, core_fills));
  for (const std::string& s : families) add(s);
  for (const std::string& s : framework_scripts) add(s);
  for (const std::string& s : own_scripts) add(s);
  return list;
}

// Every value, including the event name and both ids, goes in as JSON, so an event name with
// quotes cannot break the script text.
std::string listen_script(std::string_view event, const nlohmann::json& target,
                          std::uint32_t handler_id, std::uint32_t listener_id) {
  const Fill fills[] = {
      Fill::value("listenersObject", kListenersObjectName),
      Fill::value("eventName", event),
      Fill::value("listenerId", listener_id),
      Fill::value("target", target),
      Fill::value("handlerId", handler_id),
  };
  return fill_template(script_sources::listen, fills);
}

}  // namespace quilmar::bridge
