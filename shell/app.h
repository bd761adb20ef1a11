// The application object and its builder: what the program holds for its
// whole life (window and web-view managers, the plugin store, managed state,
// the invoke key, the custom scheme handlers) and the handler that turns
// run-loop events into windows on start, page events, and the clean-up at
// exit.
//
// Threads: Application is built and run on the main thread and its
// handler runs there. Its managers, plugin store, state and scheme registry
// sit behind locks, so other threads may read them; windows are changed only
// through the run loop.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/error.h"
#include "base/url.h"
#include "bridge/invoke_key.h"
#include "shell/backend.h"
#include "shell/guarded.h"
#include "shell/run_loop.h"
#include "shell/webview.h"
#include "shell/window_event.h"
#include "src/manifest.h"

namespace quilmar::shell {

class Application;

inline constexpr std::string_view kSetupFailedText = "Failed to setup app:";
inline constexpr std::string_view kRuntimeErrorText = "runtime error";
inline constexpr std::string_view kInvokeKeyFailedText = "failed to draw the invoke key";
inline constexpr std::string_view kNoPlatformText = "no window system or browser engine given";

// The command families every application has, by the name pages use in
// "plugin:<family>|<command>", and the channel-data family of the bridge.
inline constexpr std::array<std::string_view, 9> kCoreFamilies = {
    "path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"};
inline constexpr std::string_view kChannelFamily = "__SHELL_CHANNEL__";

// Who a page event is for; the bridge matches it against page listeners.
struct EventTarget {
  enum class Kind { kAny, kWindow, kWebview };
  Kind kind = Kind::kAny;
  std::string label;

  static EventTarget any() { return {}; }
  static EventTarget window(std::string label) { return {Kind::kWindow, std::move(label)}; }
  static EventTarget webview(std::string label) { return {Kind::kWebview, std::move(label)}; }
  friend bool operator==(const EventTarget&, const EventTarget&) = default;
};

// The page side of events: the bridge's registry of page listeners.
// Main thread only.
class PageEventSink {
 public:
  virtual ~PageEventSink() = default;
  [[nodiscard]] virtual bool has_listener(std::string_view event, const EventTarget& target) = 0;
  virtual void emit(const EventTarget& target, const PageEvent& event) = 0;
};

// Objects handed out to pages by id; cleared at exit. Any thread.
class ResourceTable {
 public:
  explicit ResourceTable(std::string_view poisoned_message) : entries_(poisoned_message) {}
  std::uint32_t add(std::shared_ptr<void> resource);
  void clear();
  [[nodiscard]] std::size_t size();

 private:
  struct Entries {
    std::uint32_t next_id = 1;
    std::map<std::uint32_t, std::shared_ptr<void>> items;
  };
  Guarded<Entries> entries_;
};

// State records by type. Any thread.
class StateManager {
 public:
  template <typename T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    items_.insert_or_assign(std::type_index(typeid(T)), std::move(value));
  }
  template <typename T>
  [[nodiscard]] std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(std::type_index(typeid(T)));
    return it == items_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> items_;
};

// The managed records every application starts with.
struct EnvRecord {};  // this program reads no arguments or environment
struct FileScope {    // file-system access; nothing is in scope here
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};
// Large replies waiting for the page to fetch them; the bridge fills it.
class ChannelDataQueue {
 public:
  std::uint32_t push(std::vector<std::uint8_t> data);
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> take(std::uint32_t id);

 private:
  std::mutex mutex_;
  std::uint32_t next_id_ = 0;
  std::map<std::uint32_t, std::vector<std::uint8_t>> items_;
};

// Answers requests on one custom scheme; the browser and bridge define how.
class SchemeHandler {
 public:
  virtual ~SchemeHandler() = default;
};

// Any thread.
class SchemeRegistry {
 public:
  // Fails when the scheme already has a handler.
  base::Status add(std::string scheme, std::shared_ptr<SchemeHandler> handler);
  [[nodiscard]] std::shared_ptr<SchemeHandler> find(std::string_view scheme) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<SchemeHandler>, std::less<>> handlers_;
};

// A plug-in: a command family, its set-up and its event hook. Main thread.
class Plugin {
 public:
  virtual ~Plugin() = default;
  [[nodiscard]] virtual std::string_view name() const = 0;
  virtual base::Status initialize(Application&) { return {}; }
  // Sees every application event before the application's own callback.
  virtual void on_event(Application&, const RunEvent&) {}
  // A top-level navigation of a web view is starting; false refuses it.
  virtual bool on_navigation(Application&, std::string_view /*webview_label*/,
                             const base::Url& /*url*/) {
    return true;
  }
  // A navigation of a web view started loading (true) or completed (false).
  virtual void on_page_load(Application&, std::string_view /*webview_label*/, bool /*started*/,
                            std::string_view /*url*/) {}
};

using AppCallback = std::function<void(Application&, const RunEvent&)>;

// Main thread only; never handed to another thread.
class AppBuilder {
 public:
  // Draws the per-run invoke key.
  static base::Result<AppBuilder> create();
  explicit AppBuilder(bridge::InvokeKey invoke_key) : invoke_key_(std::move(invoke_key)) {}

  AppBuilder& on_event(AppCallback callback) {
    callback_ = std::move(callback);
    return *this;
  }
  AppBuilder& plugin(std::shared_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
  }
  AppBuilder& any_thread(bool allow) {
    any_thread_ = allow;
    return *this;
  }
  [[nodiscard]] const bridge::InvokeKey& invoke_key() const { return invoke_key_; }

 private:
  friend class Application;
  bridge::InvokeKey invoke_key_;
  AppCallback callback_;
  std::vector<std::shared_ptr<Plugin>> plugins_;
  bool any_thread_ = false;
};

// What the platform supplies: the windowing system and the browser engine,
// and the page side of events (absent: page events reach no page).
struct Platform {
  std::shared_ptr<NativeBackend> backend;
  std::shared_ptr<WebviewFactory> webviews;
  std::shared_ptr<PageEventSink> page_events;
};

class Application {
 public:
  // Builds the application object and its run loop (main thread only).
  static base::Result<std::unique_ptr<Application>> build(AppBuilder builder, AppManifest manifest,
                                                          Platform platform);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the loop; returns its exit code once it has ended.
  std::int32_t run();

  [[nodiscard]] const AppManifest& manifest() const { return manifest_; }
  [[nodiscard]] const bridge::InvokeKey& invoke_key() const { return invoke_key_; }
  [[nodiscard]] RunLoop& run_loop() { return *loop_; }
  [[nodiscard]] EventLoopProxy proxy() const { return loop_->proxy(); }
  [[nodiscard]] StateManager& state() { return state_; }
  [[nodiscard]] SchemeRegistry& schemes() { return schemes_; }
  [[nodiscard]] ResourceTable& resources() { return resources_; }
  [[nodiscard]] bool is_set_up() const { return set_up_; }

  [[nodiscard]] std::vector<std::string> plugin_names();
  [[nodiscard]] std::optional<WindowId> window(std::string_view label);
  [[nodiscard]] std::vector<std::string> webview_labels();
  [[nodiscard]] std::shared_ptr<ResourceTable> window_resources(std::string_view label);

 private:
  struct WindowEntry {
    WindowId id = 0;
    std::shared_ptr<ResourceTable> resources;
  };
  struct WebviewEntry {
    std::string window_label;
    WebviewId id = 0;
    std::shared_ptr<ResourceTable> resources;
  };
  using WindowTable = std::map<std::string, WindowEntry, std::less<>>;
  using WebviewTable = std::map<std::string, WebviewEntry, std::less<>>;
  using PluginList = std::vector<std::shared_ptr<Plugin>>;

  Application(AppBuilder builder, AppManifest manifest, Platform platform);

  void handle(RunEvent event);
  void dispatch(const RunEvent& event);
  void set_up();
  base::Status create_window_now(const WindowConfig& config);
  [[nodiscard]] bool allow_navigation(const std::string& webview_label, std::string_view url);
  void page_loaded(const std::string& webview_label, bool started, std::string_view url);
  [[nodiscard]] PluginList plugin_list();
  void manager_listener(const std::string& label, const WindowEvent& event);
  void forget_window(const std::string& label);
  void emit(const EventTarget& target, const PageEvent& event);
  void clean_up();

  AppManifest manifest_;
  bridge::InvokeKey invoke_key_;
  AppCallback callback_;
  Platform platform_;
  std::unique_ptr<RunLoop> loop_;
  Guarded<WindowTable> windows_{kPoisonedWindowManager};
  Guarded<WebviewTable> webviews_{kPoisonedWebviewManager};
  Guarded<PluginList> plugins_{kPoisonedPluginStore};
  StateManager state_;
  SchemeRegistry schemes_;
  ResourceTable resources_{kPoisonedWindowResources};
  bool set_up_ = false;
};

// The run operation: builds the application and runs it. The result is the
// exit code once the loop has ended, or the error that kept it from starting.
base::Result<std::int32_t> run(AppBuilder builder, AppManifest manifest, Platform platform);

}  // namespace quilmar::shell
