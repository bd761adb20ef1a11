// The Windows build's platform: the Win32 window system and, until the
// WebView2 host is built in, an engine that finds no browser runtime: the
// program shows its window, then the missing-runtime dialog, and ends as a
// failed start.
#include <memory>

#include "browser/win32/absent_runtime_engine.h"
#include "shell/engine/engine_webviews.h"
#include "shell/platform.h"
#include "shell/win32/win32_backend.h"

namespace quilmar::shell {

base::Result<Platform> make_platform(const AppBuilder& builder, const AppManifest& manifest) {
  auto backend = win32::make_win32_backend(manifest.default_window_icon);
  auto engine = std::make_shared<browser::win32::AbsentRuntimeEngine>();
  auto webviews = std::make_shared<EngineWebviewFactory>(engine, builder.invoke_key(), manifest);
  return Platform{backend, webviews, webviews->page_events()};
}

}  // namespace quilmar::shell
