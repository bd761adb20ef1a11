// quilmar-setup-helper: what the installer cannot do in its own script.
//
//   quilmar-setup-helper close <program.exe> [seconds]
//     asks every running QUILMAR started from <program.exe> to close and
//     waits for it (20 s unless told): status 0 when none runs any more,
//     1 when one still does.
//   quilmar-setup-helper runtime <link>
//     makes sure the WebView2 runtime is installed, downloading Microsoft's
//     bootstrapper from <link> when it is not (runtime_setup.h): status 0
//     when it is installed, 1 when it is not.
//
// It shows nothing itself; its lines go to standard output, which the
// installer copies into its log. Status 64 for a wrong command line.
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/win32/text.h"
#include "packaging/windows/running_clients.h"
#include "packaging/windows/runtime_setup.h"
#include "packaging/windows/system_steps.h"

namespace {

using namespace quilmar;
using namespace quilmar::packaging::windows;

constexpr int kUsage = 64;

void print(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::vector<std::wstring> arguments() {
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> result;
  for (int i = 1; list && i < count; ++i) result.emplace_back(list[i]);
  if (list) LocalFree(list);
  return result;
}

int usage() {
  print("usage: quilmar-setup-helper close <program.exe> [seconds] | runtime <link>");
  return kUsage;
}

}  // namespace

int main() {
  const auto args = arguments();
  if (args.size() >= 2 && args.size() <= 3 && args[0] == L"close") {
    std::chrono::seconds deadline(20);
    if (args.size() == 3) {
      const int seconds = _wtoi(args[2].c_str());
      if (seconds <= 0) return usage();
      deadline = std::chrono::seconds(seconds);
    }
    const auto report = close_running_clients(args[1], deadline, print);
    return report.still_running == 0 ? 0 : 1;
  }
  if (args.size() == 2 && args[0] == L"runtime") {
    SystemRuntimeSteps steps(print);
    const auto outcome = ensure_runtime(steps, base::win32::utf16_to_utf8(args[1]));
    return outcome == RuntimeOutcome::kNotInstalled ? 1 : 0;
  }
  return usage();
}
