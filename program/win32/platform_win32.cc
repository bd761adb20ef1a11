// The Windows build's platform: the Win32 window system and the installed
// WebView2 runtime's browser, driven over the DevTools pipe by the shared
// Chromium engine and embedded in the window (browser/chromium/win32/).
// Without a runtime the engine's report shows the missing-runtime dialog,
// and the program ends as a failed start.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/fatal.h"
#include "browser/chromium/chromium_engine.h"
#include "browser/chromium/win32/win32_embedder.h"
#include "browser/profile_folder.h"
#include "browser/win32/missing_runtime_dialog.h"
#include "program/engine/engine_webviews.h"
#include "program/platform.h"
#include "shell/main_thread.h"
#include "shell/win32/single_instance.h"
#include "shell/win32/win32_backend.h"

namespace quilmar::shell {

namespace {

// The folder the browser's profile will live in, resolved as the main
// window's web view will resolve it: what one running client owns.
std::string profile_key(const AppManifest& manifest) {
  const auto& windows = manifest.config.app.windows;
  std::optional<std::string> named;
  if (!windows.empty()) named = windows.front().data_directory;
  auto folder = browser::resolve_profile_folder(manifest.config.identity.identifier, named);
  return folder.ok() ? *folder : std::string(manifest.config.identity.identifier);
}

}  // namespace

base::Result<Platform> make_platform(const AppBuilder& builder, const AppManifest& manifest) {
  // One client per user and profile, decided before any browser starts (a
  // second browser on the profile would hand its command line to the
  // first, which would open a window of its own). In doubt this one starts
  // all the same. The instance is held for the life of the process.
  static std::unique_ptr<win32::SingleInstance> instance;
  auto acquired = win32::SingleInstance::acquire(manifest.config.identity.identifier,
                                                 profile_key(manifest), win32::raise_main_window);
  if (acquired.outcome == win32::SingleInstance::Outcome::kOtherRaised) {
    base::end_process(0);  // the running client shows its window
  }
  instance = std::move(acquired.instance);

  // At log-off the browser is told to end as we are: its end is no loss.
  // The engine is made after the backend; the listener finds it here.
  auto engine_slot = std::make_shared<std::weak_ptr<browser::chromium::ChromiumEngine>>();
  auto main_thread = std::make_shared<MainThreadLoop>(win32::make_win32_backend(
      manifest.default_window_icon, [engine_slot](win32::SessionChange change) {
        auto held = engine_slot->lock();
        if (!held) return;
        if (change == win32::SessionChange::kEnds) {
          held->end_session();
        } else {
          held->session_may_end(change == win32::SessionChange::kMayEnd);
        }
      }));
  browser::chromium::ChromiumOptions options;
  options.embedder = std::make_shared<browser::chromium::win32::Win32Embedder>(*main_thread);
  options.report_missing_runtime = [] { browser::win32::show_missing_runtime_dialog(); };
  auto engine =
      std::make_shared<browser::chromium::ChromiumEngine>(*main_thread, std::move(options));
  *engine_slot = engine;
  auto webviews = std::make_shared<EngineWebviewFactory>(engine, builder.invoke_key(), manifest);
  return Platform{main_thread, webviews, webviews->page_events()};
}

}  // namespace quilmar::shell
