// The Windows build's browser engine until the WebView2 host is built in:
// it finds no runtime, so creating a web view shows the missing-runtime
// dialog and fails, and the program ends as a failed start. The container
// window is already the real one.
//
// Threads: main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "browser/engine.h"

namespace quilmar::browser::win32 {

inline constexpr std::string_view kNoEngineText = "this build has no WebView2 host";

class AbsentRuntimeEngine final : public Engine {
 public:
  bool runtime_present() override { return false; }
  void report_missing_runtime() override;
  base::Status create_container(std::uint64_t parent, bool visible) override;
  base::Result<std::unique_ptr<EngineEnvironment>> create_environment(
      const EnvironmentOptions& options) override;
};

}  // namespace quilmar::browser::win32
