// A browser engine stand-in for the Win32 shell's tests: the container
// window is the real one, and the "browser" is a plain child window inside
// it, so that the window's whole life (sizing, focus, drops) can be watched
// without a browser runtime. The browser itself is not what these tests
// are about.
//
// Threads: main thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "browser/engine.h"

namespace quilmar::shell::win32::testing {

inline constexpr wchar_t kStandInBrowserClass[] = L"QUILMAR_STAND_IN_BROWSER";

class StandInEngine final : public browser::Engine {
 public:
  bool runtime_present() override { return true; }
  void report_missing_runtime() override {}
  base::Status create_container(std::uint64_t parent, bool visible) override;
  base::Result<std::unique_ptr<browser::EngineEnvironment>> create_environment(
      const browser::EnvironmentOptions& options) override;

  [[nodiscard]] HWND parent() const { return parent_; }
  [[nodiscard]] HWND container() const { return container_; }
  // The stand-in browser window, once a controller exists.
  [[nodiscard]] HWND browser() const;

 private:
  HWND parent_ = nullptr;
  HWND container_ = nullptr;
};

}  // namespace quilmar::shell::win32::testing
