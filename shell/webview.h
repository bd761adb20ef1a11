// What the run loop and the application need of the browser engine: a web
// view placed in a window, and the factory that makes them. The engine
// issues implement these; the run loop keeps only the interfaces.
//
// Threads: main thread only, except where a method says otherwise.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "shell/types.h"
#include "src/manifest.h"

namespace quilmar::shell {

class EventLoopProxy;

// A web view that fills its window follows it: the run loop passes on the
// window's size, moves and focus as the window reports them.
class Webview {
 public:
  virtual ~Webview() = default;
  // The window's theme changed: tell the page's colour scheme.
  virtual base::Status set_theme(Theme theme) = 0;
  // The window's client area has this size now (never called while the
  // window is minimised, so the page keeps its size).
  virtual base::Status resize(PhysicalSize client_size) = 0;
  // The window moved: the browser's pop-ups (select lists) follow it.
  virtual base::Status parent_moved() = 0;
  // The window got keyboard focus: hand it on to the page.
  virtual base::Status focus() = 0;
};

// A starting top-level navigation: true lets it go on.
using NavigationCheck = std::function<bool(std::string_view url)>;
// A navigation started loading content (true) or completed (false).
using PageLoadHook = std::function<void(bool started, std::string_view url)>;

struct WebviewRequest {
  WindowId window = 0;
  WebviewId id = 0;
  NativeWindow native_window = 0;
  const WindowConfig* config = nullptr;
  // The window's client area in physical pixels and its theme, at the
  // moment the web view is made; and the client area read again later.
  PhysicalSize client_size;
  std::function<PhysicalSize()> current_client_size;
  Theme theme = Theme::kLight;
  // Asked once, when the loop was built; read, never asked again.
  bool runtime_present = false;
  // The application's hooks: the plug-ins' navigation checks and page-load
  // hooks, consulted for this web view.
  NavigationCheck navigation;
  PageLoadHook page_load;
  // For the engine's focus notifications, which reach the window one loop
  // turn later (EventLoopProxy::send).
  const EventLoopProxy* proxy = nullptr;
};

class WebviewFactory {
 public:
  virtual ~WebviewFactory() = default;
  // Asked once, while the run loop is built: is a browser runtime installed?
  [[nodiscard]] virtual bool runtime_present() = 0;
  // Builds the web view inside the window, synchronously. Without a runtime
  // (request.runtime_present false) it tells the user and fails.
  virtual base::Result<std::shared_ptr<Webview>> create(const WebviewRequest& request) = 0;
};

}  // namespace quilmar::shell
