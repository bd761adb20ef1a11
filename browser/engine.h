// The browser engine as the web-view host uses it: what the host asks of
// the embedded browser, whichever browser it is. Linux drives Chromium over
// the DevTools protocol (browser/chromium/); the Windows build puts its own
// engine behind the same interface.
//
// The host's asynchronous steps (environment, controller, each script
// addition) are synchronous here: an engine that must wait runs the main
// thread's loop while it waits (base::MainThread::wait_until), so windows
// keep painting and answering, work posted to the main thread and browser
// traffic keep flowing, and the run can end meanwhile; a step whose wait
// the run's end cut short fails.
//
// Threads: every call and every callback on the main thread, except where a
// method says otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "browser/scheme.h"

namespace quilmar::browser {

enum class ColorScheme { kLight, kDark };

// Physical pixels, relative to the parent window's client area.
struct Bounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

struct EnvironmentOptions {
  std::string browser_arguments;
  std::string language;  // a locale name, "en-US"
  // None: the engine's default profile folder.
  std::optional<std::string> profile_folder;
  bool private_mode = false;
  // The resource filters the web view will add (http://ipc.*, …), known
  // before the browser starts, for engines that route those hosts at start.
  std::vector<std::string> program_filters;
};

// Everything has the value this program wants; an engine that cannot honour
// a setting says so in its documentation, never by failing.
struct EngineSettings {
  bool status_bar = false;
  bool default_context_menus = true;
  bool zoom_control = false;
  bool developer_tools = false;
  bool scripts_enabled = true;
  std::optional<std::string> user_agent;
  bool accelerator_keys = true;
  bool general_autofill = true;
  bool pinch_zoom = false;
  bool swipe_navigation = false;
  bool non_client_region = true;
  friend bool operator==(const EngineSettings&, const EngineSettings&) = default;
};

// One intercepted request of a resource filter, while the engine's event
// runs. Answer at once, or take the deferral and answer later through it;
// doing neither lets the browser load the address as usual.
class ResourceRequestEvent {
 public:
  virtual ~ResourceRequestEvent() = default;
  [[nodiscard]] virtual const BrowserRequest& request() const = 0;
  virtual void answer_now(const ConvertedResponse& response) = 0;
  virtual std::unique_ptr<ResponderBackend> take_deferral() = 0;
};

using ResourceHandler = std::function<void(ResourceRequestEvent&)>;
// A string the page posted through window.chrome.webview.postMessage and the
// address of the document that posted it. Anything but a string never
// arrives here.
using WebMessageHandler = std::function<void(std::string_view source, std::string_view text)>;
// A top-level navigation is starting: true lets it go on, false cancels it.
using NavigationStartingHandler = std::function<bool(std::string_view uri)>;
// The page asks for a new window; true means handled (the browser opens
// none and window.open gives the page null).
using NewWindowHandler = std::function<bool(std::string_view uri)>;
// The page called window.close().
using WindowCloseHandler = std::function<void()>;
// A top-level navigation failed with a network error (the host cannot be
// found, the connection was refused or lost, no network); `error` is the
// browser's code when it gave one ("net::ERR_NAME_NOT_RESOLVED").
using NavigationFailedHandler = std::function<void(std::string_view uri, std::string_view error)>;
// The content is gone without the page asking: its renderer died, or the
// whole browser.
enum class ContentLoss { kRenderer, kBrowser };
using ContentLostHandler = std::function<void(ContentLoss loss)>;
// A navigation started loading content (true) or completed (false).
using PageLoadHandler = std::function<void(bool started, std::string_view uri)>;
using FocusHandler = std::function<void()>;

// Files dragged over the browser's windows from other programs. Positions
// are physical pixels relative to the client area of the window that
// received the drag.
struct DropEvent {
  enum class Kind { kEnter, kOver, kDrop, kLeave };
  Kind kind = Kind::kEnter;
  std::vector<std::filesystem::path> paths;  // enter and drop; possibly empty
  std::int32_t x = 0;
  std::int32_t y = 0;
};
using DropHandler = std::function<void(DropEvent)>;
// The result of an evaluated script, as JSON text.
using EvaluationCallback = std::function<void(base::Result<std::string> json)>;

// The browser object: settings, handlers, scripts, navigation.
class EngineWebview {
 public:
  virtual ~EngineWebview() = default;

  virtual base::Status set_preferred_color_scheme(ColorScheme scheme) = 0;
  virtual base::Status apply_settings(const EngineSettings& settings) = 0;

  virtual base::Status on_window_close_requested(WindowCloseHandler handler) = 0;
  virtual base::Status on_page_load(PageLoadHandler handler) = 0;
  virtual base::Status on_navigation_starting(NavigationStartingHandler handler) = 0;
  virtual base::Status on_new_window_requested(NewWindowHandler handler) = 0;
  virtual base::Status on_web_message(WebMessageHandler handler) = 0;
  // Requests whose address matches one of the filters ("http://ipc.*", with
  // "*" as any text) reach the one resource handler.
  virtual base::Status add_resource_filter(std::string_view filter) = 0;
  virtual base::Status on_resource_requested(ResourceHandler handler) = 0;

  // Runs `script` in every frame's document, before the document's own
  // scripts, from the next document on; returns once the browser has it.
  virtual base::Status add_script_on_document_created(std::string_view script) = 0;

  virtual base::Status navigate(std::string_view uri) = 0;
  // Loads the current document again (after its renderer died).
  virtual base::Status reload() = 0;
  virtual base::Status on_navigation_failed(NavigationFailedHandler handler) = 0;
  virtual base::Status on_content_lost(ContentLostHandler handler) = 0;
  // Runs `script` in the top-level document; `done` (if given) gets the
  // result later. A call the browser refuses at once is returned.
  virtual base::Status evaluate(std::string_view script, EvaluationCallback done) = 0;
};

// Where the browser's content sits in the window: bounds, visibility,
// focus.
class EngineController {
 public:
  virtual ~EngineController() = default;
  virtual EngineWebview& webview() = 0;
  virtual base::Status set_bounds(Bounds bounds) = 0;
  virtual base::Status set_visible(bool visible) = 0;
  virtual base::Status move_focus() = 0;
  virtual base::Status notify_parent_moved() = 0;
  virtual base::Status set_allow_external_drop(bool allow) = 0;
  // Takes external file drops on the browser's windows that exist now and
  // hands them to `handler` instead of the page. An engine whose window
  // system delivers drops to the shell's window does nothing here.
  virtual base::Status install_drop_targets(DropHandler handler) = 0;
  virtual base::Status on_focus_gained(FocusHandler handler) = 0;
  virtual base::Status on_focus_lost(FocusHandler handler) = 0;
  // Removes the browser's content; the window stays.
  virtual void close() = 0;
  // After the browser process died: ends what is left of it, waits at
  // least `pause` (the loop goes on meanwhile), starts it again with the
  // same profile and sets the web view up as it was (scripts, schemes,
  // handlers, settings, bounds). `done` gets the outcome on the main thread
  // (at once, or from the loop), and the caller navigates then. A browser
  // that fails to start is ended again and reported only through `done`,
  // never as a loss of its own. `done` never runs once the controller is
  // gone, nor when the loop ends first.
  using RestartDone = std::function<void(base::Status started)>;
  virtual void restart(std::chrono::milliseconds pause, RestartDone done) = 0;
};

class EngineEnvironment {
 public:
  virtual ~EngineEnvironment() = default;
  virtual base::Result<std::unique_ptr<EngineController>> create_controller() = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Is a browser runtime installed? Asked once, while the run loop is built.
  [[nodiscard]] virtual bool runtime_present() = 0;
  // Tells the user that none is installed, and returns when they have read
  // it. Called at most once per web-view creation.
  virtual void report_missing_runtime() = 0;
  // The child window that will hold the browser, inside `parent` (a native
  // window of the shell), sized to its client area.
  virtual base::Status create_container(std::uint64_t parent, bool visible) = 0;
  virtual base::Result<std::unique_ptr<EngineEnvironment>> create_environment(
      const EnvironmentOptions& options) = 0;
  // Whether the last create_environment failed because the runtime that
  // was found cannot serve us at all (Windows: its browser did not answer,
  // and Edge refused the debugging pipe). Creation then tells the user as
  // it tells a missing runtime.
  [[nodiscard]] virtual bool runtime_refused() const { return false; }
};

}  // namespace quilmar::browser
