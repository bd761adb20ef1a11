// The application object and its builder: what the program holds for its
// whole life (the plug-ins, the invoke key, the platform, the run loop with
// its window store) and the handler that turns run-loop events into windows
// on start, page events, and the clean-up at exit.
//
// Threads: Application is built and run on the main thread and its
// handler runs there; windows are read and changed only there, through the
// run loop's window store. The plug-in list sits behind a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/url.h"
#include "bridge/invoke_key.h"
#include "shell/backend.h"
#include "shell/guarded.h"
#include "shell/main_thread.h"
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

// A plug-in: its set-up and its hooks into the application's events, the
// navigation check and page loads. The program adds none of its own; the
// command families of pages are the bridge's (bridge/dispatcher.h).
// Main thread.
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

// What the platform supplies: the main thread's facility over its
// windowing system (the engine got it too), the browser engine's web
// views, and the page side of events (absent: page events reach no page).
struct Platform {
  std::shared_ptr<MainThreadLoop> main_thread;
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

 private:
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
  void emit(const EventTarget& target, const PageEvent& event);
  void clean_up();

  AppManifest manifest_;
  bridge::InvokeKey invoke_key_;
  AppCallback callback_;
  Platform platform_;
  std::unique_ptr<RunLoop> loop_;
  Guarded<PluginList> plugins_{kPoisonedPluginStore};
};

// The run operation: builds the application and runs it. The result is the
// exit code once the loop has ended, or the error that kept it from starting.
base::Result<std::int32_t> run(AppBuilder builder, AppManifest manifest, Platform platform);

}  // namespace quilmar::shell
