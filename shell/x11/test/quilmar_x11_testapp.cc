// quilmar-x11-testapp: the real client (start-up routine, X11 shell,
// headed Chromium, bridge) as a test build. It differs from the product in
// a few ways only: the play page is QUILMAR_TEST_PLAY_URL (a loopback
// fixture), the browser resolves no name but loopback's and takes the
// switches in QUILMAR_TEST_BROWSER_ARGS, and every
// application event and engine observation is printed as one JSON line, so
// that the end-to-end tests can follow what the window reports.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "browser/chromium/chromium_engine.h"
#include "shell/window_event.h"
#include "shell/x11/x11_platform.h"
#include "src/startup.h"

namespace {

using namespace quilmar;
using Json = nlohmann::ordered_json;

std::mutex print_mutex;
const auto start_time = std::chrono::steady_clock::now();
std::optional<bridge::InvokeKey> invoke_key;

void print(Json line) {
  line["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start_time)
                   .count();
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (invoke_key) text = invoke_key->redact(text);
  std::lock_guard lock(print_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void print_event(const shell::RunEvent& event) {
  using namespace shell::run_event;
  Json line;
  if (std::holds_alternative<Ready>(event)) {
    line["type"] = "ready";
  } else if (std::holds_alternative<Exit>(event)) {
    line["type"] = "exit";
  } else if (std::holds_alternative<ExitRequested>(event)) {
    line["type"] = "exit-requested";
  } else if (const auto* e = std::get_if<Window>(&event)) {
    const auto page = shell::page_event(e->event);
    line = {{"type", "window-event"},
            {"label", e->label},
            {"event", page.name},
            {"payload", Json::parse(page.payload.dump())}};
  } else if (const auto* e = std::get_if<Webview>(&event)) {
    auto page = shell::page_event(e->event);
    line = {{"type", "webview-event"}, {"label", e->label}};
    if (page.ok()) {
      line["event"] = page->name;
      line["payload"] = Json::parse(page->payload.dump());
    } else {
      line["error"] = page.error().message();
    }
  } else {
    line["type"] = "other";
  }
  print(std::move(line));
}

}  // namespace

int main() {
  StartupSteps steps;
  steps.run = [](shell::AppBuilder builder, AppManifest manifest) -> base::Result<std::int32_t> {
    invoke_key = builder.invoke_key();
    builder.on_event([](shell::Application&, const shell::RunEvent& event) { print_event(event); });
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
    options.observe = [](const Json& observation) { print(observation); };
    auto platform = shell::x11::make_x11_platform(builder, manifest, std::move(options));
    if (!platform.ok()) return platform.error();
    return shell::run(std::move(builder), std::move(manifest), std::move(*platform));
  };
  start(steps);
}
