/*
 * Acts as an engine with no runtime: reporting shows the missing-runtime dialog, creating a
 * container builds the container window but keeps no handle to it, and creating an environment
 * always fails with kNoEngineText.
 */
#include "browser/win32/absent_runtime_engine.h"

#include <windows.h>

#include <string>

#include "browser/win32/container_window.h"
#include "browser/win32/missing_runtime_dialog.h"

namespace quilmar::browser::win32 {

void AbsentRuntimeEngine::report_missing_runtime() { show_missing_runtime_dialog(); }

base::Status AbsentRuntimeEngine::create_container(std::uint64_t parent, bool visible) {
  auto container = create_container_window(reinterpret_cast<HWND>(parent), visible);
  if (!container.ok()) return container.error();
  return {};
}

base::Result<std::unique_ptr<EngineEnvironment>> AbsentRuntimeEngine::create_environment(
    const EnvironmentOptions&) {
  return base::Error(std::string(kNoEngineText));
}

}  // namespace quilmar::browser::win32
