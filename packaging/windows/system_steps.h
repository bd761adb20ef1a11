// The real steps of runtime_setup.h: the program's own runtime search,
// WinINet for the download (the user's proxy settings apply), WinVerifyTrust
// for the signature, CreateProcessW for the bootstrapper.
//
// The downloaded file lives in a folder made for it beneath the user's
// temporary folder. Once written it is held open with read sharing only, so
// that nothing can change or replace it between its check and its start;
// the folder goes when the steps do.
//
// Threads: one thread.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "packaging/windows/runtime_setup.h"

namespace quilmar::packaging::windows {

struct SystemStepLimits {
  // The bootstrapper is under 2 MB; a larger answer is not it.
  std::uint64_t largest_download = 64u << 20;
  std::chrono::milliseconds download_deadline = std::chrono::minutes(5);
  // It downloads and installs the runtime (about 150 MB) before it ends.
  std::chrono::milliseconds run_deadline = std::chrono::minutes(15);
};

class SystemRuntimeSteps final : public RuntimeSetupSteps {
 public:
  explicit SystemRuntimeSteps(std::function<void(std::string_view)> log,
                              SystemStepLimits limits = {});
  ~SystemRuntimeSteps() override;
  SystemRuntimeSteps(const SystemRuntimeSteps&) = delete;
  SystemRuntimeSteps& operator=(const SystemRuntimeSteps&) = delete;

  bool runtime_present() override;
  base::Status download(std::string_view link) override;
  base::Status verify() override;
  base::Status run() override;
  void note(std::string_view line) override { log_(line); }

 private:
  std::function<void(std::string_view)> log_;
  SystemStepLimits limits_;
  std::wstring folder_;
  std::wstring file_;
  HANDLE held_ = INVALID_HANDLE_VALUE;  // the downloaded file, read sharing only
  bool verified_ = false;
};

// WinVerifyTrust's Authenticode check of the file open as `file` at `path`
// (revocation is not asked for: the bootstrapper is run at once, as Windows
// itself runs a download), and the names of its signer.
[[nodiscard]] base::Result<SignerNames> verified_signer(HANDLE file, const std::wstring& path);

}  // namespace quilmar::packaging::windows
