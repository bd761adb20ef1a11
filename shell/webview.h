// What the run loop and the application need of the browser engine: a web
// view placed in a window, and the factory that makes them. The engine
// issues implement these; the run loop keeps only the interfaces.
//
// Threads: main thread only, except where a method says otherwise.
#pragma once

#include <memory>

#include "base/error.h"
#include "shell/types.h"
#include "src/manifest.h"

namespace quilmar::shell {

class EventLoopProxy;

class Webview {
 public:
  virtual ~Webview() = default;
  // The window's theme changed: tell the page's colour scheme.
  virtual base::Status set_theme(Theme theme) = 0;
};

struct WebviewRequest {
  WindowId window = 0;
  WebviewId id = 0;
  NativeWindow native_window = 0;
  const WindowConfig* config = nullptr;
  // For the engine's focus notifications, which reach the window one loop
  // turn later (EventLoopProxy::send).
  const EventLoopProxy* proxy = nullptr;
};

class WebviewFactory {
 public:
  virtual ~WebviewFactory() = default;
  // Asked once, while the run loop is built: is a browser runtime installed?
  [[nodiscard]] virtual bool runtime_present() = 0;
  // Builds the web view inside the window, synchronously.
  virtual base::Result<std::shared_ptr<Webview>> create(const WebviewRequest& request) = 0;
};

}  // namespace quilmar::shell
