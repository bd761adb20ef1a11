// Building the web view that fills a window, against the engine interface,
// in the one order the host relies on; and the web view once it exists:
// sizing, theme, script evaluation, release.
//
// Threads: main thread only. The web-context table may be read from any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "browser/engine.h"
#include "browser/scheme.h"

namespace quilmar::browser {

inline constexpr std::string_view kMissingRuntimeText =
    "Could not find the webview runtime, make sure it is installed";
inline constexpr std::string_view kCreateFailedText = "failed to create webview";
// What an engine's failure is called after kCreateFailedText: the Windows
// build drives the WebView2 runtime's browser, the Linux build the system's
// Chromium.
inline constexpr std::string_view kWebView2ErrorText = "WebView2 error";
inline constexpr std::string_view kChromiumErrorText = "Chromium error";
// This build's name for its engine's failures; each platform's file
// (browser/posix/, browser/win32/) gives one of the two above.
[[nodiscard]] std::string_view engine_error_text();
inline constexpr std::string_view kPoisonedWebContextText = "poisoned WebContext store";
// The browser arguments every web view gets unless its attributes name
// their own.
inline constexpr std::string_view kDefaultBrowserArguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
inline constexpr std::string_view kAutoplayArgument = " --autoplay-policy=no-user-gesture-required";
// Makes window.ipc.postMessage reach the browser's web-message channel. It
// is added before every other script, so it runs first in every document.
inline constexpr std::string_view kBridgeChannelScript =
    "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s => "
    "window.chrome.webview.postMessage(s) }) });";

struct Proxy {
  enum class Kind { kHttp, kSocks5 };
  Kind kind = Kind::kHttp;
  std::string host;
  std::uint16_t port = 0;
};

// What a web view is made from. The defaults are this program's values.
struct WebviewAttributes {
  std::string label = "main";
  std::string address;  // "about:blank": no first navigation
  std::optional<std::string> user_agent;
  bool visible = true;
  bool zoom_hotkeys = false;
  bool developer_tools = false;
  bool back_forward_gestures = false;
  bool private_mode = false;
  bool autoplay = true;
  bool focused = true;
  bool scripts_disabled = false;
  bool general_autofill = true;
  bool accelerator_keys = true;
  bool default_context_menus = true;
  bool drag_drop = true;
  bool secure_schemes = false;
  ColorScheme theme = ColorScheme::kLight;
  std::optional<std::string> additional_browser_arguments;
  std::optional<Proxy> proxy;
  // None: the profile folder is resolved (profile_folder.h).
  std::optional<std::string> data_directory;
  // In order; empty ones are never added.
  std::vector<std::string> initialization_scripts;
};

// The framework's side of the web view's events.
struct WebviewHandlers {
  // Bridge messages (window.ipc.postMessage) as request records. Absent:
  // no bridge channel at all.
  std::function<void(std::string_view webview_label, const SchemeRequest& record)> bridge_message;
  // The navigation check; absent allows everything.
  NavigationStartingHandler navigation;
  PageLoadHandler page_load;
  // Absent: every new window is refused as handled.
  NewWindowHandler new_window;
  // The web view gained (true) or lost (false) keyboard focus.
  std::function<void(bool focused)> focus;
  // After window.close() has removed the content.
  std::function<void()> closed_by_page;
  // Files dragged onto the web view (when drag and drop is on).
  DropHandler drop;
};

// The browser arguments of `attributes`: their own when given, otherwise
// the default string with autoplay and proxy added.
[[nodiscard]] std::string browser_arguments(const WebviewAttributes& attributes);

// Profile folder -> labels of the web views that use it.
// Threads: any thread; one mutex. A holder that failed leaves it poisoned,
// and the next access ends the process with kPoisonedWebContextText.
class WebContextTable {
 public:
  using Entries = std::map<std::optional<std::string>, std::vector<std::string>>;

  // Runs `f` with the entries under the lock.
  template <typename F>
  decltype(auto) with(F&& f) {
    std::unique_lock lock(mutex_);
    check_poisoned();
    try {
      return std::forward<F>(f)(entries_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }
  [[nodiscard]] std::unique_lock<std::mutex> lock();
  // Under `lock`: the folder's entry gains `label`, made when missing.
  void join(const std::unique_lock<std::mutex>& lock, const std::optional<std::string>& folder,
            const std::string& label);

 private:
  void check_poisoned() const;

  std::mutex mutex_;
  bool poisoned_ = false;
  Entries entries_;
};

// A created web view.
class HostedWebview {
 public:
  HostedWebview(std::string label, std::unique_ptr<EngineController> controller,
                std::shared_ptr<const SchemeTable> schemes, bool secure_schemes);
  ~HostedWebview();
  HostedWebview(const HostedWebview&) = delete;
  HostedWebview& operator=(const HostedWebview&) = delete;

  [[nodiscard]] const std::string& label() const { return label_; }
  // Gone after window.close() or release().
  [[nodiscard]] bool alive() const { return !closed_; }

  base::Status set_theme(ColorScheme scheme);
  // The parent's client area changed (not when minimized).
  base::Status resize(std::uint32_t width, std::uint32_t height);
  base::Status parent_moved();
  base::Status focus();
  base::Status evaluate(std::string_view script, EvaluationCallback done = {});
  // The page's window.close(): the content goes, the window stays.
  void remove_content();
  void release();

  // Keeping the content alive (our addition to the web view's duties): a
  // play page that cannot be reached is replaced by our offline page, which
  // retries. A dead renderer is reloaded; a dead browser is started again
  // after a pause that doubles with each browser lost within kLossWindow
  // (kFirstRestartPause, then twice that, …, at most kLongestRestartPause),
  // and a browser that dies while it starts counts as lost too. The
  // kLossesBeforeGivingUp-th loss within kLossWindow shows the offline
  // page's stopped form instead (in a browser started once more, after the
  // next pause, when the browser itself was lost); from then on nothing is
  // reloaded or started by itself until the user's Retry on that form
  // loads the play page again.
  static constexpr std::size_t kLossesBeforeGivingUp = 3;
  static constexpr std::chrono::seconds kLossWindow{60};
  static constexpr std::chrono::milliseconds kFirstRestartPause{500};
  static constexpr std::chrono::milliseconds kLongestRestartPause{8000};
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  void set_home(std::string address) { home_ = std::move(address); }
  [[nodiscard]] const std::string& home() const { return home_; }
  void set_clock(Clock clock) { clock_ = std::move(clock); }
  void navigation_failed(std::string_view uri, std::string_view error);
  void navigation_starting(std::string_view uri);
  void page_loaded(bool started, std::string_view uri);
  void content_lost(ContentLoss loss);

  [[nodiscard]] EngineController* controller() { return controller_.get(); }
  [[nodiscard]] const SchemeTable& schemes() const { return *schemes_; }
  // Whether the program's schemes are served over https (their served form).
  [[nodiscard]] bool secure_schemes() const { return secure_schemes_; }

 private:
  [[nodiscard]] bool same_origin_as_home(std::string_view uri) const;
  // Counts a loss: whether it is the one that gives up, and how many
  // browsers were lost within kLossWindow, this one included.
  struct Count {
    bool give_up = false;
    std::size_t browsers = 0;
  };
  Count count_loss(ContentLoss loss);
  // Starts the browser again after the pause its losses call for; then the
  // play page, or the stopped form once given up.
  void restart_browser(std::chrono::milliseconds pause);
  void show_stopped_form();

  std::string label_;
  std::unique_ptr<EngineController> controller_;
  std::shared_ptr<const SchemeTable> schemes_;
  bool secure_schemes_;
  bool closed_ = false;
  std::string home_;
  Clock clock_ = [] { return std::chrono::steady_clock::now(); };
  unsigned unreachable_in_a_row_ = 0;
  struct Loss {
    std::chrono::steady_clock::time_point when;
    ContentLoss what;
  };
  std::deque<Loss> losses_;
  // A restart is under way: the engine tells its outcome, and a browser
  // that dies while it starts is reported there.
  bool restarting_ = false;
  // Given up: the stopped form waits for the user.
  bool stopped_ = false;
};

struct CreationInputs {
  Engine* engine = nullptr;
  WebContextTable* contexts = nullptr;
  bool runtime_present = false;  // asked once when the loop was built
  std::uint64_t parent = 0;      // the window's native identity
  // The parent's client area now, read again when the web view is sized to
  // it (the window may have changed while the browser started).
  std::function<Bounds()> parent_client_area;
  std::string language;
  WebviewAttributes attributes;
  std::shared_ptr<const SchemeTable> schemes;
  WebviewHandlers handlers;
};

// Creates, configures and navigates the web view. Fails with
// kMissingRuntimeText when no runtime is installed (after telling the user),
// and with "failed to create webview: " + engine_error_text() + ": " + the
// engine's text when a step fails ("failed to create webview: WebView2
// error: …" on Windows).
[[nodiscard]] base::Result<std::shared_ptr<HostedWebview>> create_webview(CreationInputs inputs);

}  // namespace quilmar::browser
