#include "program/x11/x11_platform.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "base/fatal.h"
#include "browser/chromium/chromium_engine.h"
#include "browser/chromium/posix/find_browser.h"
#include "browser/profile_folder.h"
#include "program/engine/engine_webviews.h"
#include "shell/main_thread.h"
#include "shell/x11/missing_runtime_dialog.h"
#include "shell/x11/session_bus.h"
#include "shell/x11/single_instance.h"
#include "shell/x11/x11_backend.h"
#include "shell/x11/x11_embedder.h"
#include "shell/x11/x11_rules.h"

namespace quilmar::shell::x11 {

namespace {

// A bus answers its first line in a millisecond; one that takes a quarter
// of a second is as good as silent for a start.
constexpr std::chrono::milliseconds kBusProbeTimeout{250};

std::string_view getenv_view(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The folder the browser's profile will live in, resolved as the main
// window's web view will resolve it: what one running client owns.
std::string profile_key(const AppManifest& manifest, std::optional<std::string> placed) {
  const auto& windows = manifest.config.app.windows;
  if (!placed && !windows.empty()) placed = windows.front().data_directory;
  auto folder = browser::resolve_profile_folder(manifest.config.identity.identifier, placed);
  return folder.ok() ? *folder : std::string(manifest.config.identity.identifier);
}

}  // namespace

base::Result<Platform> make_x11_platform(const AppBuilder& builder, const AppManifest& manifest,
                                         X11PlatformOptions options) {
  // A session bus that takes connections and then says nothing would hang
  // the browser at its start (and our theme would never come): hidden from
  // both. A bus that answers costs this one round trip.
  if (const auto bus = session_bus_address();
      bus && probe_session_bus(*bus, kBusProbeTimeout) == BusHealth::kSilent) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", std::string(kNoBusAddress).c_str(), 1);
  }

  auto backend = std::make_shared<X11Backend>();
  if (auto opened = backend->open_display(); !opened.ok()) return opened.error();
  auto main_thread = std::make_shared<MainThreadLoop>(backend);

  // The browser is found once; the engine starts what was found, and a snap
  // browser keeps its profile where the snap may write.
  const auto search = browser::chromium::search_browser(
      browser::chromium::browser_search_inputs(options.browser_search_root));
  std::optional<std::string> profile;
  if (search.browser) {
    const char* home = std::getenv("HOME");
    profile = browser::chromium::snap_profile_folder(*search.browser, home ? home : "",
                                                     manifest.config.identity.identifier);
  }

  // One client per user and profile; in doubt (no folder of our own, a
  // running client that does not answer) this one starts all the same.
  const std::string_view temp = getenv_view("TMPDIR");
  if (auto folder =
          instance_folder(getenv_view("XDG_RUNTIME_DIR"), temp.starts_with('/') ? temp : "/tmp",
                          manifest.config.identity.identifier, ::getuid())) {
    auto instance =
        SingleInstance::acquire(*folder, instance_file_stem(profile_key(manifest, profile)));
    if (instance.outcome == SingleInstance::Outcome::kOtherRaised) {
      base::end_process(0);  // the running client shows its window
    }
    if (instance.instance) {
      std::shared_ptr<SingleInstance> held = std::move(instance.instance);
      X11Backend* loop = backend.get();
      (void)main_thread->watch_readable(held->fd(), [loop, raw = held.get()] {
        raw->serve([loop] { loop->raise(loop->main_window()); });
      });
      backend->keep(std::move(held));
    }
  }

  auto embedder = std::make_shared<X11Embedder>(*backend, *main_thread);
  browser::chromium::ChromiumOptions engine_options;
  engine_options.embedder = embedder;
  if (search.browser) engine_options.executable = search.browser->executable;
  engine_options.extra_arguments = std::move(options.browser_arguments);
  engine_options.observe = std::move(options.observe);
  X11Backend* loop = backend.get();
  engine_options.report_missing_runtime = [loop, search] {
    // A bad QUILMAR_BROWSER is told on the terminal too, where it was set.
    if (!search.error.empty()) std::fprintf(stderr, "%s\n", search.error.c_str());
    show_missing_runtime_dialog(*loop, loop->main_window(), missing_runtime_lines(search));
  };
  auto engine = std::make_shared<browser::chromium::ChromiumEngine>(*main_thread, engine_options);

  EngineWebviewOptions webview_options;
  webview_options.address = std::move(options.address);
  webview_options.profile_folder = std::move(profile);
  auto factory = std::make_shared<EngineWebviewFactory>(engine, builder.invoke_key(), manifest,
                                                        std::move(webview_options));
  auto page_events = factory->page_events();
  return Platform{std::move(main_thread), std::move(factory), std::move(page_events)};
}

}  // namespace quilmar::shell::x11
