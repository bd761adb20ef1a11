// The order in which a browser is ended, the same on every platform; the
// platform files give the primitives it is made of.
#include "browser/chromium/chromium_process.h"

#include <thread>

namespace quilmar::browser::chromium {

namespace {
// How often a waiting shut_down() looks again.
constexpr auto kPollInterval = std::chrono::milliseconds(10);
}  // namespace

void ChromiumProcess::begin_shut_down(Grace grace) {
  if (step_ != Step::kRunning) return;
  grace_ = grace;
  if (!connection_->closed()) connection_->send("Browser.close", nlohmann::ordered_json::object());
  step_ = Step::kClosing;
  deadline_ = std::chrono::steady_clock::now() + grace_.browser;
}

bool ChromiumProcess::advance_shut_down() {
  begin_shut_down(grace_);
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    switch (step_) {
      case Step::kRunning:
      case Step::kClosing:
      case Step::kTerminated:
        if (auto status = exit_status()) {
          exit_status_ = *status;
          // Its helpers end by themselves once it has gone, but slowly when
          // it died (a lost display) or the machine is busy: none may go on
          // writing the profile after we have ended.
          step_ = Step::kHelpers;
          deadline_ = now + grace_.helpers;
          continue;
        }
        if (step_ == Step::kTerminated) return false;
        if (now >= deadline_) {
          terminate();
          step_ = Step::kTerminated;
          continue;
        }
        connection_->pump();  // drain so the browser never blocks writing to us
        return false;
      case Step::kHelpers:
        if (helpers_running() && now < deadline_) return false;
        end_helpers();
        step_ = Step::kDone;
        return true;
      case Step::kDone:
        return true;
    }
  }
}

int ChromiumProcess::shut_down(Grace grace) {
  begin_shut_down(grace);
  while (!advance_shut_down()) std::this_thread::sleep_for(kPollInterval);
  return exit_status_;
}

}  // namespace quilmar::browser::chromium
