/*
 * Steps through installing the WebView2 runtime with a RuntimeSetupSteps object. It checks for the
 * runtime, downloads the installer, verifies it, runs it and checks again, noting each outcome. A
 * failed download or verification ends the attempt before anything runs. judge_signer accepts a
 * signer only if its chain leads to a Microsoft root and its subject organisation, subject common
 * name and issuer organisation all equal kMicrosoftCorporation.
 */
#include "packaging/windows/runtime_setup.h"

#include <string>

namespace quilmar::packaging::windows {

RuntimeOutcome ensure_runtime(RuntimeSetupSteps& steps, std::string_view link) {
  if (steps.runtime_present()) {
    steps.note("The WebView2 Runtime is installed.");
    return RuntimeOutcome::kPresent;
  }
  steps.note("The WebView2 Runtime is not installed: downloading its installer from " +
             std::string(link));
  // A failed download ends the attempt, and verify and run are never called.
  if (auto s = steps.download(link); !s.ok()) {
    steps.note("The download failed: " + s.error().message());
    return RuntimeOutcome::kNotInstalled;
  }
  // A download that fails verification is never run.
  if (auto s = steps.verify(); !s.ok()) {
    steps.note("The download was not run: " + s.error().message());
    return RuntimeOutcome::kNotInstalled;
  }
  steps.note("Installing the WebView2 Runtime.");
  // Whatever the bootstrapper reports, the search decides.
  if (auto s = steps.run(); !s.ok()) steps.note("The runtime's installer: " + s.error().message());
  if (steps.runtime_present()) {
    steps.note("The WebView2 Runtime is installed.");
    return RuntimeOutcome::kInstalled;
  }
  steps.note("The WebView2 Runtime is still not installed.");
  return RuntimeOutcome::kNotInstalled;
}

base::Status judge_signer(const SignerNames& signer) {
  // The checks run in order, so the error names the first one that fails.
  if (!signer.microsoft_root) {
    return base::Error("the signature does not lead to a Microsoft root certificate");
  }
  if (signer.subject_organisation != kMicrosoftCorporation ||
      signer.subject_common_name != kMicrosoftCorporation) {
    return base::Error("signed by \"" + signer.subject_common_name + "\" of \"" +
                       signer.subject_organisation + "\", not by Microsoft");
  }
  if (signer.issuer_organisation != kMicrosoftCorporation) {
    return base::Error("the signer's certificate was issued by \"" + signer.issuer_organisation +
                       "\", not by Microsoft");
  }
  // An empty status means the signer is accepted.
  return {};
}

}  // namespace quilmar::packaging::windows
