// The Windows build's platform: the Win32 window system and the installed
// WebView2 runtime's browser, driven over the DevTools pipe by the shared
// Chromium engine and embedded in the window (browser/chromium/win32/).
// Without a runtime the engine's report shows the missing-runtime dialog,
// and the program ends as a failed start.
#include <memory>

#include "browser/chromium/chromium_engine.h"
#include "browser/chromium/win32/win32_embedder.h"
#include "browser/win32/missing_runtime_dialog.h"
#include "program/engine/engine_webviews.h"
#include "program/platform.h"
#include "shell/main_thread.h"
#include "shell/win32/win32_backend.h"

namespace quilmar::shell {

base::Result<Platform> make_platform(const AppBuilder& builder, const AppManifest& manifest) {
  auto main_thread =
      std::make_shared<MainThreadLoop>(win32::make_win32_backend(manifest.default_window_icon));
  browser::chromium::ChromiumOptions options;
  options.embedder = std::make_shared<browser::chromium::win32::Win32Embedder>(*main_thread);
  options.report_missing_runtime = [] { browser::win32::show_missing_runtime_dialog(); };
  auto engine =
      std::make_shared<browser::chromium::ChromiumEngine>(*main_thread, std::move(options));
  auto webviews = std::make_shared<EngineWebviewFactory>(engine, builder.invoke_key(), manifest);
  return Platform{main_thread, webviews, webviews->page_events()};
}

}  // namespace quilmar::shell
