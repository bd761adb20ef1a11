// Making sure the WebView2 runtime is there, as the installer's helper does
// it: ask the program's own search; when it finds nothing, download
// Microsoft's Evergreen bootstrapper, check that Microsoft signed it, run it
// with its silent-install switches and ask again. Downloaded code never
// runs unchecked. The order lives here, over a small set of steps, so that
// it is tested with stand-in steps; system_steps.h has the real ones.
//
// Threads: one thread at a time (the helper has only one).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace quilmar::packaging::windows {

// What the bootstrapper is given: install, and show nothing.
inline constexpr std::wstring_view kBootstrapperSwitches = L"/silent /install";
inline constexpr std::wstring_view kBootstrapperFileName = L"MicrosoftEdgeWebview2Setup.exe";

class RuntimeSetupSteps {
 public:
  virtual ~RuntimeSetupSteps() = default;
  // The program's own runtime search finds a browser.
  [[nodiscard]] virtual bool runtime_present() = 0;
  // Fetches `link` into a file of our own and keeps it from being changed
  // until the steps are done with it.
  virtual base::Status download(std::string_view link) = 0;
  // Checks the downloaded file's Authenticode signature and its signer.
  virtual base::Status verify() = 0;
  // Runs the verified file and waits for it (with a deadline).
  virtual base::Status run() = 0;
  // A line for the installer's log.
  virtual void note(std::string_view line) = 0;
};

enum class RuntimeOutcome {
  kPresent,    // found before anything was done
  kInstalled,  // found after the bootstrapper ran
  kNotInstalled,
};

[[nodiscard]] RuntimeOutcome ensure_runtime(RuntimeSetupSteps& steps, std::string_view link);

// The names on a signature that verified (WinVerifyTrust), from its
// signer's certificate and the chain it was verified through.
struct SignerNames {
  std::string subject_common_name;
  std::string subject_organisation;
  std::string issuer_organisation;
  // The chain ends at one of Microsoft's roots, as Windows knows them.
  bool microsoft_root = false;
};

inline constexpr std::string_view kMicrosoftCorporation = "Microsoft Corporation";

// Whether the signer is Microsoft itself: its code-signing certificate,
// issued by Microsoft, under a Microsoft root. Other publishers whose
// certificates chain to a Microsoft root (drivers signed through Microsoft's
// hardware programme) are not.
[[nodiscard]] base::Status judge_signer(const SignerNames& signer);

}  // namespace quilmar::packaging::windows
