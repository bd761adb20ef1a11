// quilmar-x11-testapp: the real client (start-up routine, X11 shell,
// headed Chromium, bridge) as a test build. It differs from the product in
// a few ways only: the play page is QUILMAR_TEST_PLAY_URL (a loopback
// fixture), the browser resolves no name but loopback's and takes the
// switches in QUILMAR_TEST_BROWSER_ARGS, the browser's fixed places
// (/usr/lib/chromium/..., /snap/bin/..., /opt/...) are looked for beneath
// QUILMAR_TEST_SYSTEM_ROOT when it is set, and every
// application event and engine observation is printed as one JSON line, so
// that the end-to-end tests can follow what the window reports.
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "browser/chromium/chromium_engine.h"
#include "program/engine/observation_log.h"
#include "program/startup.h"
#include "program/x11/x11_platform.h"

namespace {

using namespace quilmar;

}  // namespace

int main() {
  StartupSteps steps;
  steps.run = [](shell::AppBuilder builder, AppManifest manifest) -> base::Result<std::int32_t> {
    shell::redact_in_observations(builder.invoke_key());
    builder.on_event([](shell::Application&, const shell::RunEvent& event) {
      shell::print_observation(shell::describe_event(event));
    });
    shell::x11::X11PlatformOptions options;
    const char* address = std::getenv("QUILMAR_TEST_PLAY_URL");
    options.address = address && *address ? address : "http://127.0.0.1:9/play/";
    options.browser_arguments = {std::string(browser::chromium::kLoopbackOnlyRules)};
    // Space-separated switches the tests add (their server counts as public).
    if (const char* extra = std::getenv("QUILMAR_TEST_BROWSER_ARGS")) {
      for (auto& argument : browser::chromium::split_arguments(extra)) {
        options.browser_arguments.push_back(std::move(argument));
      }
    }
    if (const char* root = std::getenv("QUILMAR_TEST_SYSTEM_ROOT")) {
      options.browser_search_root = root;
    }
    options.observe = [](const nlohmann::ordered_json& observation) {
      shell::print_observation(observation);
    };
    auto platform = shell::x11::make_x11_platform(builder, manifest, std::move(options));
    if (!platform.ok()) return platform.error();
    return shell::run(std::move(builder), std::move(manifest), std::move(*platform));
  };
  start(steps);
}
