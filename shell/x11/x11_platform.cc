/*
 * Builds the X11 platform in a fixed order: it opens the display, makes sure one client runs per
 * profile folder through a listening socket, wires an X11Embedder into a Chromium engine, and
 * wraps that engine in a web view factory. Both the backend and the factory, with its page events,
 * go into the returned Platform. The single-instance check runs before the engine is created, so a
 * second start ends before any browser is launched.
 */
#include "shell/x11/x11_platform.h"

#include <unistd.h>

#include <memory>
#include <optional>
#include <utility>

#include "base/fatal.h"
#include "browser/chromium/chromium_engine.h"
#include "browser/profile_folder.h"
#include "shell/engine/engine_webviews.h"
#include "shell/x11/missing_runtime_dialog.h"
#include "shell/x11/single_instance.h"
#include "shell/x11/x11_backend.h"
#include "shell/x11/x11_embedder.h"
#include "shell/x11/x11_rules.h"

namespace quilmar::shell::x11 {

namespace {

// The folder the browser's profile will live in, resolved as the main
// window's web view will resolve it: what one running client owns.
std::string profile_key(const AppManifest& manifest, const EngineWebviewOptions& webview) {
  const auto& windows = manifest.config.app.windows;
  std::optional<std::string> named = webview.profile_folder;
  // With no folder named for the web view, the first configured window's data directory decides,
  // as it would for the main window.
  if (!named && !windows.empty()) named = windows.front().data_directory;
  auto folder = browser::resolve_profile_folder(manifest.config.identity.identifier, named);
  // If the folder cannot be resolved, the app identifier alone is the key, so two starts of the
  // same app still find each other.
  return folder.ok() ? *folder : std::string(manifest.config.identity.identifier);
}

}  // namespace

base::Result<Platform> make_x11_platform(const AppBuilder& builder, const AppManifest& manifest,
                                         X11PlatformOptions options) {
  auto backend = std::make_shared<X11Backend>();
  // Nothing else is built without a display; the error goes back to the caller as it is.
  if (auto opened = backend->open_display(); !opened.ok()) return opened.error();

  EngineWebviewOptions webview_options;
  webview_options.address = std::move(options.address);
  auto instance = SingleInstance::acquire(
      instance_socket_name(::getuid(), profile_key(manifest, webview_options)));
  if (instance.ok() && !*instance) base::end_process(0);  // the running client shows its window
  // Without the socket the client still runs; only a second start would
  // then not find it.
  if (instance.ok()) {
    // The backend's keep holds the instance for as long as the backend lives, and the watch
    // callback's raw pointer depends on that.
    std::shared_ptr<SingleInstance> held = std::move(*instance);
    X11Backend* loop = backend.get();
    (void)backend->port().watch_readable(held->fd(), [loop, raw = held.get()] {
      // Each connection from a later start is served by raising our main window.
      raw->serve([loop] { loop->raise(loop->main_window()); });
    });
    backend->keep(std::move(held));
  }

  auto embedder = std::make_shared<X11Embedder>(*backend);
  browser::chromium::ChromiumOptions engine_options;
  engine_options.embedder = embedder;
  engine_options.extra_arguments = std::move(options.browser_arguments);
  engine_options.observe = std::move(options.observe);
  X11Backend* loop = backend.get();
  // Captures the backend by raw pointer; the dialog is shown over the main window when the engine
  // finds no usable browser.
  engine_options.report_missing_runtime = [loop] {
    show_missing_runtime_dialog(*loop, loop->main_window());
  };
  auto engine =
      std::make_shared<browser::chromium::ChromiumEngine>(backend->port(), engine_options);

  auto factory = std::make_shared<EngineWebviewFactory>(engine, builder.invoke_key(), manifest,
                                                        std::move(webview_options));
  auto page_events = factory->page_events();
  return Platform{std::move(backend), std::move(factory), std::move(page_events)};
}

}  // namespace quilmar::shell::x11
